/*
 * Checks the gate-kind table from three sides: the table's own rows, the two text functions that
 * turn a record into a name and a drawing label, and the list of basis gate names. A record's id
 * selects the row, except for composites, whose text comes from the record's label. The table also
 * links symbolic kinds to numeric ones through `twin`, where 0 means no link, and several tests
 * walk all rows to hold that link to its rules.
 */
#include <gtest/gtest.h>

#include <set>

#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/instruction.h"

namespace {

// Sets the id and the label alone and leaves every other field at its default, so the texts
// compared below can depend on nothing else a test chose.
Instruction Record(int32_t id, const std::string& label = "") {
  Instruction record;
  record.gate_id = id;
  record.label = label;
  return record;
}

TEST(GateKinds, EveryIdFromOneToNinetyOnce) {
  std::set<int32_t> ids;
  for (const auto& row : GateKinds) ids.insert(row.id);
  // The set drops repeats, so 90 distinct integers with lowest 1 and highest 90 leave room for no
  // gap.
  EXPECT_EQ(ids.size(), 90u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 90);
}

TEST(GateKinds, NamesAndDrawLabels) {
  // Raw ids on purpose: a row given another id shows here.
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

TEST(GateKinds, SymbolicTwinsCarryTheirCounterpartsNames) {
  using namespace gate_id;
  const std::pair<int32_t, int32_t> twins[] = {
      {kPSym, kP}, {kRSym, kR}, {kRVSym, kRV}, {kRXSym, kRX}, {kRYSym, kRY}, {kRZSym, kRZ}, {kUSym, kU},
      {kU0Sym, kU0}, {kU1Sym, kU1}, {kU2Sym, kU2}, {kCPSym, kCP}, {kCRXSym, kCRX}, {kCRYSym, kCRY}, {kCRZSym, kCRZ},
      {kRXXSym, kRXX}, {kRYYSym, kRYY}, {kRZXSym, kRZX}, {kRZZSym, kRZZ}, {kCU1Sym, kCU1}, {kCU3Sym, kCU3},
      {kCUSym, kCU}};
  // Compares the two kinds with each other, not with fixed texts: renaming a numeric kind without
  // its symbolic one fails here.
  for (const auto& [twin, numeric] : twins) {
    EXPECT_EQ(GetGateName(Record(twin)), GetGateName(Record(numeric))) << twin;
    EXPECT_EQ(GetGateDrawLabel(Record(twin)), GetGateDrawLabel(Record(numeric))) << twin;
  }
}

TEST(GateKinds, UnknownIdsHaveEmptyTexts) {
  // 0 and 91 are the nearest ids outside the table's range of 1 to 90.
  for (int32_t id : {0, -1, 91, 1000}) {
    EXPECT_EQ(GetGateName(Record(id)), "") << id;
    EXPECT_EQ(GetGateDrawLabel(Record(id)), "") << id;
  }
}

TEST(GateKinds, CompositesAreNamedByLabel) {
  const struct {
    const char* label;
    const char* name;
  } cases[] = {{"ccx", "ccx"}, {"CCX", "ccx"}, {"cCx", "ccx"}, {"CcZ", "ccz"},
               {"ccx2", "ccx2"}, {"Rccx", "Rccx"}, {"", ""}, {"MyBlock", "MyBlock"}};
  // Only a whole label equal to ccx or ccz, whatever its case, is lowered: "CcZ" gives "ccz",
  // while "Rccx" and "MyBlock" keep their capitals.
  for (const auto& c : cases) {
    EXPECT_EQ(GetGateName(Record(gate_id::kComposite, c.label)), c.name) << c.label;
    EXPECT_EQ(GetGateDrawLabel(Record(gate_id::kComposite, c.label)), c.name) << c.label;
  }
  // Bytes above 0x7F pass through unchanged.
  EXPECT_EQ(GetGateName(Record(gate_id::kComposite, "\xc3\xa9x")), "\xc3\xa9x");
  // A non-composite is named from the table whatever its label.
  EXPECT_EQ(GetGateName(Record(gate_id::kH, "ccx")), "h");
  EXPECT_EQ(GetGateDrawLabel(Record(gate_id::kH, "ccx")), "H");
}

TEST(GateKinds, MatrixGatesAreNumericTwoQubitKinds) {
  // A kind applied by its 4x4 matrix acts on two qubits and has numbers, not
  // unbound names; the kinds with engine kernels of their own are not among them.
  for (const GateKindRow& row : GateKinds) {
    if (!IsTwoQubitMatrixGateId(row.id)) continue;
    EXPECT_EQ(row.qubits, 2) << row.id;
    EXPECT_EQ(row.twin, 0) << row.id;
  }
  for (int32_t own_kernel : {gate_id::kCX, gate_id::kCZ, gate_id::kSWAP, gate_id::kCU1}) {
    EXPECT_FALSE(IsTwoQubitMatrixGateId(own_kernel)) << own_kernel;
  }
  for (int32_t unknown : {0, -1, 91}) EXPECT_FALSE(IsTwoQubitMatrixGateId(unknown));
}

TEST(GateKinds, TwinsPointAtNumericKindsOfTheSameShape) {
  for (const GateKindRow& row : GateKinds) {
    if (row.twin == 0) continue;
    const GateKindRow* numeric = FindGateKind(row.twin);
    // Has to stop the test on failure, since the next lines read through the pointer.
    ASSERT_NE(numeric, nullptr) << row.id;
    // The link is a single step: a symbolic row leads to a row that itself has no twin, so nobody
    // needs to follow a chain.
    EXPECT_EQ(numeric->twin, 0) << row.id;
    EXPECT_EQ(numeric->qubits, row.qubits) << row.id;
    EXPECT_FALSE(row.basis) << row.id;
  }
}

TEST(GateKinds, BasisGatesInTableOrder) {
  // The comparison covers order and repeats. Names shared by two ids, such as cx (20 and 24) and
  // delay (55 and 67), are listed once.
  const std::vector<std::string> expected = {
      "h",   "x",   "id",  "t",   "s",   "tdg",  "sdg",   "sx",  "sxdg",    "p",     "r",   "rx",  "ry",
      "rz",  "u",   "y",   "z",   "delay", "cx", "cy",    "cz",  "ch",      "cp",    "crx", "cry", "crz",
      "cs",  "csdg", "csx", "cu", "dcx", "ecr",  "iswap", "rxx", "ryy",     "rzx",   "rzz", "swap", "measure",
      "reset", "cu1", "cu3", "u1", "u2"};
  EXPECT_EQ(BasisGateNames(), expected);
}

}  // namespace
