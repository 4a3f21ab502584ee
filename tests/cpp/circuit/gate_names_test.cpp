#include <gtest/gtest.h>

#include <set>

#include "circuit/gate_names.h"
#include "circuit/instruction.h"

namespace {

Instruction Record(int32_t id, const std::string& label = "") {
  Instruction record;
  record.gate_id = id;
  record.label = label;
  return record;
}

TEST(GateNameTable, EveryIdFromOneToNinetyOnce) {
  std::set<int32_t> ids;
  for (const auto& row : GateNameTable) ids.insert(row.id);
  EXPECT_EQ(ids.size(), 90u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 90);
}

TEST(GateNameTable, NamesAndDrawLabels) {
  const struct {
    int32_t id;
    const char* name;
    const char* label;
  } rows[] = {
      {1, "h", "H"},          {4, "id", "I"},         {13, "rv", "Rv"},         {20, "cx", "X"},
      {24, "cx", "X"},        {42, "barrier", "B"},   {43, "barrier", "B"},     {44, "reset", "|0>"},
      {41, "measure", "M"},   {45, "cswap", "cswap"}, {52, "", ""},             {54, "u0", "U0"},
      {55, "delay", "delay"}, {56, "ct", "T"},        {67, "delay", "delay"},   {76, "cu1", "U1"},
      {78, "cu", "U"},        {84, "unitary", "unitary"}, {88, "cr1", "cr1"},   {90, "u3", "u3"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GetGateName(Record(row.id)), row.name) << row.id;
    EXPECT_EQ(GetGateDrawLabel(Record(row.id)), row.label) << row.id;
  }
}

TEST(GateNameTable, SymbolicTwinsCarryTheirCounterpartsNames) {
  const std::pair<int32_t, int32_t> twins[] = {{57, 11}, {58, 12}, {59, 13}, {60, 14}, {61, 15}, {62, 16},
                                               {63, 17}, {64, 54}, {65, 48}, {66, 49}, {68, 25}, {69, 26},
                                               {70, 27}, {71, 28}, {72, 36}, {73, 37}, {74, 38}, {75, 39},
                                               {76, 46}, {77, 47}, {78, 32}};
  for (const auto& [twin, numeric] : twins) {
    EXPECT_EQ(GetGateName(Record(twin)), GetGateName(Record(numeric))) << twin;
    EXPECT_EQ(GetGateDrawLabel(Record(twin)), GetGateDrawLabel(Record(numeric))) << twin;
  }
}

TEST(GateNameTable, UnknownIdsHaveEmptyTexts) {
  for (int32_t id : {0, -1, 91, 1000}) {
    EXPECT_EQ(GetGateName(Record(id)), "") << id;
    EXPECT_EQ(GetGateDrawLabel(Record(id)), "") << id;
  }
}

TEST(GateNameTable, CompositesAreNamedByLabel) {
  const struct {
    const char* label;
    const char* name;
  } cases[] = {{"ccx", "ccx"}, {"CCX", "ccx"}, {"cCx", "ccx"}, {"CcZ", "ccz"},
               {"ccx2", "ccx2"}, {"Rccx", "Rccx"}, {"", ""}, {"MyBlock", "MyBlock"}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetGateName(Record(53, c.label)), c.name) << c.label;
    EXPECT_EQ(GetGateDrawLabel(Record(53, c.label)), c.name) << c.label;
  }
  // Bytes above 0x7F pass through unchanged.
  EXPECT_EQ(GetGateName(Record(53, "\xc3\xa9x")), "\xc3\xa9x");
  // A non-composite is named from the table whatever its label.
  EXPECT_EQ(GetGateName(Record(1, "ccx")), "h");
  EXPECT_EQ(GetGateDrawLabel(Record(1, "ccx")), "H");
}

TEST(TwoQubitMatrixGateIds, Membership) {
  const std::set<int32_t> members = {21, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 47, 52, 56};
  EXPECT_EQ(TwoQubitMatrixGateIds.size(), 20u);
  for (int32_t id = -1; id <= 91; ++id) {
    EXPECT_EQ(TwoQubitMatrixGateIds.count(id) == 1, members.count(id) == 1) << id;
    EXPECT_EQ(IsTwoQubitMatrixGateId(id), members.count(id) == 1) << id;
  }
  for (int32_t own_path : {20, 22, 40, 46}) EXPECT_EQ(TwoQubitMatrixGateIds.count(own_path), 0u);
}

}  // namespace
