/*
 * Tests the storage of classical variables, the conversions between integers and bit vectors, bit
 * reads through aliases, and the copying of gate records. Alias reads resolve each part through a
 * context, here a fake one that looks variables up in a map and keeps the last error code stored.
 * A failed read both throws and leaves its code in that context, so the tests check the two
 * together.
 */
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "circuit/errors.h"
#include "qasm/classical_value.h"
#include "qasm/gate_definition.h"

namespace {

// Scopes as a map from (scope, index) to variables, as the interpreter keeps them.
class FakeScopes : public ClassicalValueContext {
 public:
  // Borrowed pointers: each variable a test registers must outlive the reads made through this
  // context.
  std::map<std::pair<int64_t, int64_t>, ClassicalVariable*> variables;
  ErrorCode code = QasmError::kNone;
  ClassicalVariable* AliasTarget(const AliasPart& part) override {
    auto found = variables.find({part.scope, part.index});
    return found == variables.end() ? nullptr : found->second;
  }
  void StoreErrorCode(ErrorCode c) override { code = c; }
};

ClassicalVariable Bits(const std::string& name, std::vector<uint8_t> values) {
  ClassicalVariable v(dtype::kBit, name, false, {static_cast<int64_t>(values.size())}, 0);
  for (std::size_t k = 0; k < values.size(); ++k) v.storage.SetBit(k, values[k]);
  return v;
}

}  // namespace

TEST(ClassicalValue, ConstructionSizesAndZeroes) {
  // No dimensions means one element, while {2, 3} below gives 2 * 3 = 6.
  ClassicalVariable scalar(dtype::kInt, "i", false, {}, 32);
  EXPECT_EQ(scalar.count, 1);
  EXPECT_EQ(scalar.storage.index(), 0u);
  ClassicalVariable grid(dtype::kFloat64, "g", true, {2, 3}, 64);
  EXPECT_EQ(grid.count, 6);
  ASSERT_EQ(grid.storage.size(), 6u);
  for (uint64_t k = 0; k < 6; ++k) EXPECT_EQ(grid.storage.GetDouble(k), 0.0);
  ClassicalVariable angles(dtype::kAngle, "a", false, {2}, 16);
  AngleValue a = angles.storage.GetAngle(1);
  EXPECT_EQ(a.two_pi, 6.283185307179586);
  EXPECT_EQ(a.tolerance, 1e-12);
  EXPECT_EQ(a.value, 0u);
  // The element reports 64 although the variable was declared with 16.
  EXPECT_EQ(a.width, 64u);
  // Pairs a data type's number with the storage alternative that must hold it. The two orders
  // differ: type 0 uses alternative 8, and types 5 and 6 use 5 and 4, so the number cannot serve
  // as the alternative.
  const std::pair<DataType, std::size_t> alternatives[] = {{0, 8}, {1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                           {5, 5}, {6, 4}, {7, 6}, {8, 7}};
  for (auto [type, alternative] : alternatives) {
    EXPECT_EQ(ClassicalVariable(type, "v", false, {1}, 0).storage.index(), alternative) << type;
    EXPECT_EQ(StorageAlternative(type), static_cast<int>(alternative));
  }
  try {
    ClassicalVariable bad(dtype::kNone, "n", false, {}, 0);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Data type is not supported");
  }
  EXPECT_THROW(ClassicalVariable(dtype::kBit, "n", false, {-2}, 0), std::length_error);
}

TEST(ClassicalValue, StorageChecksAlternativeAndIndex) {
  ValueStorage storage(dtype::kUint, 2);
  storage.SetUint(1, 7);
  EXPECT_EQ(storage.GetUint(1), 7u);
  // Index 0 is in range, so the throw comes from the element type alone: values are not converted
  // between int and uint.
  EXPECT_THROW(storage.GetInt(0), std::bad_variant_access);
  EXPECT_THROW(storage.SetDouble(0, 1.0), std::bad_variant_access);
  try {
    storage.GetUint(2);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Array index out of range");
  }
  ValueStorage flags(dtype::kBool, 3);
  flags.SetBool(2, true);
  EXPECT_TRUE(flags.GetBool(2));
  EXPECT_FALSE(flags.GetBool(0));
}

TEST(ClassicalValue, BitVectorConversions) {
  // The least significant bit comes first, so 6 (binary 110) gives 0, 1, 1. Width 0 takes as many
  // bits as the value needs, at least one; a larger width pads with zeroes at the end and a
  // smaller one drops the high bits.
  EXPECT_EQ(ToBitVector(6, 0), (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(ToBitVector(6, 5), (std::vector<uint8_t>{0, 1, 1, 0, 0}));
  EXPECT_EQ(ToBitVector(6, 2), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(ToBitVector(0, 0), (std::vector<uint8_t>{0}));
  EXPECT_EQ(ToBitVector(0, 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(ToBitVector(255, 4), (std::vector<uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(BitsToInteger({}), 0u);
  // Any nonzero entry counts as a set bit: the 2 at position 1 adds 2 and the 1 at position 2 adds
  // 4.
  EXPECT_EQ(BitsToInteger({0, 2, 1}), 6u);
  std::vector<uint8_t> wide(70, 0);
  wide[0] = 1;
  wide[65] = 1;
  // Bits from position 64 on are ignored. A shift count wrapped modulo 64 would turn bit 65 into
  // bit 1 and give 3.
  EXPECT_EQ(BitsToInteger(wide), 1u);
  EXPECT_EQ(BinaryLiteralToDouble("1_01"), 5.0);
  EXPECT_EQ(BinaryLiteralToDouble(""), 0.0);
}

TEST(ClassicalValue, ReadBitFollowsAliases) {
  FakeScopes scopes;
  ClassicalVariable a = Bits("a", {0, 1, 0, 1});
  ClassicalVariable b = Bits("b", {1, 0});
  scopes.variables[{0, 0}] = &a;
  scopes.variables[{1, 2}] = &b;
  // a[{1, 3}] ++ b
  ClassicalVariable alias(dtype::kBit, "al", false, {4}, 0);
  alias.is_alias = true;
  // A part gives the index before the scope, the reverse of the map's key: b has index 2 in scope
  // 1. Alias bits 0 and 1 read a[1] and a[3], bits 2 and 3 read b[0] and b[1].
  alias.parts = {AliasPart{"a", 0, 0, {1, 3}}, AliasPart{"b", 2, 1, {0, 1}}};
  EXPECT_EQ(ReadBit(scopes, &alias, 0), 1);
  EXPECT_EQ(ReadBit(scopes, &alias, 1), 1);
  EXPECT_EQ(ReadBit(scopes, &alias, 2), 1);
  EXPECT_EQ(ReadBit(scopes, &alias, 3), 0);
  try {
    ReadBit(scopes, &alias, 4);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error in the parameter name.\n");
  }
  EXPECT_EQ(scopes.code, QasmError::kOutOfRange);
  // An alias of the alias.
  scopes.variables[{0, 5}] = &alias;
  ClassicalVariable outer(dtype::kBit, "o", false, {1}, 0);
  outer.is_alias = true;
  outer.parts = {AliasPart{"al", 5, 0, {2}}};
  // Resolves in two steps: o[0] is al[2], which is b[0].
  EXPECT_EQ(ReadBit(scopes, &outer, 0), 1);

  ClassicalVariable i(dtype::kInt, "i", false, {1}, 8);
  // Clears the code left by the out-of-range read, so the next check sees only what this read
  // stores.
  scopes.code = QasmError::kNone;
  EXPECT_THROW(ReadBit(scopes, &i, 0), std::runtime_error);
  EXPECT_EQ(scopes.code, QasmError::kInvalidParameter);
  EXPECT_THROW(ReadBit(scopes, nullptr, 0), std::runtime_error);
}

TEST(GateRecords, NewRecordsAndDeepCopies) {
  GateCallRecord record;
  EXPECT_EQ(record.token, 108);
  EXPECT_FALSE(record.inverse);
  EXPECT_TRUE(record.qubits.empty() && record.name.empty() && record.operands.empty());
  std::vector<GateDefinition> table;
  {
    GateDefinition source;
    source.name = "g";
    source.body.resize(2);
    source.body[0].name = "h";
    source.body[1].qubits = {-1};
    // Copies the record into the table; source is destroyed at the end of this block, so the
    // checks below hold only if the copy has a body of its own.
    table.push_back(source);
  }
  ASSERT_EQ(table[0].body.size(), 2u);
  EXPECT_EQ(table[0].body[0].name, "h");
  EXPECT_EQ(table[0].body[1].qubits, std::vector<int64_t>{-1});
}
