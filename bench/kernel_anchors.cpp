// The anchors: Eigen 3.4 and glm on the same inputs as orvek's kernel benchmarks. This file
// is built with -ffp-contract=fast so that both libraries get their best code (FMA included).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <glm/glm.hpp>
#include <vector>

#include "inputs.hpp"

namespace orvek_bench {
namespace {

// ---- Eigen ----

const Pool<Eigen::Matrix4d>& eigenMatrices() {
  // Built once on first call and shared by every Eigen benchmark. Eigen::Map reads the 16 doubles
  // column-major, which is Eigen's default, so entry (r, c) comes from index c*4 + r, the layout
  // of the shared inputs.
  static const Pool<Eigen::Matrix4d> pool = [] {
    Pool<Eigen::Matrix4d> p;
    for (const auto& m : matrixInputs()) p.push_back(Eigen::Map<const Eigen::Matrix4d>(m.data()));
    return p;
  }();
  return pool;
}

// The same 256 vectors every other library gets, copied into Eigen's fixed-size type.
const Pool<Eigen::Vector4d>& eigenVectors() {
  static const Pool<Eigen::Vector4d> pool = [] {
    Pool<Eigen::Vector4d> p;
    for (const auto& v : vectorInputs()) p.push_back(Eigen::Vector4d(v[0], v[1], v[2], v[3]));
    return p;
  }();
  return pool;
}

// Multiplies each matrix by its successor in the pool. The mask wraps the index, so at i = 255 the
// partner is (255 + 1) & 255 = 0.
void eigenMul(benchmark::State& state) {
  const auto& m = eigenMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    // Assigning to a Matrix4d forces the lazy product to be evaluated inside the timed loop.
    Eigen::Matrix4d r = m[i] * m[(i + 1) & kPoolMask];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

// Matrix i is applied to vector i, with both pools walked in step.
void eigenApply(benchmark::State& state) {
  const auto& m = eigenMatrices();
  const auto& v = eigenVectors();
  std::size_t i = 0;
  for (auto _ : state) {
    Eigen::Vector4d r = m[i] * v[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void eigenTranspose(benchmark::State& state) {
  const auto& m = eigenMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    // The transpose stays an expression until it is copied into r, and that copy is what is timed.
    Eigen::Matrix4d r = m[i].transpose();
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void eigenDet(benchmark::State& state) {
  const auto& m = eigenMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    double r = m[i].determinant();
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

// Scales the matrix by |det|^(−1/4). A 4×4 determinant scales by s⁴, so the result has |det| = 1:
// for example, |det| = 16 gives s = 0.5, and 16 · 0.5⁴ = 1. Matrices with |det| below 1e-15 are
// returned unscaled.
void eigenNormalizeDet(benchmark::State& state) {
  const auto& m = eigenMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    const double d = std::fabs(m[i].determinant());
    Eigen::Matrix4d r = d < 1e-15 ? m[i] : Eigen::Matrix4d(m[i] * std::pow(d, -0.25));
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

// Inverts one fixed matrix every iteration; passing m through DoNotOptimize first keeps the
// compiler from computing the inverse of a known constant only once.
void eigenInverseOf(benchmark::State& state, const std::array<double, 16>& values) {
  Eigen::Matrix4d m = Eigen::Map<const Eigen::Matrix4d>(values.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    // The inverse is that of m + 1e-10·I, so for diag(2, 3, 4, 1) each diagonal entry is shifted
    // by 1e-10 before its reciprocal is taken.
    Eigen::Matrix4d r = (m + 1e-10 * Eigen::Matrix4d::Identity()).inverse();
    benchmark::DoNotOptimize(r);
  }
}

// A diagonal matrix (det 24) and a pure translation (det 1), both invertible.
void eigenInverseDiag(benchmark::State& state) { eigenInverseOf(state, kDiag2341); }
void eigenInverseTranslation(benchmark::State& state) { eigenInverseOf(state, kTranslate123); }

void eigenProjector(benchmark::State& state) {
  const auto& m = eigenMatrices();
  // Built once outside the loop, so only the projector itself is timed.
  const Eigen::Matrix4d I = Eigen::Matrix4d::Identity();
  std::size_t i = 0;
  for (auto _ : state) {
    const Eigen::Matrix4d& jc = m[i];
    Eigen::Matrix4d r = I - jc.transpose() * (jc * jc.transpose() + 2e-8 * I).inverse() * jc;
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void eigenNormalize(benchmark::State& state) {
  const auto& v = eigenVectors();
  std::size_t i = 0;
  for (auto _ : state) {
    // normalized() returns a copy divided by the Euclidean norm and leaves v[i] as it is.
    Eigen::Vector4d r = v[i].normalized();
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void eigenFsDistance(benchmark::State& state) {
  const auto& v = eigenVectors();
  std::size_t i = 0;
  for (auto _ : state) {
    const Eigen::Vector4d& a = v[i];
    const Eigen::Vector4d& b = v[(i + 1) & kPoolMask];
    // Arccosine of |a·b| / (|a||b|). The absolute value gives a and −a the same distance, and min
    // clamps a ratio rounded just above 1, where acos would return NaN. Equal vectors give 0 and
    // orthogonal ones π/2.
    double r = std::acos(std::min(std::fabs(a.dot(b)) / (a.norm() * b.norm()), 1.0));
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

// ---- glm ----

const Pool<glm::dmat4>& glmMatrices() {
  // glm indexes a matrix as [column][row], so g[c][r] = m[c*4 + r] yields the same matrices as the
  // Eigen pool.
  static const Pool<glm::dmat4> pool = [] {
    Pool<glm::dmat4> p;
    for (const auto& m : matrixInputs()) {
      glm::dmat4 g;
      for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) g[c][r] = m[static_cast<std::size_t>(c * 4 + r)];
      }
      p.push_back(g);
    }
    return p;
  }();
  return pool;
}

const Pool<glm::dvec4>& glmVectors() {
  static const Pool<glm::dvec4> pool = [] {
    Pool<glm::dvec4> p;
    for (const auto& v : vectorInputs()) p.push_back(glm::dvec4(v[0], v[1], v[2], v[3]));
    return p;
  }();
  return pool;
}

// The same column-major copy as glmMatrices, for a single matrix.
glm::dmat4 glmFromColumns(const std::array<double, 16>& values) {
  glm::dmat4 g;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) g[c][r] = values[static_cast<std::size_t>(c * 4 + r)];
  }
  return g;
}

void glmMul(benchmark::State& state) {
  const auto& m = glmMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    glm::dmat4 r = m[i] * m[(i + 1) & kPoolMask];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmApply(benchmark::State& state) {
  const auto& m = glmMatrices();
  const auto& v = glmVectors();
  std::size_t i = 0;
  for (auto _ : state) {
    glm::dvec4 r = m[i] * v[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmTranspose(benchmark::State& state) {
  const auto& m = glmMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    glm::dmat4 r = glm::transpose(m[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmDet(benchmark::State& state) {
  const auto& m = glmMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    double r = glm::determinant(m[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmNormalizeDet(benchmark::State& state) {
  const auto& m = glmMatrices();
  std::size_t i = 0;
  for (auto _ : state) {
    const double d = std::fabs(glm::determinant(m[i]));
    // The same determinant normalisation as the Eigen version, with the same 1e-15 cut-off.
    glm::dmat4 r = d < 1e-15 ? m[i] : m[i] * std::pow(d, -0.25);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmInverseOf(benchmark::State& state, const std::array<double, 16>& values) {
  glm::dmat4 m = glmFromColumns(values);
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    glm::dmat4 r = glm::inverse(m + 1e-10 * glm::dmat4(1.0));
    benchmark::DoNotOptimize(r);
  }
}

void glmInverseDiag(benchmark::State& state) { glmInverseOf(state, kDiag2341); }
void glmInverseTranslation(benchmark::State& state) { glmInverseOf(state, kTranslate123); }

void glmProjector(benchmark::State& state) {
  const auto& m = glmMatrices();
  const glm::dmat4 I(1.0);
  std::size_t i = 0;
  for (auto _ : state) {
    const glm::dmat4& jc = m[i];
    // The transpose is computed once and used on both sides of the inverse.
    const glm::dmat4 jct = glm::transpose(jc);
    glm::dmat4 r = I - jct * glm::inverse(jc * jct + 2e-8 * I) * jc;
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmNormalize(benchmark::State& state) {
  const auto& v = glmVectors();
  std::size_t i = 0;
  for (auto _ : state) {
    glm::dvec4 r = glm::normalize(v[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

void glmFsDistance(benchmark::State& state) {
  const auto& v = glmVectors();
  std::size_t i = 0;
  for (auto _ : state) {
    const glm::dvec4& a = v[i];
    const glm::dvec4& b = v[(i + 1) & kPoolMask];
    // The same formula and clamp as eigenFsDistance.
    double r = std::acos(std::min(std::fabs(glm::dot(a, b)) / (glm::length(a) * glm::length(b)), 1.0));
    benchmark::DoNotOptimize(r);
    i = (i + 1) & kPoolMask;
  }
}

// Each operation's Eigen and glm benchmarks are registered side by side under operation/library
// names.
BENCHMARK(eigenMul)->Name("mul/eigen");
BENCHMARK(glmMul)->Name("mul/glm");
BENCHMARK(eigenApply)->Name("apply/eigen");
BENCHMARK(glmApply)->Name("apply/glm");
BENCHMARK(eigenTranspose)->Name("transpose/eigen");
BENCHMARK(glmTranspose)->Name("transpose/glm");
BENCHMARK(eigenDet)->Name("det/eigen");
BENCHMARK(glmDet)->Name("det/glm");
BENCHMARK(eigenNormalizeDet)->Name("normalizeDet/eigen");
BENCHMARK(glmNormalizeDet)->Name("normalizeDet/glm");
BENCHMARK(eigenInverseDiag)->Name("inverseDiag/eigen");
BENCHMARK(glmInverseDiag)->Name("inverseDiag/glm");
BENCHMARK(eigenInverseTranslation)->Name("inverseTranslation/eigen");
BENCHMARK(glmInverseTranslation)->Name("inverseTranslation/glm");
BENCHMARK(eigenProjector)->Name("computeProjector/eigen");
BENCHMARK(glmProjector)->Name("computeProjector/glm");
BENCHMARK(eigenNormalize)->Name("normalize/eigen");
BENCHMARK(glmNormalize)->Name("normalize/glm");
BENCHMARK(eigenFsDistance)->Name("fsDistance/eigen");
BENCHMARK(glmFsDistance)->Name("fsDistance/glm");

}  // namespace
}  // namespace orvek_bench
