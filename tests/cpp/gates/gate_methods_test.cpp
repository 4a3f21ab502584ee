// Records and gate objects of the gate methods: a small mixed circuit, refused
// calls that leave the circuit unchanged, measure_all's register, Pauli
// strings and delays.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "gates/gate_methods.h"
#include "precision_scope.h"

// Any one allocation can be made to fail (refused_allocations.h).
#define HFL_DEFINE_REFUSING_MALLOC
#include "refused_allocations.h"

namespace {

// The mutex of the stand-in engine cores below, which are no cores: the
// hooks only receive the reference.
ReleasingMutex& StandInCoreMutex(EngineCore&) {
  static ReleasingMutex mutex("The stand-in core is already in use by this thread.");
  return mutex;
}

// Copies the record pointers into a vector so that tests can index them. The circuit still owns
// the records, and ones appended later are not in the copy.
std::vector<const Instruction*> Records(const QuantumCircuit& qc) {
  std::vector<const Instruction*> out;
  for (const auto& r : qc.instructions) out.push_back(r.get());
  return out;
}

TEST(GateMethods, BellExampleRecordsHadamardCxAndTwoMeasurements) {
  auto qc = std::make_shared<QuantumCircuit>(2, 2);
  gates::h(*qc, 0);
  gates::cx(*qc, 0, 1);
  // Without a second argument measure_all works in place and hands back the same circuit, not a
  // copy.
  std::shared_ptr<QuantumCircuit> result = gates::measure_all(*qc);
  EXPECT_EQ(result, qc);
  EXPECT_EQ(qc->classical_registers.size(), 1u);  // enough bits already
  EXPECT_EQ(qc->num_clbits, 2u);
  const auto r = Records(*qc);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]->gate_id, gate_id::kH);
  EXPECT_EQ(r[0]->qubits, std::vector<uint64_t>{0});
  EXPECT_EQ(r[1]->gate_id, gate_id::kCX);
  EXPECT_EQ(r[1]->qubits, (std::vector<uint64_t>{0, 1}));
  // The measurements follow the two gates, at positions 2 and 3, and qubit k goes to bit k. They
  // carry neither a matrix nor parameters.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(r[2 + k]->gate_id, gate_id::kMeasure);
    EXPECT_EQ(r[2 + k]->qubits, std::vector<uint64_t>{static_cast<uint64_t>(k)});
    EXPECT_EQ(r[2 + k]->clbits, std::vector<uint64_t>{static_cast<uint64_t>(k)});
    EXPECT_EQ(r[2 + k]->matrix_double.size(), 0);
    EXPECT_TRUE(r[2 + k]->params.empty());
  }
  EXPECT_EQ(qc->qubit_used, (std::vector<int64_t>{1, 1}));
}

// In several of these lists a valid index comes before the bad one, as in {0, 5}. The whole list
// has to be checked before the first append, or the record for qubit 0 would be left behind.
TEST(GateMethods, RefusedListAndRegisterCallsAppendNothing) {
  auto qc = std::make_shared<QuantumCircuit>(2, 2);
  QuantumRegister beyond(3, "beyond");
  beyond.start = 1;  // qubits 1, 2, 3 of a two-qubit circuit
  EXPECT_THROW(gates::h(*qc, std::vector<int64_t>{0, 5}), RunTimeError);
  EXPECT_THROW(gates::x(*qc, std::vector<int64_t>{0, -1}), RunTimeError);
  EXPECT_THROW(gates::rx(*qc, 0.5, beyond), RunTimeError);
  EXPECT_THROW(gates::delay(*qc, 5, std::vector<int64_t>{0, 9}, "ns"), RunTimeError);
  // The qubits are fine here; bit 7 of a two-bit circuit is what gets the call refused.
  EXPECT_THROW(gates::measure(*qc, std::vector<int64_t>{0, 1}, std::vector<int64_t>{0, 7}), RunTimeError);
  EXPECT_THROW(gates::measure(*qc, std::vector<int64_t>{1, 4}), RunTimeError);
  EXPECT_THROW(gates::reset(*qc, std::vector<int64_t>{0, 7, 1}), RunTimeError);
  EXPECT_THROW(gates::reset(*qc, 7), RunTimeError);
  EXPECT_THROW(gates::barrier(*qc, std::vector<int64_t>{0, 7, 1}), RunTimeError);
  EXPECT_THROW(gates::barrier(*qc, std::vector<int64_t>{-1, 0}), RunTimeError);
  EXPECT_THROW(gates::barrier(*qc, beyond), RunTimeError);
  EXPECT_THROW(gates::cx(*qc, 1, 1), RunTimeError);
  // Checked once after all the refused calls, so a record left by any of them shows up here.
  EXPECT_TRUE(qc->instructions.empty());
  EXPECT_EQ(qc->qubit_used, (std::vector<int64_t>{0, 0}));
}

TEST(GateMethods, GateObjectsOfEmptyCallsFollowTheirFamily) {
  auto qc = std::make_shared<QuantumCircuit>(2, 0);
  // An empty list appends nothing in either family, but the returned objects differ. h gives a
  // blank gate that drops even the label "L", while x keeps the label, counts one qubit and points
  // to the circuit.
  auto h = gates::h(*qc, std::vector<int64_t>{}, "L");
  EXPECT_EQ(h->name, "");
  EXPECT_EQ(h->num_qubits, 0);
  EXPECT_EQ(h->circuit, nullptr);
  auto x = gates::x(*qc, std::vector<int64_t>{}, "L");
  EXPECT_EQ(x->name, "L");
  EXPECT_EQ(x->num_qubits, 1);
  EXPECT_EQ(x->circuit, qc);
  auto p = gates::p(*qc, 0.5, std::vector<int64_t>{});
  // The angle is kept as text in the gate object although no record was made.
  EXPECT_EQ(p->param_names, std::vector<std::string>{"0.5"});
  EXPECT_TRUE(qc->instructions.empty());
}

TEST(GateMethods, SinglePrecisionRecordsKeepAnExactDoubleMatrix) {
  // Appended while single precision is selected, the record still holds the
  // double matrix computed in double: a later double run is exact.
  PrecisionScope precision(0);
  auto qc = std::make_shared<QuantumCircuit>(1, 0);
  gates::h(*qc, 0);
  gates::rx(*qc, 0.3, 0);
  const Instruction& h = *qc->instructions.front();
  // The literals are compared exactly: a double entry widened from float would be about 0.70710677
  // and fail.
  EXPECT_EQ(h.matrix_double(0, 0).real(), 0.7071067811865476);
  EXPECT_EQ(h.matrix_float(0, 0).real(), 0.70710677f);
  const Instruction& rx = *qc->instructions.back();
  // rx takes the cosine of half the angle, 0.3 / 2 = 0.15.
  EXPECT_NEAR(rx.matrix_double(0, 0).real(), std::cos(0.15), 1e-16);
  EXPECT_NEAR(rx.matrix_float(0, 0).real(), std::cos(0.15f), 1e-7);
}

// Three qubits need three bits and one exists, so a single register of size 2 is added that starts
// at bit 1. The measurements then use old and new bits alike, qubit k into bit k.
TEST(MeasureAll, AddsTheMissingBitsAsOneRegister) {
  auto qc = std::make_shared<QuantumCircuit>(3, 1);
  gates::measure_all(*qc);
  ASSERT_EQ(qc->classical_registers.size(), 2u);
  const auto& added = *qc->classical_registers.back();
  EXPECT_EQ(added.size, 2);
  EXPECT_EQ(added.start, 1);
  EXPECT_EQ(qc->num_clbits, 3u);
  EXPECT_EQ(qc->clbit_slots.size(), 3u);
  const auto r = Records(*qc);
  ASSERT_EQ(r.size(), 3u);
  for (uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r[k]->qubits, std::vector<uint64_t>{k});
    EXPECT_EQ(r[k]->clbits, std::vector<uint64_t>{k});
  }
}

TEST(MeasureAll, NamesTheRegisterAfterEveryExistingOne) {
  CircuitRegisters regs;
  regs.quantum.push_back(std::make_shared<QuantumRegister>(3, "q"));
  regs.classical.push_back(std::make_shared<ClassicalRegister>(1, "meas"));
  auto qc = std::make_shared<QuantumCircuit>(regs, "", 0.0);
  // A copy starts its name counter at 0; it must still see "meas".
  std::shared_ptr<QuantumCircuit> copy = gates::measure_all(*qc, false);
  ASSERT_NE(copy, qc);
  // The name "meas" is taken by the register made above, so the added one gets the first free
  // suffix.
  EXPECT_EQ(copy->classical_registers.back()->name, "meas_0");
  EXPECT_EQ(copy->instructions.size(), 3u);
  // The source is untouched.
  EXPECT_EQ(qc->classical_registers.size(), 1u);
  EXPECT_EQ(qc->num_clbits, 1u);
  EXPECT_TRUE(qc->instructions.empty());

  // With "meas" and "meas_0" both taken, the search has to go on to "meas_1". This time the
  // circuit is changed in place.
  CircuitRegisters taken;
  taken.quantum.push_back(std::make_shared<QuantumRegister>(3, "q"));
  taken.classical.push_back(std::make_shared<ClassicalRegister>(1, "meas"));
  taken.classical.push_back(std::make_shared<ClassicalRegister>(1, "meas_0"));
  qc = std::make_shared<QuantumCircuit>(taken, "", 0.0);
  gates::measure_all(*qc);
  EXPECT_EQ(qc->classical_registers.back()->name, "meas_1");
}

TEST(MeasureAll, AnEngineThatCannotGrowLeavesTheCircuitAsItWas) {
  // The hooks are shared by the whole process, so they are saved here and put back before the test
  // ends; otherwise later tests would call the throwing one.
  const EngineClbitCountHook saved = engine_clbit_count_hook.load();
  const EngineCoreMutexHook saved_mutex = engine_core_mutex_hook.load();
  engine_core_mutex_hook.store(StandInCoreMutex);
  // Fails at the moment the engine is told the new bit count, so measure_all has to take back
  // whatever it had changed by then.
  engine_clbit_count_hook.store([](EngineCore&, uint64_t) { throw std::bad_alloc(); });
  static int stand_in = 0;  // the hook only receives the reference
  auto qc = std::make_shared<QuantumCircuit>(4, 1);
  // The pointer leads to an int, so nothing may read it as an EngineCore, and the empty deleter
  // keeps shared_ptr from freeing a static variable.
  qc->engine_core = std::shared_ptr<EngineCore>(reinterpret_cast<EngineCore*>(&stand_in), [](EngineCore*) {});
  const int32_t before = next_clbit_index.load();
  // A non-fatal check, so that the hooks are restored below even when it fails.
  EXPECT_THROW(gates::measure_all(*qc), std::bad_alloc);
  engine_clbit_count_hook.store(saved);
  engine_core_mutex_hook.store(saved_mutex);
  qc->engine_core.reset();
  EXPECT_EQ(qc->classical_registers.size(), 1u);
  EXPECT_EQ(qc->num_clbits, 1u);
  EXPECT_EQ(qc->clbit_slots.size(), 1u);
  EXPECT_TRUE(qc->instructions.empty());
  // The counter is global to all circuits, so a number used up by the failed call would outlast
  // this circuit.
  EXPECT_EQ(next_clbit_index.load(), before);
  gates::measure_all(*qc);
  EXPECT_EQ(qc->num_clbits, 4u);
  EXPECT_EQ(qc->instructions.size(), 4u);
}

// Whichever allocation of measure_all fails, the circuit is as it was: no
// register without its measurements, nor some of the measurements.
TEST(MeasureAll, RunningOutOfMemoryAnywhereLeavesTheCircuitAsItWas) {
  if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer's allocator is in use";
  int failures = 0;
  // Round k refuses allocation number k alone. The rounds go on until the call gets through with
  // nothing refused, which means that each allocation of measure_all has had its turn to fail.
  for (long k = 0;; ++k) {
    // A new circuit for each round, so that one failed round cannot hide or cause a difference in
    // the next.
    auto qc = std::make_shared<QuantumCircuit>(6, 2);
    gates::h(*qc, 0);
    // Read after the circuit is built, so that only the effect of measure_all is compared.
    const int32_t counter = next_clbit_index.load();
    if (!refused_allocations::RefusingOnly(k, [&] { gates::measure_all(*qc); })) {
      EXPECT_EQ(qc->num_clbits, 6u);
      // Seven is the one h and six measurements.
      EXPECT_EQ(qc->instructions.size(), 7u);
      break;
    }
    ++failures;
    EXPECT_EQ(qc->classical_registers.size(), 1u) << k;
    EXPECT_EQ(qc->num_clbits, 2u) << k;
    EXPECT_EQ(qc->clbit_slots.size(), 2u) << k;
    EXPECT_EQ(qc->instructions.size(), 1u) << k;
    EXPECT_EQ(next_clbit_index.load(), counter) << k;
  }
  // One register and six measurements make seven, so a lower count would mean that some failures
  // were never tried.
  EXPECT_GE(failures, 7);  // the register and each measurement allocate
}

TEST(MeasureAll, TellsTheEngineOfAnInPlaceCircuitItsNewBitCount) {
  // Static so that the hook's lambda can write to it without a capture.
  static uint64_t seen = 0;
  EngineClbitCountHook saved = engine_clbit_count_hook.load();
  const EngineCoreMutexHook saved_mutex = engine_core_mutex_hook.load();
  engine_core_mutex_hook.store(StandInCoreMutex);
  engine_clbit_count_hook.store([](EngineCore&, uint64_t n) { seen = n; });
  // A stand-in for an engine core: the hook only receives the reference.
  static int stand_in = 0;
  auto qc = std::make_shared<QuantumCircuit>(4, 0);
  qc->engine_core = std::shared_ptr<EngineCore>(reinterpret_cast<EngineCore*>(&stand_in), [](EngineCore*) {});
  seen = 0;
  gates::measure_all(*qc, false);
  EXPECT_EQ(seen, 0u);  // a copy has no engine
  // The circuit carries no gates, yet the count reported is 4: measure_active adds a bit for each
  // qubit of the circuit, not for each qubit it measures.
  gates::measure_active(*qc);
  EXPECT_EQ(seen, 4u);
  qc->engine_core.reset();
  engine_clbit_count_hook.store(saved);
  engine_core_mutex_hook.store(saved_mutex);
}

TEST(MeasureActive, MeasuresOnlyQubitsThatCarryGates) {
  auto qc = std::make_shared<QuantumCircuit>(4, 0);
  gates::h(*qc, 0);
  gates::cx(*qc, 0, 2);
  // Neither a reset nor a barrier makes a qubit active, so qubit 1 stays unmeasured, and qubit 3
  // has nothing but the barrier.
  gates::reset(*qc, 1);
  gates::barrier(*qc);
  std::shared_ptr<QuantumCircuit> copy = gates::measure_active(*qc, false);
  EXPECT_EQ(copy->num_clbits, 4u);
  std::vector<std::vector<uint64_t>> measured;
  for (const auto& r : copy->instructions) {
    if (r->gate_id == gate_id::kMeasure) measured.push_back({r->qubits[0], r->clbits[0]});
  }
  // Bits are not packed together: qubit 2 is measured into bit 2, and bits 1 and 3 stay unused.
  EXPECT_EQ(measured, (std::vector<std::vector<uint64_t>>{{0, 0}, {2, 2}}));
}

TEST(Pauli, BuildsOneCompositeWithLettersFromTheOppositeEnd) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  auto gate = gates::pauli(*qc, {0, 1, 2}, "XyI", "P1");
  ASSERT_EQ(qc->instructions.size(), 1u);
  const Instruction& composite = *qc->instructions.back();
  EXPECT_EQ(composite.gate_id, gate_id::kComposite);
  EXPECT_EQ(composite.label, "P1");
  // Stored in reverse, so that the qubits line up with pauli_letters position by position.
  EXPECT_EQ(composite.qubits, (std::vector<uint64_t>{2, 1, 0}));
  EXPECT_EQ(composite.pauli_letters, (std::vector<std::string>{"X", "Y", "I"}));
  // Three letters but two nested records, as an identity adds none.
  ASSERT_EQ(composite.nested.size(), 2u);
  EXPECT_EQ(composite.nested.front()->gate_id, gate_id::kX);
  EXPECT_EQ(composite.nested.front()->qubits, std::vector<uint64_t>{2});
  EXPECT_EQ(composite.nested.back()->gate_id, gate_id::kY);
  EXPECT_EQ(composite.nested.back()->qubits, std::vector<uint64_t>{1});
  EXPECT_EQ(composite.nested.back()->label, "P1");
  EXPECT_EQ(gate->num_qubits, 3);
  EXPECT_EQ(qc->qubit_used, (std::vector<int64_t>{1, 1, 1}));

  // An empty string is no error: it still appends a composite, with the default label and nothing
  // nested.
  gates::pauli(*qc, {}, "");
  EXPECT_EQ(qc->instructions.back()->label, "Pauli");
  EXPECT_TRUE(qc->instructions.back()->nested.empty());
}

TEST(Pauli, RefusedStringsChangeNothing) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  try {
    gates::pauli(*qc, {0, 1}, "XA");
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid Pauli operator: XA");
  }
  // Three letters for two qubits: the lengths have to agree.
  EXPECT_THROW(gates::pauli(*qc, {0, 1}, "XYZ"), RunTimeError);
  EXPECT_THROW(gates::pauli(*qc, {5, 0}, "IX"), RunTimeError);  // identity on a qubit outside the circuit
  EXPECT_THROW(gates::pauli(*qc, {0, 5}, "XI"), RunTimeError);
  EXPECT_TRUE(qc->instructions.empty());
  EXPECT_EQ(qc->qubit_used, (std::vector<int64_t>{0, 0, 0}));
}

TEST(Delay, ConvertsToNanosecondsAndKeepsUnitIndexForBinding) {
  auto qc = std::make_shared<QuantumCircuit>(2, 0);
  struct Case {
    int32_t duration;
    std::string unit;
    double ns;
    std::string text;
  };
  // Durations are stored in nanoseconds and the unit is matched without regard to case. One dt
  // counts as 1000000 ns, so 5 dt gives 5000000, while 3 ps gives 0.003. Zero is a valid duration.
  const std::vector<Case> cases = {{5, "dt", 5000000.0, "5000000.000000"}, {5, "uS", 5000.0, "5000.000000"},
                                   {3, "ps", 0.003, "0.003000"},          {2, "s", 2000000000.0, "2000000000.000000"},
                                   {7, "NS", 7.0, "7.000000"},            {0, "ns", 0.0, "0.000000"}};
  for (const Case& c : cases) {
    auto gate = gates::delay(*qc, c.duration, 0, c.unit);
    EXPECT_EQ(qc->instructions.back()->gate_id, gate_id::kDelay);
    EXPECT_EQ(qc->instructions.back()->params, std::vector<double>{c.ns}) << c.unit;
    EXPECT_EQ(qc->instructions.back()->matrix_double.size(), 0);
    EXPECT_EQ(gate->param_names, std::vector<std::string>{c.text});
    // The unit and duration fields of the gate object do not follow the arguments; the converted
    // value is found in the record's params and the gate's param_names.
    EXPECT_EQ(gate->unit, "dt");
    EXPECT_EQ(gate->duration, 0);
  }
  // For a list the gate object keeps the number as it was given, "5", and not the converted text
  // seen for a single qubit. One record is made per qubit.
  auto list = gates::delay(*qc, 5, std::vector<int64_t>{0, 1}, "ms");
  EXPECT_EQ(list->param_names, std::vector<std::string>{"5"});
  EXPECT_EQ(list->instructions.size(), 2u);
  Parameter t("t");
  auto symbolic = gates::delay(*qc, t, 1, "ns");
  EXPECT_EQ(qc->instructions.back()->gate_id, gate_id::kDelaySym);
  // A symbolic duration cannot be converted yet, so the unit travels along as a second entry next
  // to the name, "3" for "ns".
  EXPECT_EQ(qc->instructions.back()->param_names, (std::vector<std::string>{"t", "3"}));
  EXPECT_EQ(symbolic->param_names, (std::vector<std::string>{"t", "3"}));
  EXPECT_TRUE(symbolic->is_parameterized);
  // Taken here so that the refused calls below can be shown to append nothing.
  const std::size_t before = qc->instructions.size();
  // The empty unit and the one with a leading space are refused too: there is no default and no
  // trimming.
  for (const std::string bad : {"min", "", " ns"}) {
    try {
      gates::delay(*qc, 5, 0, bad);
      FAIL() << bad;
    } catch (const RunTimeError& e) {
      EXPECT_STREQ(e.what(),
                   "Invalid input for \"unit\". Try one of - \"s\", \"ms\", \"us\", \"ns\",\"ps\", or , \"dt\".");
    }
  }
  // A negative duration is no idle time: refused on one qubit and on a list alike.
  EXPECT_THROW(gates::delay(*qc, -2, 0, "ns"), std::invalid_argument);
  // This error is std::invalid_argument, while a bad unit raises RunTimeError.
  EXPECT_THROW(gates::delay(*qc, -1, std::vector<int64_t>{0, 1}, "ns"), std::invalid_argument);
  EXPECT_EQ(qc->instructions.size(), before);
  // No qubit addressed: the unit is never looked at.
  EXPECT_NO_THROW(gates::delay(*qc, 5, std::vector<int64_t>{}, "min"));
}

}  // namespace
