// The classical value model of the OpenQASM 3 interpreter: types, the storage
// of a variable's elements, variables, aliases and quantum register entries,
// and the element readers that statements and evaluators share. The
// OpenQASM 2.0 loader uses RegisterEntry for its quantum registers.
//
// Bit order, in one place: element k of a bit variable is bit k, element 0 the
// least significant bit of its value. An index list selects elements (of a bit
// or bool variable) or bits (of an int, uint or angle, bit 0 the least
// significant) in the order listed, and the first entry of the list becomes
// the least significant bit of the combined value.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "qasm/qasm_tables.h"

class ClassicalRegister;
class QuantumRegister;

using DataType = uint32_t;
namespace dtype {
constexpr DataType kBit = 0, kInt = 1, kUint = 2, kFloat32 = 3, kFloat64 = 4, kComplex32 = 5, kComplex64 = 6,
                   kBool = 7, kAngle = 8, kNone = 9;
}

struct AngleValue {
  double two_pi = 6.283185307179586;
  double tolerance = 1e-12;  // radians: a real this close to a step becomes that step
  uint64_t value = 0;        // the angle in units of 2^-width turns
  uint64_t width = 64;
};

// One active alternative of nine element arrays. Alternative indices:
// 0 int64, 1 uint64, 2 float, 3 double, 4 complex<double>, 5 complex<float>,
// 6 packed bool, 7 AngleValue, 8 uint8 bit. Reading another alternative than
// the active one throws std::bad_variant_access; an index at or beyond the
// length throws std::out_of_range "Array index out of range".
class ValueStorage {
 public:
  using Variant = std::variant<std::vector<int64_t>, std::vector<uint64_t>, std::vector<float>, std::vector<double>,
                               std::vector<std::complex<double>>, std::vector<std::complex<float>>,
                               std::vector<bool>, std::vector<AngleValue>, std::vector<uint8_t>>;
  Variant values;

  ValueStorage() = default;
  // count zero elements of the alternative that holds type.
  ValueStorage(DataType type, std::size_t count);

  std::size_t index() const { return values.index(); }
  std::size_t size() const;

  int64_t GetInt(uint64_t i) const;
  uint64_t GetUint(uint64_t i) const;
  float GetFloat(uint64_t i) const;
  double GetDouble(uint64_t i) const;
  std::complex<double> GetComplexDouble(uint64_t i) const;
  std::complex<float> GetComplexFloat(uint64_t i) const;
  bool GetBool(uint64_t i) const;
  AngleValue GetAngle(uint64_t i) const;
  uint8_t GetBit(uint64_t i) const;

  void SetInt(uint64_t i, int64_t value);
  void SetUint(uint64_t i, uint64_t value);
  void SetFloat(uint64_t i, float value);
  void SetDouble(uint64_t i, double value);
  void SetComplexDouble(uint64_t i, std::complex<double> value);
  void SetComplexFloat(uint64_t i, std::complex<float> value);
  void SetBool(uint64_t i, bool value);
  void SetAngle(uint64_t i, const AngleValue& value);
  void SetBit(uint64_t i, uint8_t value);
};

// The storage alternative that holds elements of a type; -1 for kNone and unknown codes.
int StorageAlternative(DataType type);

// Bytes a value holds, counted in a program's running total while the value
// lives: an interpreter bounds what its program's classical values may hold,
// and a value that goes (its scope ends, its call returns) gives its bytes back.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(uint64_t* total, uint64_t bytes) : total_(total), bytes_(bytes) { *total_ += bytes_; }
  HeldBytes(HeldBytes&& other) noexcept : total_(other.total_), bytes_(other.bytes_) { other.total_ = nullptr; }
  HeldBytes& operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
      Release();
      total_ = other.total_;
      bytes_ = other.bytes_;
      other.total_ = nullptr;
    }
    return *this;
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { Release(); }

 private:
  void Release() {
    if (total_) *total_ -= bytes_;
    total_ = nullptr;
  }
  uint64_t* total_ = nullptr;
  uint64_t bytes_ = 0;
};

// One piece of an alias: elements of a register or variable in some scope.
struct AliasPart {
  static constexpr uint64_t kUnnumbered = ~uint64_t{0};
  std::string name;
  int64_t index = 0;  // position in its scope's register list (register alias) or variable list (bit alias)
  int64_t scope = 0;  // index in the scope stack, 0 = global
  std::vector<uint64_t> elements;
  uint64_t offset = kUnnumbered;  // of its first element in the alias, once NumberAliasParts has run
};

// Gives each part of an alias the offset of its first element, so that the
// part of an element is found by halving (an alias may join thousands).
void NumberAliasParts(std::vector<AliasPart>& parts);
// The part that holds element `position` of an alias, with the element's
// position within the part in `within`; null when the alias has fewer.
const AliasPart* FindAliasPart(const std::vector<AliasPart>& parts, uint64_t position, uint64_t& within);
// One step from an alias's element towards what it names: position becomes
// the element's position in its part's target, and index and scope that
// target's; false, and nothing changed, when the alias has fewer elements.
bool StepThroughAlias(const std::vector<AliasPart>& parts, uint64_t& position, int64_t& index, int64_t& scope);

// A quantum register known in a scope, or a reference to qubits of registers.
struct RegisterEntry {
  std::string name;
  int64_t size = 0;
  std::shared_ptr<QuantumRegister> quantum_register;  // made at the end of pass 1 for kind 0
  uint8_t kind = 0;  // 0 declared register, 1 reference made of parts
  std::vector<AliasPart> parts;
  HeldBytes held;  // of its parts, counted by the interpreter that made it
};

// Bytes the parts of an alias hold: their element lists and names.
uint64_t AliasPartBytes(const std::vector<AliasPart>& parts);

class ClassicalVariable {
 public:
  DataType type = dtype::kNone;
  ValueStorage storage;
  bool is_const = false;
  // Declared with `const`: its value is known before the program runs, so a
  // constant's initialiser may read it (parameters and loop variables are
  // read-only, is_const, yet take their values as the program runs).
  bool declared_const = false;
  int64_t count = 1;  // product of dims, 1 when dims is empty
  std::string name;
  std::vector<int64_t> dims;
  int64_t width = 0;  // bits per element as declared; 0 for aliases and "creg" registers
  std::shared_ptr<ClassicalRegister> classical_register;  // bit variables of the global scope
  bool is_alias = false;
  std::vector<AliasPart> parts;
  ClassicalVariable* bound_variable = nullptr;  // not owned; set on subroutine parameters
  std::vector<uint64_t> bound_indices;
  bool is_input = false;
  bool is_output = false;
  // Declared as an array (an array declaration or parameter, or a copy of
  // one), which an array of one element needs to tell it from a scalar.
  bool is_array = false;
  // Declared as one bit (`bit b;`, a `bit` parameter or loop variable, an
  // alias of one indexed bit): a scalar, which no whole array takes and no
  // loop visits, where a register of one bit (`bit[1] b;`) is bits.
  bool one_bit = false;
  // An array parameter of `#dim` dimensions, whose sizes each call's
  // argument gives: no constant, unlike every size a declaration writes.
  bool sized_by_argument = false;
  HeldBytes held;  // counted by the interpreter that made the variable

  // Whether the variable is an array, whatever its number of elements: its
  // elements are selected by array indices and it is read, stored, printed
  // and passed whole as an array. Bit registers and scalars are not.
  bool IsArray() const { return type != dtype::kBit && (is_array || count != 1 || dims.size() > 1); }

  // RunTimeError "Data type is not supported" for a type above 8;
  // std::length_error for a negative element count.
  ClassicalVariable(DataType type, const std::string& name, bool is_const, const std::vector<int64_t>& dims,
                    int64_t width);
};

// What reading through an alias needs of the interpreter.
class ClassicalValueContext {
 public:
  virtual ~ClassicalValueContext() = default;
  // The variable a piece of an alias refers to (variable part.index of scope part.scope); null when gone.
  virtual ClassicalVariable* AliasTarget(const AliasPart& part) = 0;
  // Stores the code of a failure before the reader throws.
  virtual void StoreErrorCode(ErrorCode code) = 0;
};

// Base-2 digits of value, least significant first; width 0 keeps the digits
// ({0} for 0), otherwise exactly width bits (zero-padded or cut).
std::vector<uint8_t> ToBitVector(uint64_t value, uint64_t width);
// Element k is bit k (nonzero counts as 1); elements beyond 64 are lost.
uint64_t BitsToInteger(const std::vector<uint8_t>& bits);
// Digits most significant first; '_' is skipped, '1' is one, anything else zero.
double BinaryLiteralToDouble(const std::string& digits);

// Element position of a bit variable (0 or 1), following aliases. Failures
// store 18 (not a bit variable) or 23 (position outside it) and throw
// std::runtime_error "Error in the parameter name.\n".
uint8_t ReadBit(ClassicalValueContext& context, const ClassicalVariable* variable, uint64_t position);
