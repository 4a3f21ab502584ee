/*
 * Stores the elements of classical variables as typed lists and finds the element behind a
 * position of an alias. A ClassicalVariable sizes its ValueStorage from its dimensions; an alias
 * instead reads through its parts, each a list of positions in another variable. ReadBit follows
 * such parts, through the context, until it reaches a variable with storage of its own.
 * NumberAliasParts lets FindAliasPart search by offset instead of walking the parts. The
 * conversions between integers and bit vectors put the least significant bit first.
 */
#include "qasm/classical_value.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "circuit/errors.h"

namespace {

[[noreturn]] void IndexOutOfRange() { throw std::out_of_range("Array index out of range"); }

// Returns the list and not the element, because vector<bool> has no real bool to refer to.
// std::get throws std::bad_variant_access for a list of another type, before the index is tested.
template <typename T>
const std::vector<T>& Elements(const ValueStorage::Variant& values, uint64_t i) {
  const auto& list = std::get<std::vector<T>>(values);
  if (i >= list.size()) IndexOutOfRange();
  return list;
}

template <typename T>
std::vector<T>& MutableElements(ValueStorage::Variant& values, uint64_t i) {
  auto& list = std::get<std::vector<T>>(values);
  if (i >= list.size()) IndexOutOfRange();
  return list;
}

// Aliases of aliases are followed this deep at most.
constexpr int kMaxAliasDepth = 64;

// The thrown text is the same for each failure, so the code stored first is what tells a wrong
// type from a bad position.
[[noreturn]] void FailBitRead(ClassicalValueContext& context, ErrorCode code) {
  context.StoreErrorCode(code);
  throw std::runtime_error("Error in the parameter name.\n");
}

// The depth limit also ends a cycle of aliases, which would otherwise recurse without end. The
// first variable is depth 0, so a chain of 65 aliases can still be read and one more fails with
// kOutOfRange.
uint8_t ReadBitAt(ClassicalValueContext& context, const ClassicalVariable* variable, uint64_t position, int depth) {
  if (variable == nullptr || variable->type != dtype::kBit) FailBitRead(context, QasmError::kInvalidParameter);
  if (depth > kMaxAliasDepth || position >= static_cast<uint64_t>(variable->count))
    FailBitRead(context, QasmError::kOutOfRange);
  if (!variable->is_alias) return variable->storage.GetBit(position);
  uint64_t p = 0;
  if (const AliasPart* part = FindAliasPart(variable->parts, position, p)) {
    ClassicalVariable* target = context.AliasTarget(*part);
    if (target == nullptr) FailBitRead(context, QasmError::kOutOfRange);
    uint64_t target_position = part->elements[p];
    // The recursive call repeats the type and range checks for an alias; the two checks below do
    // the same for a plain target.
    if (target->is_alias) return ReadBitAt(context, target, target_position, depth + 1);
    if (target->type != dtype::kBit) FailBitRead(context, QasmError::kInvalidParameter);
    if (target_position >= static_cast<uint64_t>(target->count)) FailBitRead(context, QasmError::kOutOfRange);
    return target->storage.GetBit(target_position);
  }
  FailBitRead(context, QasmError::kOutOfRange);
}

}  // namespace

// The two numberings differ in order: code 0 gives 8, code 1 gives 0 and code 6 gives 4. A type
// added after kAngle gets -1 until both the bound and the table grow.
int StorageAlternative(DataType type) {
  static const int kAlternatives[] = {8, 0, 1, 2, 3, 5, 4, 6, 7};
  return type <= dtype::kAngle ? kAlternatives[type] : -1;
}

// The assignment also selects the variant's active list, so even a count of 0 fixes which getters
// and setters work.
ValueStorage::ValueStorage(DataType type, std::size_t count) {
  switch (type) {
    case dtype::kBit: values = std::vector<uint8_t>(count, 0); break;
    case dtype::kInt: values = std::vector<int64_t>(count, 0); break;
    case dtype::kUint: values = std::vector<uint64_t>(count, 0); break;
    case dtype::kFloat32: values = std::vector<float>(count, 0.0f); break;
    case dtype::kFloat64: values = std::vector<double>(count, 0.0); break;
    case dtype::kComplex32: values = std::vector<std::complex<float>>(count); break;
    case dtype::kComplex64: values = std::vector<std::complex<double>>(count); break;
    case dtype::kBool: values = std::vector<bool>(count, false); break;
    case dtype::kAngle: values = std::vector<AngleValue>(count); break;
    default: throw RunTimeError("Data type is not supported");
  }
}

std::size_t ValueStorage::size() const {
  return std::visit([](const auto& list) { return list.size(); }, values);
}

// The getters convert nothing: GetInt on a list of uint64_t throws, and so does GetBool on bits,
// which are kept as uint8_t.
int64_t ValueStorage::GetInt(uint64_t i) const { return Elements<int64_t>(values, i)[i]; }
uint64_t ValueStorage::GetUint(uint64_t i) const { return Elements<uint64_t>(values, i)[i]; }
float ValueStorage::GetFloat(uint64_t i) const { return Elements<float>(values, i)[i]; }
double ValueStorage::GetDouble(uint64_t i) const { return Elements<double>(values, i)[i]; }
std::complex<double> ValueStorage::GetComplexDouble(uint64_t i) const {
  return Elements<std::complex<double>>(values, i)[i];
}
std::complex<float> ValueStorage::GetComplexFloat(uint64_t i) const {
  return Elements<std::complex<float>>(values, i)[i];
}
bool ValueStorage::GetBool(uint64_t i) const { return Elements<bool>(values, i)[i]; }
AngleValue ValueStorage::GetAngle(uint64_t i) const { return Elements<AngleValue>(values, i)[i]; }
uint8_t ValueStorage::GetBit(uint64_t i) const { return Elements<uint8_t>(values, i)[i]; }

void ValueStorage::SetInt(uint64_t i, int64_t value) { MutableElements<int64_t>(values, i)[i] = value; }
void ValueStorage::SetUint(uint64_t i, uint64_t value) { MutableElements<uint64_t>(values, i)[i] = value; }
void ValueStorage::SetFloat(uint64_t i, float value) { MutableElements<float>(values, i)[i] = value; }
void ValueStorage::SetDouble(uint64_t i, double value) { MutableElements<double>(values, i)[i] = value; }
void ValueStorage::SetComplexDouble(uint64_t i, std::complex<double> value) {
  MutableElements<std::complex<double>>(values, i)[i] = value;
}
void ValueStorage::SetComplexFloat(uint64_t i, std::complex<float> value) {
  MutableElements<std::complex<float>>(values, i)[i] = value;
}
void ValueStorage::SetBool(uint64_t i, bool value) { MutableElements<bool>(values, i)[i] = value; }
void ValueStorage::SetAngle(uint64_t i, const AngleValue& value) { MutableElements<AngleValue>(values, i)[i] = value; }
// Stores the byte as given, without reducing it to 0 or 1.
void ValueStorage::SetBit(uint64_t i, uint8_t value) { MutableElements<uint8_t>(values, i)[i] = value; }

// Dimensions {2, 3} give 6 elements, and no dimensions give 1, a scalar. The type and the count
// are checked before any storage is allocated.
ClassicalVariable::ClassicalVariable(DataType type_code, const std::string& variable_name, bool constant,
                                     const std::vector<int64_t>& dimensions, int64_t element_width) {
  uint64_t product = 1;  // wrapping, as the count is defined
  for (int64_t d : dimensions) product *= static_cast<uint64_t>(d);
  count = static_cast<int64_t>(product);
  if (type_code > dtype::kAngle) throw RunTimeError("Data type is not supported");
  // Must precede the cast below, which would turn -4 into an enormous size.
  if (count < 0) throw std::length_error("Invalid array size.");
  storage = ValueStorage(type_code, static_cast<std::size_t>(count));
  type = type_code;
  is_const = constant;
  name = variable_name;
  dims = dimensions;
  width = element_width;
}

// Parts of 3, 0 and 2 elements get the offsets 0, 3 and 3. Number them again after changing a
// part's length, since FindAliasPart relies on these sums.
void NumberAliasParts(std::vector<AliasPart>& parts) {
  uint64_t offset = 0;
  for (AliasPart& part : parts) {
    part.offset = offset;
    offset += part.elements.size();
  }
}

// Leaves within untouched when it returns null. Only the first part is tested for kUnnumbered, so
// parts must be numbered all together or not at all.
const AliasPart* FindAliasPart(const std::vector<AliasPart>& parts, uint64_t position, uint64_t& within) {
  if (parts.empty()) return nullptr;
  if (parts.front().offset == AliasPart::kUnnumbered) {
    for (const AliasPart& part : parts) {
      // With sizes 3, 0 and 2, position 4 becomes 1 after the first part, stays 1 after the empty
      // one and lands on element 1 of the third.
      if (position < part.elements.size()) {
        within = position;
        return &part;
      }
      position -= part.elements.size();
    }
    return nullptr;
  }
  // The last part that starts at or before the element (empty parts start
  // where the next one does and hold nothing).
  auto after = std::upper_bound(parts.begin(), parts.end(), position,
                                [](uint64_t p, const AliasPart& part) { return p < part.offset; });
  while (after != parts.begin()) {
    const AliasPart& part = *std::prev(after);
    // The subtraction cannot wrap: upper_bound leaves only parts whose offset is at most position.
    if (position - part.offset < part.elements.size()) {
      within = position - part.offset;
      return &part;
    }
    // A part with elements that ends before the position means the position lies past the last
    // element; only empty parts are stepped over.
    if (!part.elements.empty()) return nullptr;
    --after;
  }
  return nullptr;
}

// Takes one step: position is replaced by the position in the part's target, so a caller can
// repeat the call for an alias of an alias. On false, position, index and scope keep their values.
bool StepThroughAlias(const std::vector<AliasPart>& parts, uint64_t& position, int64_t& index, int64_t& scope) {
  uint64_t within = 0;
  const AliasPart* part = FindAliasPart(parts, position, within);
  if (part == nullptr) return false;
  position = part->elements[within];
  index = part->index;
  scope = part->scope;
  return true;
}

// Counts the vectors by capacity, so reserved but unused room is included, but names by their
// length.
uint64_t AliasPartBytes(const std::vector<AliasPart>& parts) {
  uint64_t bytes = parts.capacity() * sizeof(AliasPart);
  for (const AliasPart& part : parts) bytes += part.name.size() + part.elements.capacity() * sizeof(uint64_t);
  return bytes;
}

// 6 gives 0, 1, 1; width 5 pads it to 0, 1, 1, 0, 0 and width 2 cuts it to 0, 1. Width 0 keeps the
// natural length, which is one bit for zero.
std::vector<uint8_t> ToBitVector(uint64_t value, uint64_t width) {
  std::vector<uint8_t> bits;
  if (value == 0) bits.push_back(0);
  for (uint64_t v = value; v != 0; v >>= 1) bits.push_back(static_cast<uint8_t>(v & 1u));
  if (width != 0) bits.resize(static_cast<std::size_t>(width), 0);
  return bits;
}

// 0, 1, 1 gives 6. Bits from the 65th on are ignored, since shifting a 64-bit value that far is
// undefined.
uint64_t BitsToInteger(const std::vector<uint8_t>& bits) {
  uint64_t value = 0;
  for (std::size_t k = 0; k < bits.size() && k < 64; ++k) {
    if (bits[k] != 0) value |= uint64_t{1} << k;
  }
  return value;
}

// Reads the most significant digit first: "1_01" goes 1, 2, 5. Summing in a double lets literals
// exceed 64 digits, with rounding once they need more than 53 significant bits.
double BinaryLiteralToDouble(const std::string& digits) {
  double value = 0.0;
  for (char c : digits) {
    if (c == '_') continue;
    value = value * 2.0 + (c == '1' ? 1.0 : 0.0);
  }
  return value;
}

uint8_t ReadBit(ClassicalValueContext& context, const ClassicalVariable* variable, uint64_t position) {
  return ReadBitAt(context, variable, position, 0);
}
