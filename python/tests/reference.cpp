// The C++ side of the Python tests' bit-for-bit comparisons.
//
//   orvek_python_reference <operation>
//
// Reads one case per line from standard input, each number the 16 hexadecimal digits of a
// double's bits, and writes the C++ result of each case the same way, one line per case:
//
//   fs_distance  a(4) b(4)        -> 1      normalize  a(4)             -> 4
//   mul          a(16) b(16)      -> 16     apply      m(16) p(4)       -> 4
//   det          m(16)            -> 1      inverse    m(16) delta max_iter(the integer's bits) -> 16
//   translate    tx ty tz         -> 16     scale      sx sy sz         -> 16
//   rotate_z     theta            -> 16
//
// Matrices are 16 values in row order, m[row, col], as numpy holds a C-ordered (4, 4) array.
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "orvek_kernel/fs_metric.hpp"
#include "orvek_kernel/hom_vec4.hpp"
#include "orvek_kernel/pgl4.hpp"
#include "orvek_kernel/transforms.hpp"

namespace {

using orvek_kernel::HomVec4;
using orvek_kernel::PGL4;

HomVec4 point(const std::vector<double>& v, std::size_t at) {
  return HomVec4::init(v[at], v[at + 1], v[at + 2], v[at + 3]);
}

PGL4 matrix(const std::vector<double>& v, std::size_t at) {
  PGL4 m{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) m.set(row, col, v[at + row * 4 + col]);
  }
  return m;
}

void write(const std::vector<double>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::printf(i == 0 ? "%016" PRIx64 : " %016" PRIx64, std::bit_cast<std::uint64_t>(values[i]));
  }
  std::printf("\n");
}

std::vector<double> ofPoint(HomVec4 v) { return {v.x, v.y, v.z, v.w}; }

std::vector<double> ofMatrix(const PGL4& m) {
  std::vector<double> out;
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) out.push_back(m.get(row, col));
  }
  return out;
}

// The result of `op` on one case, or nothing for an operation this program does not know.
bool answer(std::string_view op, const std::vector<double>& v, const std::vector<std::uint64_t>& bits) {
  if (op == "fs_distance" && v.size() == 8) {
    write({orvek_kernel::fsDistance(point(v, 0), point(v, 4))});
  } else if (op == "normalize" && v.size() == 4) {
    write(ofPoint(point(v, 0).normalize()));
  } else if (op == "mul" && v.size() == 32) {
    write(ofMatrix(PGL4::mul(matrix(v, 0), matrix(v, 16))));
  } else if (op == "apply" && v.size() == 20) {
    write(ofPoint(matrix(v, 0).apply(point(v, 16))));
  } else if (op == "det" && v.size() == 16) {
    write({matrix(v, 0).det()});
  } else if (op == "inverse" && v.size() == 18) {
    write(ofMatrix(matrix(v, 0).inverse(v[16], static_cast<std::uint32_t>(bits[17]))));  // the tests send small counts
  } else if (op == "translate" && v.size() == 3) {
    write(ofMatrix(orvek_kernel::pglTranslate(v[0], v[1], v[2])));
  } else if (op == "scale" && v.size() == 3) {
    write(ofMatrix(orvek_kernel::pglScale(v[0], v[1], v[2])));
  } else if (op == "rotate_z" && v.size() == 1) {
    write(ofMatrix(orvek_kernel::pglRotateZ(v[0])));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvek_python_reference <operation> < cases\n");
    return 2;
  }
  const std::string_view op = argv[1];
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::vector<std::uint64_t> bits;
    std::string word;
    while (words >> word) bits.push_back(std::stoull(word, nullptr, 16));
    std::vector<double> values;
    for (const std::uint64_t b : bits) values.push_back(std::bit_cast<double>(b));
    if (!answer(op, values, bits)) {
      std::fprintf(stderr, "orvek_python_reference: cannot answer %s with %zu numbers\n", argv[1], values.size());
      return 2;
    }
  }
  return 0;
}
