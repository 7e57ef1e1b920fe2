// Eigen 3.4 without fused multiply-add: the anchor that rounds as orvek does (one rounding per
// product and per sum). Built with -mno-fma -mno-avx512f (Eigen's AVX-512 code needs FMA) and
// -ffp-contract=off. Its Eigen is renamed EigenNoFma, so that none of its out-of-line template
// code is merged at link time with the FMA build's of kernel_anchors.cpp.
#define Eigen EigenNoFma

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "inputs.hpp"

#ifdef __FMA__
#error "kernel_anchors_nofma.cpp must be built with -mno-fma"
#endif

namespace orvek_bench {
namespace {

const Pool<Eigen::Matrix4d>& matrices() {
  static const Pool<Eigen::Matrix4d> pool = [] {
    Pool<Eigen::Matrix4d> p;
    for (const auto& m : matrixInputs()) p.push_back(Eigen::Map<const Eigen::Matrix4d>(m.data()));
    return p;
  }();
  return pool;
}

const Pool<Eigen::Vector4d>& vectors() {
  static const Pool<Eigen::Vector4d> pool = [] {
    Pool<Eigen::Vector4d> p;
    for (const auto& v : vectorInputs()) p.push_back(Eigen::Vector4d(v[0], v[1], v[2], v[3]));
    return p;
  }();
  return pool;
}

void mul(benchmark::State& state) {
  const auto& m = matrices();
  std::size_t i = 0;
  for (auto _ : state) {
    Eigen::Matrix4d r = m[i] * m[(i + 1) & kPoolMask];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void apply(benchmark::State& state) {
  const auto& m = matrices();
  const auto& v = vectors();
  std::size_t i = 0;
  for (auto _ : state) {
    Eigen::Vector4d r = m[i] * v[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void det(benchmark::State& state) {
  const auto& m = matrices();
  std::size_t i = 0;
  for (auto _ : state) {
    double r = m[i].determinant();
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

BENCHMARK(mul)->Name("mul/eigen_nofma");
BENCHMARK(apply)->Name("apply/eigen_nofma");
BENCHMARK(det)->Name("det/eigen_nofma");

}  // namespace
}  // namespace orvek_bench
