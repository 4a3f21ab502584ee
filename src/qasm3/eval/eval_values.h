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

#if __has_include("qasm/classical_value.h")
#include "qasm/classical_value.h"
#include "qasm/qasm_tables.h"
#else
// Stand-in with the shared value model's names and interface, so the
// evaluators build and test before the QASM reader's model is present.
using TokenId = int32_t;
struct Token {
  std::string text;
  TokenId id = 108;
  int64_t value = 0;
};

struct AngleValue {
  double two_pi = 6.283185307179586;
  double tolerance = 1e-12;
  uint64_t value = 0;
  uint64_t width = 64;
};

using DataType = uint32_t;
namespace dtype {
constexpr DataType kBit = 0, kInt = 1, kUint = 2, kFloat32 = 3, kFloat64 = 4, kComplex32 = 5, kComplex64 = 6,
                   kBool = 7, kAngle = 8, kNone = 9;
}

class ValueStorage {
 public:
  using Variant = std::variant<std::vector<int64_t>, std::vector<uint64_t>, std::vector<float>, std::vector<double>,
                               std::vector<std::complex<double>>, std::vector<std::complex<float>>,
                               std::vector<bool>, std::vector<AngleValue>, std::vector<uint8_t>>;
  Variant values;
  ValueStorage() = default;
  ValueStorage(DataType type, std::size_t n) {
    switch (type) {
      case dtype::kBit: values = std::vector<uint8_t>(n, 0); break;
      case dtype::kInt: values = std::vector<int64_t>(n, 0); break;
      case dtype::kUint: values = std::vector<uint64_t>(n, 0); break;
      case dtype::kFloat32: values = std::vector<float>(n, 0.0f); break;
      case dtype::kFloat64: values = std::vector<double>(n, 0.0); break;
      case dtype::kComplex32: values = std::vector<std::complex<float>>(n); break;
      case dtype::kComplex64: values = std::vector<std::complex<double>>(n); break;
      case dtype::kBool: values = std::vector<bool>(n, false); break;
      default: values = std::vector<AngleValue>(n); break;
    }
  }
  template <size_t I>
  auto Get(uint64_t i) const {
    const auto& items = std::get<I>(values);
    if (i >= items.size()) throw std::out_of_range("Array index out of range");
    return items[static_cast<size_t>(i)];
  }
  template <size_t I, typename V>
  void Set(uint64_t i, const V& v) {
    auto& items = std::get<I>(values);
    if (i >= items.size()) throw std::out_of_range("Array index out of range");
    items[static_cast<size_t>(i)] = v;
  }
  int64_t GetInt(uint64_t i) const { return Get<0>(i); }
  uint64_t GetUint(uint64_t i) const { return Get<1>(i); }
  float GetFloat(uint64_t i) const { return Get<2>(i); }
  double GetDouble(uint64_t i) const { return Get<3>(i); }
  std::complex<double> GetComplexDouble(uint64_t i) const { return Get<4>(i); }
  std::complex<float> GetComplexFloat(uint64_t i) const { return Get<5>(i); }
  bool GetBool(uint64_t i) const { return Get<6>(i); }
  AngleValue GetAngle(uint64_t i) const { return Get<7>(i); }
  uint8_t GetBit(uint64_t i) const { return Get<8>(i); }
  void SetInt(uint64_t i, int64_t v) { Set<0>(i, v); }
  void SetUint(uint64_t i, uint64_t v) { Set<1>(i, v); }
  void SetFloat(uint64_t i, float v) { Set<2>(i, v); }
  void SetDouble(uint64_t i, double v) { Set<3>(i, v); }
  void SetComplexDouble(uint64_t i, std::complex<double> v) { Set<4>(i, v); }
  void SetComplexFloat(uint64_t i, std::complex<float> v) { Set<5>(i, v); }
  void SetBool(uint64_t i, bool v) { Set<6>(i, v); }
  void SetAngle(uint64_t i, const AngleValue& v) { Set<7>(i, v); }
  void SetBit(uint64_t i, uint8_t v) { Set<8>(i, v); }
};

class ClassicalVariable {
 public:
  DataType type = dtype::kNone;
  ValueStorage storage;
  bool is_const = false;
  int64_t count = 1;
  std::string name;
  std::vector<int64_t> dims;
  int64_t width = 0;
  ClassicalVariable(DataType t, const std::string& n, bool c, const std::vector<int64_t>& d, int64_t w)
      : name(n), dims(d), width(w) {
    for (int64_t x : dims) count *= x;
    if (t > 8) throw std::runtime_error("Data type is not supported");
    storage = ValueStorage(t, static_cast<std::size_t>(count));
    type = t;
    is_const = c;
  }
};
#endif

inline uint32_t TypeCode(const ClassicalVariable& v) { return static_cast<uint32_t>(v.type); }

namespace vread {
inline int64_t Int(const ClassicalVariable& v, uint64_t i) { return v.storage.GetInt(i); }
inline uint64_t Uint(const ClassicalVariable& v, uint64_t i) { return v.storage.GetUint(i); }
inline float Float(const ClassicalVariable& v, uint64_t i) { return v.storage.GetFloat(i); }
inline double Double(const ClassicalVariable& v, uint64_t i) { return v.storage.GetDouble(i); }
inline std::complex<double> ComplexDouble(const ClassicalVariable& v, uint64_t i) {
  return v.storage.GetComplexDouble(i);
}
inline std::complex<float> ComplexFloat(const ClassicalVariable& v, uint64_t i) { return v.storage.GetComplexFloat(i); }
inline bool Bool(const ClassicalVariable& v, uint64_t i) { return v.storage.GetBool(i); }
inline AngleValue Angle(const ClassicalVariable& v, uint64_t i) { return v.storage.GetAngle(i); }
}  // namespace vread
