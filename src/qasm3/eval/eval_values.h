// The classical value model as the evaluators see it, and the element
// accessors they read it through. Reads go through the accessors below so
// that the evaluators depend on the storage layout in one place only.
#pragma once
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#ifndef HFL_QASM_VALUE_MODEL_AVAILABLE
// Stand-in for the shared value model until it lands with the QASM reader.
struct Token {
  std::string text;
  int32_t id = 108;
  int64_t value = 0;
};

struct AngleValue {
  double two_pi = 6.283185307179586;
  double tolerance = 1e-12;
  uint64_t value = 0;
  uint64_t width = 64;
};

enum DataType : uint32_t {
  kBitType = 0, kIntType = 1, kUintType = 2, kFloat32Type = 3, kFloat64Type = 4,
  kComplex32Type = 5, kComplex64Type = 6, kBoolType = 7, kAngleType = 8, kNoType = 9
};

using ValueStorage =
    std::variant<std::vector<int64_t>, std::vector<uint64_t>, std::vector<float>, std::vector<double>,
                 std::vector<std::complex<double>>, std::vector<std::complex<float>>, std::vector<bool>,
                 std::vector<AngleValue>, std::vector<uint8_t>>;

struct ClassicalVariable {
  DataType type = kNoType;
  ValueStorage storage;
  bool is_const = false;
  int64_t count = 1;
  std::string name;
  std::vector<int64_t> dims;
  int64_t width = 0;

  ClassicalVariable(DataType t, std::string n, bool c, std::vector<int64_t> d, int64_t w)
      : type(t), is_const(c), name(std::move(n)), dims(std::move(d)), width(w) {
    count = 1;
    for (int64_t x : dims) count *= x;
    const size_t k = static_cast<size_t>(count);
    switch (t) {
      case kBitType: storage = std::vector<uint8_t>(k, 0); break;
      case kIntType: storage = std::vector<int64_t>(k, 0); break;
      case kUintType: storage = std::vector<uint64_t>(k, 0); break;
      case kFloat32Type: storage = std::vector<float>(k, 0.0f); break;
      case kFloat64Type: storage = std::vector<double>(k, 0.0); break;
      case kComplex32Type: storage = std::vector<std::complex<float>>(k); break;
      case kComplex64Type: storage = std::vector<std::complex<double>>(k); break;
      case kBoolType: storage = std::vector<bool>(k, false); break;
      case kAngleType: storage = std::vector<AngleValue>(k); break;
      default: throw std::runtime_error("Data type is not supported");
    }
  }
};
#endif

// Type codes as plain numbers, so the evaluators do not depend on how the
// enumeration spells them.
namespace vtype {
constexpr uint32_t kBit = 0, kInt = 1, kUint = 2, kFloat32 = 3, kFloat64 = 4, kComplex32 = 5,
                   kComplex64 = 6, kBool = 7, kAngle = 8;
}

inline uint32_t TypeCode(const ClassicalVariable& v) { return static_cast<uint32_t>(v.type); }

namespace vread {
template <size_t I>
inline auto Element(const ClassicalVariable& v, uint64_t index) {
  const auto& items = std::get<I>(v.storage);
  if (index >= items.size()) throw std::out_of_range("Array index out of range");
  return items[static_cast<size_t>(index)];
}
inline int64_t Int(const ClassicalVariable& v, uint64_t i) { return Element<0>(v, i); }
inline uint64_t Uint(const ClassicalVariable& v, uint64_t i) { return Element<1>(v, i); }
inline float Float(const ClassicalVariable& v, uint64_t i) { return Element<2>(v, i); }
inline double Double(const ClassicalVariable& v, uint64_t i) { return Element<3>(v, i); }
inline std::complex<double> ComplexDouble(const ClassicalVariable& v, uint64_t i) { return Element<4>(v, i); }
inline std::complex<float> ComplexFloat(const ClassicalVariable& v, uint64_t i) { return Element<5>(v, i); }
inline bool Bool(const ClassicalVariable& v, uint64_t i) { return Element<6>(v, i); }
inline AngleValue Angle(const ClassicalVariable& v, uint64_t i) { return Element<7>(v, i); }
}  // namespace vread
