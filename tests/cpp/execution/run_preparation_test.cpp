// Run preparation, final layouts, measurement lines and option helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "circuit/quantum_circuit.h"
#include "execution/measurement_store.h"
#include "execution/run_options.h"
#include "execution/run_preparation.h"

namespace {

InstructionPtr Record(int32_t id, std::vector<uint64_t> qubits) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = id;
  r->qubits = std::move(qubits);
  if (id == 41) r->clbits = {r->qubits[0]};
  return r;
}

TEST(RunPreparation, BondLimitByModeAndSize) {
  struct Case {
    uint32_t mode;
    uint64_t qubits;
    uint64_t limit;
  };
  const Case cases[] = {
      {3, 40, 80},   {3, 64, 256},  {3, 65, 512},  {3, 17, 28},   {3, 45, 132}, {3, 48, 120},
      {0, 8, 8},     {0, 16, 24},   {5, 16, 16},   {5, 17, 32},   {1, 49, 256}, {1, 50, 512},
      {4, 3, 4294967295ULL},        {11, 5, 1},    {8, 2, 512},   {2, 100, 512},
      // AUTOMATIC keeps small circuits exact: at least 2^floor(n/2) up to 16 qubits.
      {3, 8, 16},    {3, 12, 64},   {3, 13, 64},   {3, 16, 256},  {3, 2, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BondLimitForMode(c.mode, c.qubits, 1), c.limit) << "mode " << c.mode << " qubits " << c.qubits;
  }
  QuantumCircuit circuit(40, 0);
  SetModeThreshold(circuit, 11, 77);
  EXPECT_EQ(circuit.threshold, 77u);
  EXPECT_EQ(circuit.mode, 11u);
}

TEST(RunPreparation, MeasurementAnalysis) {
  struct Case {
    std::vector<InstructionPtr> list;
    int64_t leading;
    bool tail;
    bool ascending;
  };
  auto composite_with_measure = std::make_shared<Instruction>();
  composite_with_measure->gate_id = 53;
  auto inner = std::make_shared<Instruction>();
  inner->gate_id = 53;
  inner->nested = {Record(41, {0})};
  composite_with_measure->nested = {Record(1, {0}), inner};

  const std::vector<Case> cases = {
      {{}, 0, false, false},
      {{Record(1, {0}), Record(20, {0, 1}), Record(41, {0}), Record(41, {1})}, 2, true, true},
      {{Record(1, {0}), Record(41, {1}), Record(41, {0})}, 1, true, false},
      {{Record(41, {0}), Record(41, {2})}, 0, true, false},
      {{Record(1, {0}), Record(42, {0}), Record(41, {0}), Record(3, {1}), Record(42, {0}), Record(41, {1})},
       2, true, true},
      {{Record(41, {0}), Record(43, {0}), Record(41, {1})}, 0, false, false},
      {{Record(1, {0}), Record(44, {0}), Record(41, {0})}, 1, false, false},
      {{Record(41, {0}), Record(1, {0})}, 0, false, false},
      {{Record(1, {0}), composite_with_measure, Record(41, {0})}, 1, false, false},
      {{Record(1, {0}), Record(2, {1})}, 2, false, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    QuantumCircuit circuit(3, 3);
    circuit.instructions.assign(c.list.begin(), c.list.end());
    AnalyzeMeasurements(circuit);
    EXPECT_EQ(circuit.pre_measure_count, c.leading) << "case " << index;
    EXPECT_EQ(circuit.parallel_shots_ok, c.tail) << "case " << index;
    EXPECT_EQ(circuit.measures_ascending, c.ascending) << "case " << index;
    ++index;
  }
}

TEST(RunPreparation, FinalLayoutMustBeAPermutation) {
  EXPECT_TRUE(IsValidFinalLayout({2, 0, 1}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 1}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 0, 1}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 1, 3}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 1, 2, 3}, 3));
}

TEST(MeasurementStore, FinalLayoutReordersBitStrings) {
  std::string bits = "abc";
  ApplyFinalLayout({2, 0, 1}, bits);
  EXPECT_EQ(bits, "bca");
  bits = "ab";
  ApplyFinalLayout({5, 0}, bits);
  EXPECT_EQ(bits, "bb");
  bits = "01";
  ApplyFinalLayout({1, 0}, bits);
  EXPECT_EQ(bits, "10");
  bits = "011";
  ApplyFinalLayout({1, 0}, bits);
  EXPECT_EQ(bits, "011");
  ApplyFinalLayout({}, bits);
  EXPECT_EQ(bits, "011");
}

TEST(MeasurementStore, LineFormat) {
  EXPECT_EQ(FormatMeasurementLine("0110", {1 / std::sqrt(2.0), 0.0}, true), "0110 7.07106781e-01 0.00000000e+00");
  EXPECT_EQ(FormatMeasurementLine("1", {-0.5, 2.5e-120}, true), "1 -5.00000000e-01 2.50000000e-120");
  EXPECT_EQ(FormatMeasurementLine("0110", {0.3, 0.1}, false), "0110");
}

TEST(RunOptions, ModeNamesAndMessages) {
  EXPECT_EQ(FindRunMode(UpperCaseAscii("fixed_512")), 8);
  EXPECT_EQ(FindRunMode(UpperCaseAscii("highestaccuracy")), 2);
  EXPECT_EQ(FindRunMode("Automatic"), -1);
  EXPECT_EQ(MaxThreadsMessageBound(16), 10);
  EXPECT_EQ(MaxThreadsMessageBound(12), 10);
  EXPECT_EQ(MaxThreadsMessageBound(4), 2);
  EXPECT_EQ(MaxThreadsMessageBound(3), 1);
  EXPECT_EQ(MaxThreadsMessageBound(0), 1);
  EXPECT_EQ(PositionalPerformanceMessage(),
            "Invalid input for \"Performance\". Try with an integer value between 0 and 10.");
}

}  // namespace
