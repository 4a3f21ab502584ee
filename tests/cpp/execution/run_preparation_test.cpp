// Run preparation, final layouts, measurement lines and option helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit_queries.h"
#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "execution/measurement_store.h"
#include "execution/run_context.h"
#include "execution/run_options.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"
#include "record_builders.h"

namespace {

using record_builders::Composite;
using record_builders::OnBit;
using record_builders::OnRegister;

// A measurement writes the classical bit with the number of its first qubit, so Record(kMeasure,
// {1}) writes bit 1. It therefore needs at least one qubit.
InstructionPtr Record(int32_t id, std::vector<uint64_t> qubits) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = id;
  r->qubits = std::move(qubits);
  // Reads r->qubits because the parameter was moved from on the line before.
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
  // Performance 11 takes the given threshold as the limit, where the other modes derive theirs.
  EXPECT_EQ(context.bond_limit, 7u);
  EXPECT_TRUE(context.async_mode);
  EXPECT_TRUE(context.options.is_double_precision);
  // Record 0 is the H gate, so the path to the first measurement is the single index 1.
  EXPECT_EQ(context.measurements.first_measurement, RecordPath{1});
  EXPECT_TRUE(context.measurements.measures);
  EXPECT_TRUE(context.measurements.measurement_tail_only);
  EXPECT_TRUE(context.parallel_shots);
  // 16 processors less two would allow 14 shot threads; max_threads = 5 is the smaller and
  // decides.
  EXPECT_EQ(context.shot_thread_count, 5u);
  EXPECT_EQ(context.engine_settings.thread_count, 3u);
  EXPECT_TRUE(context.engine_settings.guide_present);
  EXPECT_FALSE(context.engine_settings.sync_mode);
  // Making the context writes nothing.
  EXPECT_EQ(circuit.shots, 1);
  // 64 is the threshold the circuit was built with; the option's 7 must not reach it before
  // publishing.
  EXPECT_EQ(circuit.threshold, 64u);

  RunSettings& settings = GetRunSettings();
  // Publishing overwrites the process-wide precision flag, so its value is kept here and put back
  // at the end for the tests that follow.
  const unsigned char precision = is_double_precision.load();
  // Starts non-empty so that the later check for "" shows that publishing assigned it; the options
  // name no file.
  std::string output_file = "before";
  PublishRunSettings(circuit, context, settings, output_file);
  EXPECT_EQ(circuit.shots, 20);
  EXPECT_EQ(circuit.threshold, 7u);
  EXPECT_EQ(circuit.mode, 11u);
  EXPECT_EQ(circuit.async_run, 1);
  EXPECT_EQ(circuit.global_phase, 0.25);
  EXPECT_TRUE(circuit.qubit_order.layout.empty());  // the option gave none
  EXPECT_EQ(settings.shot_thread_count.load(), 5u);
  EXPECT_EQ(settings.GuideList(), std::vector<std::string>{"0101"});
  EXPECT_TRUE(UseDoublePrecision());
  EXPECT_EQ(output_file, "");
  // The settings outlive this test. EXPECT failures do not return early, so these lines still run
  // after one; an ASSERT placed above them could skip them.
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
  // Several rows sit on both sides of a step: mode 5 goes from 16 to 32 between 16 and 17 qubits,
  // mode 1 from 256 to 512 between 49 and 50. Mode 3 falls from 256 at 16 qubits to 28 at 17,
  // where the exact range ends. Keep such pairs together when changing a bound.
  const Case cases[] = {
      {3, 40, 80},   {3, 64, 256},  {3, 65, 512},  {3, 17, 28},   {3, 45, 132}, {3, 48, 120},
      {0, 8, 8},     {0, 16, 24},   {5, 16, 16},   {5, 17, 32},   {1, 49, 256}, {1, 50, 512},
      {4, 3, 4294967295ULL},        {11, 5, 1},    {8, 2, 512},   {2, 100, 512},
      // AUTOMATIC keeps small circuits exact: at least 2^floor(n/2) up to 16 qubits.
      {3, 8, 16},    {3, 12, 64},   {3, 13, 64},   {3, 16, 256},  {3, 2, 8},
  };
  for (const auto& c : cases) {
    // The last argument is the custom threshold, which the mode 11 row expects back as its limit
    // of 1.
    EXPECT_EQ(BondLimitForMode(c.mode, c.qubits, 1), c.limit) << "mode " << c.mode << " qubits " << c.qubits;
  }
  QuantumCircuit circuit(40, 0);
  // Mode 11 must store 77 as given, whatever the 40 qubits would suggest.
  SetModeThreshold(circuit, 11, 77);
  EXPECT_EQ(circuit.threshold, 77u);
  EXPECT_EQ(circuit.mode, 11u);
}

// Where the first measurement or reset that runs lies (a path into the
// nested lists), and what follows it, on three classical bits of which bit
// 1 starts at 1: until a measurement runs, every condition reads the bits'
// start values.
TEST(RunPreparation, MeasurementAnalysis) {
  // When nothing measures, `first` is the length of the outer list, one past its last record, and
  // the three flags are false. `ascending` asks for each measured qubit to be one above the last:
  // 0 then 1 passes, 0 then 2 does not, and a single measurement passes on any qubit.
  struct Case {
    const char* name;
    std::vector<InstructionPtr> list;
    RecordPath first;
    bool measures;
    bool tail;
    bool ascending;
  };
  using namespace gate_id;
  // Holds indices of bits that start at 1, not bit values. Bits 0..1 therefore read 0 + 2 = 2,
  // which is why the register condition on value 1 fails and the one on value 2 holds.
  const std::vector<uint64_t> holding_one = {1};
  // A path has one index per nesting level: {1, 1, 1} is record 1 of the outer list, record 1
  // inside it, and record 1 inside that.
  const std::vector<Case> cases = {
      {"empty", {}, {0}, false, false, false},
      {"measured at the end",
       {Record(kH, {0}), Record(kCX, {0, 1}), Record(kMeasure, {0}), Record(kMeasure, {1})}, {2}, true, true, true},
      {"descending", {Record(kH, {0}), Record(kMeasure, {1}), Record(kMeasure, {0})}, {1}, true, true, false},
      {"apart", {Record(kMeasure, {0}), Record(kMeasure, {2})}, {0}, true, true, false},
      {"identities and barriers between",
       {Record(kH, {0}), Record(kBarrierAlt, {0}), Record(kMeasure, {0}), Record(kI, {1}), Record(kBarrierAlt, {0}),
        Record(kMeasure, {1})},
       {2}, true, true, true},
      {"a barrier call between", {Record(kMeasure, {0}), Record(kBarrier, {0}), Record(kMeasure, {1})}, {0}, true,
       false, false},
      {"a reset first", {Record(kH, {0}), Record(kReset, {0}), Record(kMeasure, {0})}, {1}, true, false, false},
      {"a gate after", {Record(kMeasure, {0}), Record(kH, {0})}, {0}, true, false, false},
      {"nothing measures", {Record(kH, {0}), Record(kX, {1})}, {2}, false, false, false},
      {"inside nested composites",
       {Record(kH, {0}), Composite({Record(kH, {0}), Composite({Record(kX, {1}), Record(kMeasure, {0})})}),
        Record(kMeasure, {1})},
       {1, 1, 1}, true, true, true},
      {"inside a composite, a gate after it",
       {Composite({Record(kH, {0}), Record(kMeasure, {0})}), Record(kH, {1}), Record(kMeasure, {1})}, {0, 1}, true,
       false, false},
      {"a composite that measures nothing walked past",
       {Composite({Record(kH, {0})}), Composite({}), Record(kMeasure, {2})}, {2}, true, true, true},
      {"a conditioned measurement that never runs (bit 0 starts at 0)",
       {OnBit(Record(kMeasure, {1}), 0, 1), Record(kX, {1}), Record(kMeasure, {1})}, {2}, true, true, true},
      {"a conditioned measurement that runs (bit 1 starts at 1)",
       {Record(kH, {0}), OnBit(Record(kMeasure, {0}), 1, 1), Record(kMeasure, {1})}, {1}, true, true, true},
      {"a conditioned reset that runs", {OnBit(Record(kReset, {0}), 0, 0), Record(kMeasure, {0})}, {0}, true, false,
       false},
      {"every measurement conditioned to fail", {Record(kH, {0}), OnBit(Record(kMeasure, {0}), 1, 0)}, {2}, false,
       false, false},
      {"a composite skipped by its condition, the one after it taken",
       {OnBit(Composite({Record(kMeasure, {0})}), 0, 1), OnBit(Composite({Record(kH, {2}), Record(kMeasure, {2})}), 0, 0)},
       {1, 1}, true, true, true},
      {"a measurement conditioned to fail inside a composite that runs",
       {Composite({OnBit(Record(kMeasure, {0}), 1, 0), Composite({Record(kMeasure, {1})})})}, {0, 1, 0}, true, true,
       true},
      {"a register condition on bits 0..1 (value 2) holds",
       {OnRegister(Record(kMeasure, {0}), 0, 2, 1), OnRegister(Record(kMeasure, {1}), 0, 2, 2)}, {1}, true, true,
       true},
      {"a condition that cannot be read ends the search as it ends the run",
       {Record(kH, {0}), OnBit(Record(kMeasure, {0}), 7, 1), Record(kMeasure, {1})}, {1}, true, true, true},
      {"a composite whose register lies outside the bits",
       {OnRegister(Composite({Record(kH, {0})}), 2, 4, 0), Record(kMeasure, {1})}, {0}, true, false, false},
      {"a conditioned composite after the first measurement",
       {Record(kMeasure, {0}), OnBit(Composite({Record(kMeasure, {1})}), 0, 0)}, {0}, true, false, false},
  };
  for (const auto& c : cases) {
    InstructionList list(c.list.begin(), c.list.end());
    const MeasurementLayout layout = AnalyzeMeasurementLayout(list, 3, holding_one);
    EXPECT_EQ(layout.first_measurement, c.first) << c.name;
    // The standalone search must agree with the full analysis on every row, conditions and nesting
    // included.
    EXPECT_EQ(FirstMeasurement(list, 3, holding_one), c.first) << c.name;
    EXPECT_EQ(layout.measures, c.measures) << c.name;
    EXPECT_EQ(layout.measurement_tail_only, c.tail) << c.name;
    EXPECT_EQ(layout.ascending_measurements, c.ascending) << c.name;
  }
}

// What a shot thread walks from the state before the first measurement: the
// rest of each list on the way to it, innermost first, composites kept
// whole; only the measurements, composites walked into, for a tail of
// measurements alone.
TEST(RunPreparation, RecordsFromTheFirstMeasurement) {
  using namespace gate_id;
  // The records are held in variables so that the checks below compare pointers: the collected
  // list must hold these very objects, not equal copies.
  auto measure0 = Record(kMeasure, {0});
  auto inner_gate = Record(kX, {1});
  auto inner = Composite({Record(kH, {0}), measure0, inner_gate});
  auto after = Composite({Record(kMeasure, {2})});
  auto last = Record(kMeasure, {1});
  InstructionList list = {Record(kH, {0}), Composite({Record(kH, {1}), inner, Record(kY, {2})}), after, last};
  const MeasurementLayout layout = AnalyzeMeasurementLayout(list, 3, {});
  // An ASSERT, because the collection below follows this path: into the outer composite, into
  // `inner`, then past its H to measure0.
  ASSERT_EQ(layout.first_measurement, (RecordPath{1, 1, 1}));
  InstructionList rest;
  CollectRecordsFromFirstMeasurement(list, layout, false, rest);
  // Two records come from `inner` (the measurement and X), one from the list around it (Y), and
  // two from the outer list. The three H gates before the measurement are left out.
  ASSERT_EQ(rest.size(), 5u);
  auto at = rest.begin();
  EXPECT_EQ(*at++, measure0);
  EXPECT_EQ(*at++, inner_gate);
  EXPECT_EQ((*at++)->gate_id, kY);
  EXPECT_EQ(*at++, after);
  EXPECT_EQ(*at++, last);
  rest.clear();
  // With the flag set, X and Y drop out and `after` is opened, leaving measure0, the measurement
  // of qubit 2 and `last`.
  CollectRecordsFromFirstMeasurement(list, layout, true, rest);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest.front(), measure0);
  EXPECT_EQ((*std::next(rest.begin()))->qubits, std::vector<uint64_t>{2});
  EXPECT_EQ(rest.back(), last);
}

TEST(RunPreparation, UnassignedParametersAreLookedForFromTheGivenPosition) {
  using namespace gate_id;
  // A parameter name still on the record is what marks it as unassigned; it sits at index 1, so
  // searches from 0 and 1 meet it and one from 2 does not.
  auto parameterized = Record(kRX, {0});
  parameterized->param_names = {"theta"};
  QuantumCircuit circuit(2, 2);
  circuit.instructions = {Record(kH, {0}), parameterized, Record(kX, {1})};
  // (from, refused): a growing circuit's run checks what it gained since the last one.
  const std::vector<std::pair<uint64_t, bool>> cases = {{0, true}, {1, true}, {2, false}, {3, false}, {7, false}};
  // Position 3 equals the list's length and 7 lies beyond it; both must find nothing rather than
  // fail.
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
  // Without a position the search must still reach record 1.
  EXPECT_THROW(RequireAssignedParameters(circuit.instructions), std::runtime_error);
}

// The refusals are, in order, a layout that is too short, a repeated index, an index equal to the
// qubit count, and one that is too long.
TEST(RunPreparation, FinalLayoutMustBeAPermutation) {
  EXPECT_TRUE(IsValidFinalLayout({2, 0, 1}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 1}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 0, 1}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 1, 3}, 3));
  EXPECT_FALSE(IsValidFinalLayout({0, 1, 2, 3}, 3));
}

// With {2, 0, 1}, 'a' moves to place 2, 'b' to place 0 and 'c' to place 1, giving "bca".
TEST(MeasurementStore, FinalLayoutReordersBitStrings) {
  std::string bits = "abc";
  ApplyFinalLayout({2, 0, 1}, bits);
  EXPECT_EQ(bits, "bca");
  bits = "ab";
  // Entry 5 points outside the string and is passed over. 'b' still goes to place 0, and place 1
  // keeps its old 'b', hence "bb".
  ApplyFinalLayout({5, 0}, bits);
  EXPECT_EQ(bits, "bb");
  bits = "01";
  ApplyFinalLayout({1, 0}, bits);
  EXPECT_EQ(bits, "10");
  bits = "011";
  // The layout is shorter than the string. Swapping the two leftmost characters would give "101",
  // but the string must come out as "011".
  ApplyFinalLayout({1, 0}, bits);
  EXPECT_EQ(bits, "011");
  ApplyFinalLayout({}, bits);
  EXPECT_EQ(bits, "011");
}

// Amplitudes print with eight decimals, real part first. The exponent has at least two digits and
// grows to three for 2.5e-120; with the last argument false the amplitude is left out and only the
// bits remain.
TEST(MeasurementStore, LineFormat) {
  EXPECT_EQ(FormatMeasurementLine("0110", {1 / std::sqrt(2.0), 0.0}, true), "0110 7.07106781e-01 0.00000000e+00");
  EXPECT_EQ(FormatMeasurementLine("1", {-0.5, 2.5e-120}, true), "1 -5.00000000e-01 2.50000000e-120");
  EXPECT_EQ(FormatMeasurementLine("0110", {0.3, 0.1}, false), "0110");
}

// The lookup is case sensitive: "Automatic" gives -1, so user input has to pass through
// UpperCaseAscii first.
TEST(RunOptions, ModeNamesAndMessages) {
  EXPECT_EQ(FindRunMode(UpperCaseAscii("fixed_512")), 8);
  EXPECT_EQ(FindRunMode(UpperCaseAscii("highestaccuracy")), 2);
  EXPECT_EQ(FindRunMode("Automatic"), -1);
  // The expected values fit processors less two, held between 1 and 10: 16 gives 10 rather than
  // 14, 4 gives 2, and 0 gives 1 instead of wrapping below zero.
  EXPECT_EQ(MaxThreadsMessageBound(16), 10);
  EXPECT_EQ(MaxThreadsMessageBound(12), 10);
  EXPECT_EQ(MaxThreadsMessageBound(4), 2);
  EXPECT_EQ(MaxThreadsMessageBound(3), 1);
  EXPECT_EQ(MaxThreadsMessageBound(0), 1);
  // Compared as a whole string, so a change of wording, quotes or the 0 to 10 range has to be made
  // here too.
  EXPECT_EQ(PositionalPerformanceMessage(),
            "Invalid input for \"Performance\". Try with an integer value between 0 and 10.");
}

}  // namespace
