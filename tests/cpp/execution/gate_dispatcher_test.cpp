// The gate-code dispatcher and the shot loop, driven against a recording engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_matrix_eigen.h"
#include "circuit/quantum_circuit.h"
#include "execution/engine_core.h"
#include "execution/gate_dispatcher.h"
#include "execution/measurement_store.h"
#include "execution/result.h"
#include "execution/run_context.h"
#include "execution/run_preparation.h"
#include "execution/shot_loop.h"
#include "record_builders.h"
#include "recording_engine.h"
#include "small_stack.h"

namespace {

using record_builders::Composite;
using record_builders::OnBit;

InstructionPtr OneQubit(int32_t id, uint64_t q, double m00 = 1.0) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = id;
  r->qubits = {q};
  r->matrix_double = ToGateMatrix(Eigen::MatrixXcd::Identity(2, 2) * m00);
  r->matrix_float = ToGateMatrix(AsEigen(r->matrix_double).cast<std::complex<float>>());
  return r;
}

InstructionPtr TwoQubit(int32_t id, uint64_t a, uint64_t b) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = id;
  r->qubits = {a, b};
  r->matrix_double = ToGateMatrix(Eigen::MatrixXcd::Identity(4, 4));
  r->matrix_float = ToGateMatrix(AsEigen(r->matrix_double).cast<std::complex<float>>());
  return r;
}

InstructionPtr Hadamard(uint64_t q) {
  auto r = OneQubit(gate_id::kH, q);
  Eigen::MatrixXcd h(2, 2);
  h << 1, 1, 1, -1;
  h /= std::sqrt(2.0);
  r->matrix_double = ToGateMatrix(h);
  r->matrix_float = ToGateMatrix(AsEigen(r->matrix_double).cast<std::complex<float>>());
  return r;
}

InstructionPtr Measure(uint64_t q, uint64_t c) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = gate_id::kMeasure;
  r->qubits = {q};
  r->clbits = {c};
  return r;
}

InstructionPtr Delay(uint64_t q, double nanoseconds) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = gate_id::kDelay;
  r->qubits = {q};
  r->params = {nanoseconds};
  return r;
}

// The entries of log that start with one of the prefixes, in order.
std::vector<std::string> Only(const std::vector<std::string>& log, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const auto& line : log) {
    for (const auto& prefix : prefixes) {
      if (line.rfind(prefix, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    circuit = std::make_shared<QuantumCircuit>(4, 6);
    auto engine = std::make_unique<RecordingEngine>(4, 6);
    rec = engine.get();
    core.engine = std::move(engine);
  }

  // Prepares the circuit as a run would and captures what the shots read.
  void Prepare(int64_t shots) {
    circuit->shots = shots;
    context.instructions = &circuit->instructions;
    context.num_qubits = 4;
    context.num_clbits = 6;
    context.options.shots = shots;
    context.bond_limit = 64;
    context.measurements = AnalyzeMeasurementLayout(circuit->instructions, 6, {});
    context.async_mode = true;
  }

  std::vector<std::string> LogWithout(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : rec->log) {
      if (line.rfind(prefix, 0) != 0) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<QuantumCircuit> circuit;
  EngineCore core;
  RecordingEngine* rec = nullptr;
  RunContext context;
};

TEST_F(DispatcherTest, ConsecutiveMeasurementsGoToTheEngineInOneCall) {
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(0, 0), Measure(1, 1), Measure(2, 2)};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"ONE_D 0 m00=1.000000", "KEEP_ORDER remap=[]", "TAKE_BACKUP",
                                                "MEASURE [0,1,2]->[0,1,2]"}));
}

// A limited walk (a circuit that grows while it runs) hands consecutive
// measurements to the engine in one call, as a whole walk does, so that both
// take their qubits in one order; the call ends at the walk's limit.
TEST_F(DispatcherTest, WithALimitMeasurementsGoInOneCallUpToTheLimit) {
  circuit->instructions = {Measure(1, 1), Measure(0, 0), Measure(2, 2)};
  Prepare(1);
  // As for a circuit that grows while it runs: no backup point is known
  // ahead, and the walk keeps the state before its first measurement.
  context.measurements = MeasurementLayout();
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 2);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"TAKE_BACKUP", "MEASURE [1,0]->[1,0]"}));
  // The next limited walk goes on from the state the last one left.
  rec->log.clear();
  ApplyCircuitOperations(core, context, circuit->instructions, 2, false, 3);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"MEASURE [2]->[2]"}));
}

TEST_F(DispatcherTest, AConditionedMeasurementEndsTheBatchAndIsTested) {
  // Bit 0 is measured as 0, so the measurement into bit 1 (condition bit 0 == 1) is skipped.
  rec->outcomes[0] = 0;
  circuit->instructions = {Measure(0, 0), OnBit(Measure(1, 1), 0, 1), Measure(2, 2)};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"KEEP_ORDER remap=[]", "TAKE_BACKUP", "MEASURE [0]->[0]",
                                                "MEASURE [2]->[2]"}));
  EXPECT_EQ(rec->GetClbitValue(1), 0);
}

TEST_F(DispatcherTest, BackupPointFollowsListPositionPastSkippedInstructions) {
  // Each case: the skipped conditioned x stands ahead of the first measurement.
  const std::vector<std::vector<InstructionPtr>> cases = {
      {OnBit(OneQubit(gate_id::kX, 1), 5, 1), OneQubit(gate_id::kH, 0), Measure(0, 0), Measure(1, 1)},
      {OneQubit(gate_id::kH, 0), OnBit(OneQubit(gate_id::kX, 1), 5, 1), Measure(0, 0), Measure(1, 1)},
  };
  for (const auto& list : cases) {
    rec->log.clear();
    rec->DiscardBackup();
    circuit->instructions.assign(list.begin(), list.end());
    Prepare(3);
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    const auto log = LogWithout("NONE");
    auto backup = std::find(log.begin(), log.end(), "TAKE_BACKUP");
    auto measure = std::find(log.begin(), log.end(), "MEASURE [0,1]->[0,1]");
    ASSERT_NE(backup, log.end());
    ASSERT_NE(measure, log.end());
    EXPECT_LT(backup, measure) << "the backup must be taken before the first measurement";
  }
}

TEST_F(DispatcherTest, LaterShotsResumeFromTheBackupAtTheFirstMeasurement) {
  auto store_result = std::make_shared<HalcyonForge::Result>();
  circuit->instructions = {OnBit(OneQubit(gate_id::kX, 1), 5, 1), OneQubit(gate_id::kH, 0), Measure(0, 0),
                           Measure(1, 1)};
  Prepare(3);
  MeasurementStore store;
  store.result = store_result.get();
  RunShots(core, context, store, 3);
  EXPECT_EQ(store_result->Results().size(), 3u);
  // The h runs once (shot 0); shots 1 and 2 restore the backup and only measure.
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "ONE_D 0 m00=1.000000"), 1);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "RESTORE_BACKUP"), 2);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "MEASURE [0,1]->[0,1]"), 3);
}

// The first measurement of an attached circuit lies inside its composite:
// the walk renames and keeps its backup there, after the composite's
// records ahead of it, and later shots go on from there, inside the
// composite, with the rest of it and what follows.
TEST_F(DispatcherTest, TheBackupPointLiesInsideTheCompositeThatMeasuresFirst) {
  auto inner = Composite({OneQubit(gate_id::kX, 1), Measure(0, 0), OneQubit(gate_id::kS, 2)});
  auto outer = Composite({OneQubit(gate_id::kT, 3), inner, Measure(2, 2)});
  circuit->instructions = {OneQubit(gate_id::kH, 0), outer, Measure(1, 1)};
  Prepare(3);
  ASSERT_EQ(context.measurements.first_measurement, (RecordPath{1, 1, 1}));
  context.final_layout = {1, 0, 2, 3};
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  RunShots(core, context, store, 3);
  std::vector<std::string> expected = {"ONE_D 0 m00=1.000000", "T 3", "X 1", "KEEP_ORDER remap=[1,0,2,3]",
                                       "TAKE_BACKUP"};
  const std::vector<std::string> rest = {"MEASURE [0]->[0]", "S 2", "MEASURE [2,1]->[2,1]"};
  expected.insert(expected.end(), rest.begin(), rest.end());
  for (int shot = 1; shot < 3; ++shot) {
    expected.push_back("RESTORE_BACKUP");
    expected.insert(expected.end(), rest.begin(), rest.end());
  }
  EXPECT_EQ(Only(rec->log, {"ONE_", "T ", "X ", "S ", "KEEP_ORDER", "TAKE_BACKUP", "RESTORE_BACKUP", "MEASURE"}),
            expected);
  EXPECT_EQ(result->Results().size(), 3u);
  // The composites' own records carry the times of the last shot.
  EXPECT_GT(inner->end_stamp, 0);
  EXPECT_LE(inner->start_stamp, inner->end_stamp);
  EXPECT_LE(inner->end_stamp, outer->end_stamp);
}

// Until a measurement runs every bit holds its start value, so a
// conditioned measurement whose condition fails on those values never runs:
// the first measurement, where the layout renames and the backup is kept,
// lies behind it. Bit 5 starts at 0 here, bit 4 at 1.
TEST_F(DispatcherTest, TheFirstMeasurementIsTheFirstWhoseConditionHoldsOnTheStartValues) {
  circuit->instructions = {OnBit(Measure(1, 0), 5, 1), OneQubit(gate_id::kX, 1), OnBit(Measure(1, 1), 4, 1),
                           Measure(2, 2)};
  circuit->clbit_slots.assign(6, 0);
  circuit->clbit_slots[4] = 1;
  Prepare(2);
  context.clbits_holding_one = circuit->ClbitsHoldingOne();
  context.measurements = AnalyzeMeasurementLayout(circuit->instructions, 6, context.clbits_holding_one);
  ASSERT_EQ(context.measurements.first_measurement, RecordPath{2});
  context.final_layout = {1, 0, 2, 3};
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  RunShots(core, context, store, 2);
  EXPECT_EQ(Only(rec->log, {"X ", "KEEP_ORDER", "TAKE_BACKUP", "RESTORE_BACKUP", "MEASURE"}),
            (std::vector<std::string>{"X 1", "KEEP_ORDER remap=[1,0,2,3]", "TAKE_BACKUP", "MEASURE [1,2]->[1,2]",
                                      "RESTORE_BACKUP", "MEASURE [1,2]->[1,2]"}));
}

// Consecutive measurements go to the engine in one call; the batch ends
// where the text qasm3() writes of the circuit ends it: at a gate, a reset,
// a barrier, or a condition that reads a bit measured since the last such
// read. A delay, a composite's bounds and a condition decided on the spot
// leave it open. Qubit 1 reads 0, the others 1.
TEST_F(DispatcherTest, AMeasurementBatchEndsWhereTheTextOfTheCircuitEndsIt) {
  struct Case {
    const char* name;
    std::vector<InstructionPtr> list;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"a delay between", {Measure(2, 2), Delay(1, 0.0), Measure(0, 0)}, {"MEASURE [2,0]->[2,0]"}},
      {"a condition on a bit no measurement wrote, failing",
       {Measure(2, 2), OnBit(OneQubit(gate_id::kX, 3), 5, 1), Measure(0, 0)}, {"MEASURE [2,0]->[2,0]"}},
      {"a condition on a bit no measurement wrote, holding",
       {Measure(2, 2), OnBit(OneQubit(gate_id::kX, 3), 5, 0), Measure(0, 0)},
       {"MEASURE [2]->[2]", "X 3", "MEASURE [0]->[0]"}},
      {"a measurement conditioned on such a bit, holding, joins",
       {Measure(2, 2), OnBit(Measure(0, 0), 5, 0), Measure(3, 3)}, {"MEASURE [2,0,3]->[2,0,3]"}},
      {"a condition that reads a bit of the batch is a read",
       {Measure(2, 2), OnBit(OneQubit(gate_id::kX, 3), 2, 0), Measure(0, 0)},
       {"MEASURE [2]->[2]", "MEASURE [0]->[0]"}},
      {"a condition on a bit read already, failing, leaves the batch open",
       {Measure(1, 1), OnBit(OneQubit(gate_id::kX, 3), 1, 1), Measure(2, 2), OnBit(OneQubit(gate_id::kX, 3), 1, 1),
        Measure(0, 0)},
       {"MEASURE [1]->[1]", "MEASURE [2,0]->[2,0]"}},
      {"a condition on a bit read already, holding, acts",
       {Measure(1, 1), OnBit(OneQubit(gate_id::kX, 3), 1, 1), Measure(2, 2), OnBit(OneQubit(gate_id::kX, 3), 1, 0),
        Measure(0, 0)},
       {"MEASURE [1]->[1]", "MEASURE [2]->[2]", "X 3", "MEASURE [0]->[0]"}},
      {"a bit measured again after its read is read again",
       {Measure(1, 1), OnBit(OneQubit(gate_id::kX, 3), 1, 1), Measure(2, 1), OnBit(OneQubit(gate_id::kX, 3), 1, 0),
        Measure(0, 0)},
       {"MEASURE [1]->[1]", "MEASURE [2]->[1]", "MEASURE [0]->[0]"}},
      {"the bounds of composites", {Measure(2, 2), Composite({Measure(0, 0), Composite({})}), Measure(1, 1)},
       {"MEASURE [2,0,1]->[2,0,1]"}},
      {"a composite decided on the spot", {Measure(2, 2), OnBit(Composite({Measure(0, 0)}), 4, 0), Measure(1, 1)},
       {"MEASURE [2,0,1]->[2,0,1]"}},
      {"a composite whose condition is a read", {Measure(2, 2), OnBit(Composite({Measure(0, 0)}), 2, 1), Measure(1, 1)},
       {"MEASURE [2]->[2]", "MEASURE [0,1]->[0,1]"}},
      {"a gate inside a composite", {Measure(2, 2), Composite({OneQubit(gate_id::kT, 3)}), Measure(1, 1)},
       {"MEASURE [2]->[2]", "T 3", "MEASURE [1]->[1]"}},
      {"a barrier", {Measure(2, 2), OneQubit(gate_id::kBarrier, 2), Measure(0, 0)},
       {"MEASURE [2]->[2]", "MEASURE [0]->[0]"}},
  };
  for (const Case& c : cases) {
    rec->log.clear();
    rec->DiscardBackup();
    rec->outcomes = {{1, 0}};
    for (uint64_t k = 0; k < 6; ++k) rec->SetClbit(k, 0);
    circuit->instructions.assign(c.list.begin(), c.list.end());
    Prepare(1);
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    EXPECT_EQ(Only(rec->log, {"MEASURE", "X ", "T "}), c.log) << c.name;
  }
}

// A register condition reads every bit of its register: one measured since
// the last read makes it a read.
TEST_F(DispatcherTest, ARegisterConditionOnAMeasuredBitIsARead) {
  auto reg = std::make_shared<ClassicalRegister>();
  reg->start = 1;
  reg->size = 3;
  for (const uint64_t measured : {0, 4, 2}) {
    auto gate = OneQubit(gate_id::kX, 3);
    gate->has_condition = true;
    gate->condition_kind = 0;
    gate->condition_register = reg;
    gate->condition_value = 7;
    rec->log.clear();
    circuit->instructions = {Measure(1, measured), gate, Measure(0, 0)};
    Prepare(1);
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    const bool read = measured == 2;
    EXPECT_EQ(Only(rec->log, {"MEASURE"}).size(), read ? 2u : 1u) << "bit " << measured;
  }
}

// A delay met while a batch is open waits after its measurements.
TEST_F(DispatcherTest, ADelayInABatchWaitsAfterItsMeasurements) {
  auto first = Measure(2, 2);
  auto delay = Delay(1, 2.0e6);
  auto second = Measure(0, 0);
  circuit->instructions = {first, delay, second};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(Only(rec->log, {"MEASURE"}), std::vector<std::string>{"MEASURE [2,0]->[2,0]"});
  EXPECT_GE(delay->start_stamp, second->end_stamp);
  EXPECT_GE(delay->end_stamp - delay->start_stamp, int64_t{2000000});
}

// The optimiser renumbers the top-level records ahead of the record that
// measures: where the first measurement lies beyond them (inside a
// composite), the walk renames by the renumbering as it leaves them and by
// the run's own layout at the first measurement.
TEST_F(DispatcherTest, ARenumberingEndsWhereItsRecordsEndAndTheLayoutRenamesAtTheFirstMeasurement) {
  circuit->instructions = {OneQubit(gate_id::kX, 0), Composite({OneQubit(gate_id::kT, 1), Measure(0, 0)})};
  for (const bool deeper : {true, false}) {
    rec->log.clear();
    rec->DiscardBackup();
    if (!deeper) circuit->instructions = {OneQubit(gate_id::kX, 0), Measure(0, 0)};
    Prepare(1);
    context.renumbering = {1, 0, 2, 3};
    context.renumbered_count = 1;
    // The run's own layout {0,1,3,2} composed with the renumbering.
    context.final_layout = {1, 0, 3, 2};
    rec->qubit_remap = context.final_layout;
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    const std::vector<std::string> expected =
        deeper ? std::vector<std::string>{"X 0", "KEEP_ORDER remap=[1,0,2,3]", "T 1", "KEEP_ORDER remap=[0,1,3,2]",
                                          "MEASURE [0]->[0]"}
               : std::vector<std::string>{"X 0", "KEEP_ORDER remap=[1,0,3,2]", "MEASURE [0]->[0]"};
    EXPECT_EQ(Only(rec->log, {"X ", "T ", "KEEP_ORDER", "MEASURE"}), expected);
  }
}

// One shot keeps the state before its first measurement too: the amplitudes
// of its bit string are read from it. A circuit that measures nothing keeps
// no second copy of its final state.
TEST_F(DispatcherTest, OneShotKeepsTheStateBeforeItsFirstMeasurementAndAppliesTheLayout) {
  circuit->instructions = {OneQubit(gate_id::kH, 0)};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "TAKE_BACKUP"), 0);
  rec->log.clear();
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(0, 0)};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "TAKE_BACKUP"), 1);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "KEEP_ORDER remap=[]"), 1);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "RESTORE_ORDER remap=[]"), 0);
}

// Qubits are moved back to their own positions before the first measurement
// only where something reads by position: the amplitude of every shot. A
// guide's characters find their qubits through the position maps.
TEST_F(DispatcherTest, OnlyAmplitudesRestoreTheOrderAtTheBackupPoint) {
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(0, 0)};
  for (int variant = 0; variant < 2; ++variant) {
    Prepare(2);
    rec->log.clear();
    rec->DiscardBackup();
    context.options.guide = variant == 0 ? std::vector<std::string>{"1"} : std::vector<std::string>{};
    context.engine_settings.guide_present = variant == 0;
    context.options.generate_amplitude = variant == 1;
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "RESTORE_ORDER remap=[]"), variant == 1 ? 1 : 0);
    EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "KEEP_ORDER remap=[]"), variant == 1 ? 0 : 1);
  }
}

TEST_F(DispatcherTest, MatrixOfTheEnginePrecisionIsHandedOver) {
  auto record = OneQubit(gate_id::kSX, 2, 0.5);
  circuit->instructions = {record, TwoQubit(gate_id::kCY, 0, 3)};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  auto single = std::make_unique<BasicRecordingEngine<float>>(4, 6);
  BasicRecordingEngine<float>* single_log = single.get();
  EngineCore single_core;
  single_core.engine = std::move(single);
  ApplyCircuitOperations(single_core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(LogWithout("KEEP_ORDER"), (std::vector<std::string>{"ONE_D 2 m00=0.500000", "TWO_D 1 0,3"}));
  EXPECT_EQ(single_log->log[0], "ONE_F 2 m00=0.500000");
  EXPECT_EQ(single_log->log[1], "TWO_F 1 0,3");
  // A record built by hand with one precision only still reaches an engine of the other.
  single_log->log.clear();
  record->matrix_float = GateMatrix<float>();
  ApplyCircuitOperations(single_core, context, circuit->instructions, 0, false, 1);
  EXPECT_EQ(single_log->log, (std::vector<std::string>{"ONE_F 2 m00=0.500000"}));
}

// A one-qubit record of x, i, id, t, s, tdg or sdg reaches the engine's own
// kernel of that gate; a record of any other id (ids no gate has included)
// reaches the engine through its 2x2 matrix.
TEST_F(DispatcherTest, OneQubitRecordsReachTheKernelOfTheirGate) {
  const std::map<int32_t, std::string> dedicated = {
      {gate_id::kX, "X 1"}, {gate_id::kI, "I 1"},     {gate_id::kId, "I 1"},    {gate_id::kT, "T 1"},
      {gate_id::kS, "S 1"}, {gate_id::kTdg, "TDG 1"}, {gate_id::kSdg, "SDG 1"},
  };
  const std::set<int32_t> walk_steps = {gate_id::kMeasure, gate_id::kBarrier, gate_id::kBarrierAlt,
                                        gate_id::kReset,   gate_id::kDelay,   gate_id::kComposite};
  for (int32_t id = -1; id <= 120; ++id) {
    if (walk_steps.count(id) != 0) continue;
    rec->log.clear();
    circuit->instructions = {OneQubit(id, 1, 0.5)};
    Prepare(1);
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    const auto found = dedicated.find(id);
    const std::string expected = found != dedicated.end() ? found->second : "ONE_D 1 m00=0.500000";
    EXPECT_EQ(LogWithout("KEEP_ORDER"), std::vector<std::string>{expected}) << "gate id " << id;
  }
}

// Records a run cannot apply are refused before the engine sees them, and
// the refusal names the gate.
TEST_F(DispatcherTest, RecordsWithoutAUsableShapeAreRefusedByName) {
  auto three_qubit = std::make_shared<Instruction>();
  three_qubit->gate_id = gate_id::kCCX;
  three_qubit->qubits = {0, 1, 2};
  auto no_matrix = OneQubit(gate_id::kRX, 0);
  no_matrix->matrix_double = GateMatrix<double>();
  no_matrix->matrix_float = GateMatrix<float>();
  auto wrong_shape = TwoQubit(gate_id::kCY, 0, 1);
  wrong_shape->matrix_double = ToGateMatrix(Eigen::MatrixXcd::Identity(2, 2));
  wrong_shape->matrix_float = ToGateMatrix(Eigen::MatrixXcf::Identity(2, 2));
  auto unknown = OneQubit(999, 0);
  unknown->matrix_double = GateMatrix<double>(3, 3);
  unknown->matrix_float = GateMatrix<float>(3, 3);
  const struct {
    InstructionPtr record;
    const char* message;
  } cases[] = {
      {three_qubit, "Instruction ccx acts on 3 qubits; only composite instructions may act on three or more."},
      {no_matrix, "Instruction rx has no valid gate matrix."},
      {wrong_shape, "Instruction cy has no valid gate matrix."},
      {unknown, "Instruction with unknown gate id 999 has no valid gate matrix."},
  };
  EngineCore single_core;
  single_core.engine = std::make_unique<BasicRecordingEngine<float>>(4, 6);
  for (const auto& c : cases) {
    for (EngineCore* engine_core : {&core, &single_core}) {
      SCOPED_TRACE(std::string(c.message) + (engine_core == &core ? " (double)" : " (single)"));
      circuit->instructions = {c.record};
      Prepare(1);
      try {
        ApplyCircuitOperations(*engine_core, context, circuit->instructions, 0, false, 0);
        ADD_FAILURE() << "no exception";
      } catch (const RunTimeError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST_F(DispatcherTest, CompositeRunsItsNestedListAsOneInstruction) {
  auto composite = std::make_shared<Instruction>();
  composite->gate_id = gate_id::kComposite;
  composite->nested = {OneQubit(gate_id::kX, 0), OneQubit(gate_id::kT, 1)};
  circuit->instructions = {composite, OneQubit(gate_id::kS, 2), OneQubit(gate_id::kTdg, 3)};
  Prepare(1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 2);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"X 0", "T 1", "S 2"}));
}

// Composites nested far deeper than a circuit may hold them run on the
// smallest stack, in order: each level's records before and after the
// composite inside it, the composite one record of its list for the limit
// of a walk, and a composite whose condition fails skipped whole.
TEST_F(DispatcherTest, CompositesNestedToAnyDepthRunInOrderOnTheSmallestStack) {
  constexpr int kDepth = 20000;
  InstructionList* into = &circuit->instructions;
  std::vector<Instruction*> composites;
  for (int k = 0; k < kDepth; ++k) {
    auto composite = std::make_shared<Instruction>();
    composite->gate_id = gate_id::kComposite;
    composite->qubits = {0, 1, 2};
    into->push_back(OneQubit(gate_id::kX, 0));
    into->push_back(composite);
    into->push_back(OneQubit(gate_id::kT, 1));
    composites.push_back(composite.get());
    into = &composite->nested;
  }
  into->push_back(OneQubit(gate_id::kS, 2));
  circuit->instructions.push_back(OneQubit(gate_id::kTdg, 3));
  Prepare(1);
  OnThreadWithStack(kSmallStack, [&] { ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 3); });
  std::vector<std::string> expected(kDepth, "X 0");
  expected.push_back("S 2");
  expected.insert(expected.end(), kDepth, "T 1");
  EXPECT_EQ(rec->log, expected);
  for (int k = 1; k < kDepth; ++k) {
    ASSERT_LE(composites[k - 1]->start_stamp, composites[k]->start_stamp);
    ASSERT_LE(composites[k]->start_stamp, composites[k]->end_stamp);
    ASSERT_LE(composites[k]->end_stamp, composites[k - 1]->end_stamp);
  }
  EXPECT_GT(composites.front()->start_stamp, 0);

  rec->log.clear();
  OnBit(*std::next(circuit->instructions.begin()), 5, 1);  // the outermost composite; bit 5 is 0
  OnThreadWithStack(kSmallStack, [&] { ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0); });
  EXPECT_EQ(LogWithout("KEEP_ORDER"), (std::vector<std::string>{"X 0", "T 1", "TDG 3"}));
}

// A first measurement far deeper than a circuit may nest composites is found,
// kept and resumed from on the smallest stack: the later shot walks only
// what follows it, level by level back out.
TEST_F(DispatcherTest, ShotsResumeAtAFirstMeasurementNestedToAnyDepthOnTheSmallestStack) {
  constexpr int kDepth = 20000;
  InstructionList* into = &circuit->instructions;
  for (int k = 0; k < kDepth; ++k) {
    auto composite = Composite({OneQubit(gate_id::kX, 0)});
    into->push_back(composite);
    into->push_back(OneQubit(gate_id::kT, 1));
    into = &composite->nested;
  }
  into->push_back(Measure(0, 0));
  into->push_back(OneQubit(gate_id::kS, 2));
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  OnThreadWithStack(kSmallStack, [&] {
    Prepare(2);
    ASSERT_EQ(context.measurements.first_measurement.size(), std::size_t{kDepth} + 1);
    RunShots(core, context, store, 2);
  });
  const auto restored = std::find(rec->log.begin(), rec->log.end(), "RESTORE_BACKUP");
  ASSERT_NE(restored, rec->log.end());
  EXPECT_EQ(std::count(rec->log.begin(), restored, "X 0"), kDepth);
  EXPECT_EQ(std::count(restored, rec->log.end(), "X 0"), 0);
  std::vector<std::string> later(restored + 1, rec->log.end());
  std::vector<std::string> expected = {"MEASURE [0]->[0]", "S 2"};
  expected.insert(expected.end(), kDepth, "T 1");
  EXPECT_EQ(Only(later, {"MEASURE", "S ", "T ", "X "}), expected);
}

TEST_F(DispatcherTest, RegisterConditionReadsItsBitsAsAnInteger) {
  auto reg = std::make_shared<ClassicalRegister>();
  reg->start = 3;
  reg->size = 2;
  auto gate = OneQubit(gate_id::kX, 0);
  gate->has_condition = true;
  gate->condition_kind = 0;
  gate->condition_register = reg;
  gate->condition_value = 2;  // bit 3 = 0, bit 4 = 1
  circuit->instructions = {gate};
  Prepare(1);
  rec->SetClbit(4, 1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  rec->SetClbit(3, 1);
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(LogWithout("KEEP_ORDER"), (std::vector<std::string>{"X 0"}));
}

// A register's value is the integer of all its bits: a set bit from 64 on
// makes it larger than any condition value, which has 64 bits.
TEST_F(DispatcherTest, RegisterConditionOnAWideRegisterReadsEveryBit) {
  struct Case {
    int32_t width;
    std::vector<int32_t> set;
    uint64_t value;
    bool holds;
  };
  const uint64_t all = ~uint64_t{0};
  std::vector<int32_t> low64;
  for (int32_t i = 0; i < 64; ++i) low64.push_back(i);
  std::vector<int32_t> low65 = low64;
  low65.push_back(64);
  const Case cases[] = {
      {64, {63}, uint64_t{1} << 63, true}, {64, low64, all, true},      {64, {}, 0, true},
      {65, {64}, 0, false},                {65, {}, 0, true},           {65, low64, all, true},
      {65, low65, all, false},             {65, {63, 64}, uint64_t{1} << 63, false},
      {130, {129}, 0, false},              {130, {64}, 0, false},        {130, {3}, 8, true},
      {130, {3, 100}, 8, false},
  };
  const uint64_t start = 5;
  for (const Case& c : cases) {
    auto engine = std::make_unique<RecordingEngine>(4, start + 130);
    rec = engine.get();
    core.engine = std::move(engine);
    auto reg = std::make_shared<ClassicalRegister>();
    reg->start = start;
    reg->size = c.width;
    auto gate = OneQubit(gate_id::kX, 0);
    gate->has_condition = true;
    gate->condition_kind = 0;
    gate->condition_register = reg;
    gate->condition_value = c.value;
    circuit->instructions = {gate};
    Prepare(1);
    for (int32_t bit : c.set) rec->SetClbit(start + uint64_t(bit), 1);
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    EXPECT_EQ(LogWithout("KEEP_ORDER"), c.holds ? std::vector<std::string>{"X 0"} : std::vector<std::string>{})
        << "width " << c.width << ", value " << c.value << ", " << c.set.size() << " bits set";
  }
}

// A reset renames by the pending layout as a measurement does, and keeps the
// qubits where they are, guided or not: the guide's characters find their
// qubits through the position maps.
TEST_F(DispatcherTest, ResetRenamesByTheLayoutAndKeepsTheOrder) {
  auto reset = std::make_shared<Instruction>();
  reset->gate_id = gate_id::kReset;
  reset->qubits = {2};
  circuit->instructions = {reset};
  for (int guided = 0; guided < 2; ++guided) {
    Prepare(1);
    rec->log.clear();
    rec->qubit_remap = {1, 0, 2, 3};
    context.measurements = MeasurementLayout();
    context.options.guide = guided ? std::vector<std::string>{"0"} : std::vector<std::string>{};
    ApplyCircuitOperations(core, context, circuit->instructions, 0, true, 0);
    EXPECT_EQ(rec->log, (std::vector<std::string>{"KEEP_ORDER remap=[1,0,2,3]", "RESET 2"}));
  }
}

TEST_F(DispatcherTest, FailuresAreReportedWithTheirMessages) {
  auto delay = std::make_shared<Instruction>();
  delay->gate_id = gate_id::kDelay;
  delay->qubits = {0};
  circuit->instructions = {delay};
  Prepare(1);
  EXPECT_THROW(ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0), std::out_of_range);

  circuit->instructions = {Measure(0, 0)};
  Prepare(1);
  rec->fail_measure = true;
  try {
    ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
    FAIL() << "no exception";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Exception in Measurequbits\n");
  }

  // An out-of-range qubit never reaches the engine.
  circuit->instructions = {OneQubit(gate_id::kSX, 7)};
  Prepare(1);
  EXPECT_THROW(ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0), RunTimeError);
}

// What the run's check throws inside a measurement or a reset (where the
// engine looks at it between the steps of its sweeps) ends the run as it is,
// as Ctrl-C, not as a failed measurement or reset.
TEST_F(DispatcherTest, AnInterruptionInsideAMeasurementOrResetEndsTheRunAsItIs) {
  struct Stopped : std::exception {};
  auto reset = std::make_shared<Instruction>();
  reset->gate_id = gate_id::kReset;
  reset->qubits = {1};
  for (const InstructionList& list : {InstructionList{Measure(0, 0)}, InstructionList{reset}}) {
    circuit->instructions = list;
    Prepare(1);
    rec->check_in_measure = true;
    // The walk looks at the check before the instruction; the engine inside it.
    int calls = 0;
    context.interruption_check = [&calls] {
      if (++calls == 2) throw Stopped();
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_THROW(ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0), Stopped);
    EXPECT_EQ(calls, 2);
  }
}

TEST_F(DispatcherTest, PeakMemoryIsTheLargestStateSeen) {
  circuit->instructions = {OneQubit(gate_id::kX, 0), OneQubit(gate_id::kX, 1)};
  Prepare(1);
  rec->state_size = 500;
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 1);
  rec->state_size = 200;
  ApplyCircuitOperations(core, context, circuit->instructions, 0, false, 0);
  EXPECT_EQ(core.peak_memory, 500u);
}

TEST_F(DispatcherTest, FinalLayoutIsAppliedOncePerShotBeforeTheFirstMeasurement) {
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(0, 0), Measure(1, 1)};
  Prepare(2);
  context.final_layout = {1, 0, 2, 3};
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  RunShots(core, context, store, 2);
  // Shot 0 applies it at the backup point; shot 1 resumes from the backup that already holds it.
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "KEEP_ORDER remap=[1,0,2,3]"), 1);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "RELABEL [1,0,2,3]"), 0);

  // Measuring first: the first shot renames ahead of its first measurement
  // too, so the gate after it acts on the renamed qubit, and keeps the
  // renamed state there; the later shots resume from it.
  rec->log.clear();
  rec->DiscardBackup();
  core.state_prepared = false;
  circuit->instructions = {Measure(0, 0), OneQubit(gate_id::kH, 0)};
  Prepare(3);
  context.final_layout = {1, 0, 2, 3};
  RunShots(core, context, store, 3);
  std::vector<std::string> order;
  for (const std::string& entry : rec->log) {
    if (entry.rfind("KEEP_ORDER", 0) == 0 || entry.rfind("RELABEL", 0) == 0 || entry.rfind("MEASURE", 0) == 0 ||
        entry.rfind("ONE_", 0) == 0) {
      order.push_back(entry);
    }
  }
  std::vector<std::string> expected = {"KEEP_ORDER remap=[1,0,2,3]"};
  for (int k = 0; k < 3; ++k) expected.insert(expected.end(), {"MEASURE [0]->[0]", "ONE_D 0 m00=1.000000"});
  EXPECT_EQ(order, expected);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "RESTORE_BACKUP"), 2);
}

TEST_F(DispatcherTest, EveryShotWithoutABackupRenamesBeforeItsMeasurements) {
  // The backup could not be kept: every shot walks the whole circuit again,
  // and each must rename the qubits where the first shot did, ahead of its
  // measurements, not after them.
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(0, 0)};
  Prepare(3);
  context.final_layout = {1, 0, 2, 3};
  rec->refuse_backup = true;
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  RunShots(core, context, store, 3);
  std::vector<std::string> order;
  for (const std::string& entry : rec->log) {
    if (entry.rfind("KEEP_ORDER", 0) == 0 || entry.rfind("RELABEL", 0) == 0 || entry.rfind("MEASURE", 0) == 0) {
      order.push_back(entry);
    }
  }
  const std::vector<std::string> shot = {"KEEP_ORDER remap=[1,0,2,3]", "MEASURE [0]->[0]"};
  std::vector<std::string> expected;
  for (int k = 0; k < 3; ++k) expected.insert(expected.end(), shot.begin(), shot.end());
  EXPECT_EQ(order, expected);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "TAKE_BACKUP"), 1);
}

TEST_F(DispatcherTest, ACircuitWithoutMeasurementsIsWalkedOnce) {
  circuit->instructions = {OneQubit(gate_id::kX, 0)};
  Prepare(4);
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  RunShots(core, context, store, 4);
  EXPECT_EQ(std::count(rec->log.begin(), rec->log.end(), "X 0"), 1);
  EXPECT_EQ(result->Results().size(), 4u);
}

TEST_F(DispatcherTest, AShotFailureReachesTheCallerWithTheShotsStoredSoFar) {
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(0, 0)};
  Prepare(1);
  rec->fail_measure = true;
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  EXPECT_THROW(RunShots(core, context, store, 5), RunTimeError);
  EXPECT_TRUE(result->Results().empty());
}

TEST_F(DispatcherTest, AFailingShotThreadFailsTheRun) {
  // Shot 0 runs here; the shot thread's engine is made for fewer classical
  // bits than the tail measures into, so its shots fail.
  circuit->instructions = {OneQubit(gate_id::kH, 0), Measure(2, 2)};
  Prepare(150);
  context.parallel_shots = true;
  context.shot_thread_count = 2;
  context.num_clbits = 1;
  ASSERT_TRUE(context.measurements.measurement_tail_only);
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  try {
    RunShots(core, context, store, 150);
    FAIL() << "no exception";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Exception in Measurequbits\n");
  }
  EXPECT_EQ(result->Results().size(), 1u);
}

// Shot threads also run circuits that go on after their first measurement.
// A shot that fails there ends the run as it would on the caller's thread:
// the shots before it are stored, in order, and its exception reaches the
// caller; no shot after it is stored, though another thread ran it.
TEST_F(DispatcherTest, AFailingShotOnAShotThreadStoresTheShotsBeforeIt) {
  // A real engine with two classical bits: the conditioned measurement into
  // bit 2 fails in every shot whose first measurement reads 1, which the
  // guide forces in shot 150 alone.
  EngineSettings settings;
  settings.guide_present = true;
  settings.thread_count = 2;
  core.engine = CreateCpuCoreEngine(true, 4, 2, settings);
  rec = nullptr;
  circuit = std::make_shared<QuantumCircuit>(4, 2);
  circuit->instructions = {Hadamard(0), Measure(0, 0), Hadamard(2), OnBit(Measure(1, 2), 0, 1), Measure(1, 1)};
  const uint64_t shots = 300;
  Prepare(static_cast<int64_t>(shots));
  ASSERT_FALSE(context.measurements.measurement_tail_only);
  context.num_clbits = 2;
  context.parallel_shots = true;
  context.shot_thread_count = 2;
  context.thread_count = 2;
  context.engine_settings = settings;
  context.options.guide.assign(shots, "0000");
  context.options.guide[150] = "0001";
  auto result = std::make_shared<HalcyonForge::Result>();
  MeasurementStore store;
  store.result = result.get();
  try {
    RunShots(core, context, store, shots);
    FAIL() << "no exception";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Exception in Measurequbits\n");
  }
  EXPECT_EQ(result->Results(), std::vector<std::string>(150, "00"));
}

}  // namespace
