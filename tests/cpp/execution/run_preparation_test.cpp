// Run preparation, final layouts, measurement lines and option helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "execution/measurement_store.h"
#include "execution/run_context.h"
#include "execution/run_options.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"

namespace {

InstructionPtr Record(int32_t id, std::vector<uint64_t> qubits) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = id;
  r->qubits = std::move(qubits);
  if (id == gate_id::kMeasure) r->clbits = {r->qubits[0]};
  return r;
}

TEST(RunContextFlow, ContextComesFromTheCircuitAndOptionsAndIsPublishedOnce) {
  QuantumCircuit circuit(4, 4);
  circuit.instructions = {Record(gate_id::kH, {0}), Record(gate_id::kMeasure, {0}), Record(gate_id::kMeasure, {1})};
  RunOptions options;
  options.shots = 20;
  options.sync_mode = false;
  options.performance = 11;
  options.threshold = 7;
  options.max_threads = 5;
  options.is_double_precision = true;
  options.global_phase = 0.25;
  options.global_phase_given = true;
  options.guide = {"0101"};
  HostThreads host;
  host.processors = 16;
  host.thread_count = 3;
  host.max_thread_count = 16;

  const RunContext context = MakeRunContext(circuit, options, {3, 2, 1, 0}, host);
  EXPECT_EQ(context.options.shots, 20);
  EXPECT_EQ(context.bond_limit, 7u);
  EXPECT_TRUE(context.async_mode);
  EXPECT_TRUE(context.options.is_double_precision);
  EXPECT_EQ(context.leading_instruction_count, 1);
  EXPECT_TRUE(context.measurement_tail_only);
  EXPECT_TRUE(context.parallel_shots);
  EXPECT_EQ(context.shot_thread_count, 5u);
  EXPECT_EQ(context.engine_settings.thread_count, 3u);
  EXPECT_TRUE(context.engine_settings.guide_present);
  EXPECT_FALSE(context.engine_settings.sync_mode);
  // Making the context writes nothing.
  EXPECT_EQ(circuit.shots, 1);
  EXPECT_EQ(circuit.threshold, 64u);
  EXPECT_EQ(circuit.pre_measure_count, -1);

  RunSettings& settings = GetRunSettings();
  const unsigned char precision = is_double_precision.load();
  std::string output_file = "before";
  PublishRunSettings(circuit, context, settings, output_file);
  EXPECT_EQ(circuit.shots, 20);
  EXPECT_EQ(circuit.threshold, 7u);
  EXPECT_EQ(circuit.mode, 11u);
  EXPECT_EQ(circuit.async_run, 1);
  EXPECT_EQ(circuit.global_phase, 0.25);
  EXPECT_TRUE(circuit.qubit_order.layout.empty());  // the option gave none
  EXPECT_EQ(circuit.pre_measure_count, 1);
  EXPECT_EQ(settings.shot_thread_count.load(), 5u);
  EXPECT_EQ(settings.GuideList(), std::vector<std::string>{"0101"});
  EXPECT_TRUE(UseDoublePrecision());
  EXPECT_EQ(output_file, "");
  is_double_precision = precision;
  settings.SetGuideList({});
  settings.sync_mode = true;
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
  using namespace gate_id;
  auto composite_with_measure = std::make_shared<Instruction>();
  composite_with_measure->gate_id = kComposite;
  auto inner = std::make_shared<Instruction>();
  inner->gate_id = kComposite;
  inner->nested = {Record(kMeasure, {0})};
  composite_with_measure->nested = {Record(kH, {0}), inner};

  const std::vector<Case> cases = {
      {{}, 0, false, false},
      {{Record(kH, {0}), Record(kCX, {0, 1}), Record(kMeasure, {0}), Record(kMeasure, {1})}, 2, true, true},
      {{Record(kH, {0}), Record(kMeasure, {1}), Record(kMeasure, {0})}, 1, true, false},
      {{Record(kMeasure, {0}), Record(kMeasure, {2})}, 0, true, false},
      {{Record(kH, {0}), Record(kBarrierAlt, {0}), Record(kMeasure, {0}), Record(kI, {1}), Record(kBarrierAlt, {0}),
        Record(kMeasure, {1})},
       2, true, true},
      {{Record(kMeasure, {0}), Record(kBarrier, {0}), Record(kMeasure, {1})}, 0, false, false},
      {{Record(kH, {0}), Record(kReset, {0}), Record(kMeasure, {0})}, 1, false, false},
      {{Record(kMeasure, {0}), Record(kH, {0})}, 0, false, false},
      {{Record(kH, {0}), composite_with_measure, Record(kMeasure, {0})}, 1, false, false},
      {{Record(kH, {0}), Record(kX, {1})}, 2, false, false},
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

TEST(RunPreparation, UnassignedParametersAreLookedForFromTheGivenPosition) {
  using namespace gate_id;
  auto parameterized = Record(kRX, {0});
  parameterized->param_names = {"theta"};
  QuantumCircuit circuit(2, 2);
  circuit.instructions = {Record(kH, {0}), parameterized, Record(kX, {1})};
  // (from, refused): a growing circuit's run checks what it gained since the last one.
  const std::vector<std::pair<uint64_t, bool>> cases = {{0, true}, {1, true}, {2, false}, {3, false}, {7, false}};
  for (const auto& c : cases) {
    bool refused = false;
    try {
      RequireAssignedParameters(circuit.instructions, c.first);
    } catch (const std::runtime_error& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("parameterized"), std::string::npos) << e.what();
    }
    EXPECT_EQ(refused, c.second) << "from " << c.first;
  }
  EXPECT_THROW(RequireAssignedParameters(circuit.instructions), std::runtime_error);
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
