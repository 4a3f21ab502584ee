/*
 * Tests how instruction records enter a circuit and how lists of them are copied and freed. Each
 * append call checks its qubits first, then adds a record to the list it is given, either the
 * circuit's own or a composite's nested one, and gates also mark their qubits in the circuit's
 * `qubit_used`. Records are shared pointers that may nest to any depth, so the copy and free
 * functions have to reach every level. Weak pointers show when a record is really gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/registers.h"
#include "circuit_test_support.h"

using namespace circuit_test;

namespace {

// Passes only for a RunTimeError with exactly this text. A call that returns normally is reported
// as a failure, and an exception of another type leaves the helper and fails the test.
void ExpectInvalidQubit(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected RunTimeError";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid qubit passed to the gate instruction.");
  }
}

TEST(Appenders, QubitMustBeBelowTotal) {
  auto c = MakeCircuit(3, 0);
  // Index 2 is the highest valid one with three qubits, and this is the one call here that
  // succeeds.
  AppendOneQubit(*c, gate_id::kH, 2);
  ExpectInvalidQubit([&] { AppendOneQubit(*c, gate_id::kH, 3); });
  ExpectInvalidQubit([&] { c->AppendParameterizedInstruction(57, GateMatrices(), 7, {"t"}, c->instructions, ""); });
  ExpectInvalidQubit([&] { AppendTwoQubit(*c, gate_id::kCX, 0, 3); });
  ExpectInvalidQubit([&] { AppendTwoQubit(*c, gate_id::kCX, 3, 0); });
  // Both indices are in range, but a two-qubit gate needs two different qubits.
  ExpectInvalidQubit([&] { AppendTwoQubit(*c, gate_id::kCX, 1, 1); });
  ExpectInvalidQubit([&] { c->AppendBarrierInstruction(3, ""); });
  // Refused calls append nothing and mark nothing.
  EXPECT_EQ(c->instructions.size(), 1u);
  // Only the accepted gate on qubit 2 left a mark. In the calls pairing 0 with 3, the valid qubit
  // 0 stays unmarked too, so both are checked before either is marked.
  EXPECT_EQ(c->qubit_used, (std::vector<int64_t>{0, 0, 1}));
}

TEST(Appenders, CircuitWithoutQubitsRefusesEveryQubit) {
  auto c = QuantumCircuit::CreateFromRegisterObjects({}, "empty", 0.0);
  ASSERT_EQ(c->total_qubits, 0u);
  ExpectInvalidQubit([&] { AppendOneQubit(*c, gate_id::kH, 0); });
  ExpectInvalidQubit([&] { AppendTwoQubit(*c, gate_id::kCX, 0, 1); });
  ExpectInvalidQubit([&] { c->AppendBarrierInstruction(0, ""); });
  EXPECT_TRUE(c->instructions.empty());
}

TEST(Appenders, RecordFieldsOfEachForm) {
  auto c = MakeCircuit(2, 0);
  c->AppendInstruction(gate_id::kP, GateMatrices::Rounded(PauliX()), 1, {0.25}, c->instructions, "lbl");
  c->AppendParameterizedInstruction(57, GateMatrices::Rounded(PauliX()), 0, {"theta"}, c->instructions, "");
  c->AppendTwoQubitInstruction(gate_id::kCP, GateMatrices::Rounded(ControlledX()), 1, 0, {0.5}, c->instructions, "two");
  c->AppendTwoQubitParameterizedInstruction(68, GateMatrices::Rounded(ControlledX()), 0, 1, {"phi"}, c->instructions, "");
  ASSERT_EQ(c->instructions.size(), 4u);
  auto it = c->instructions.begin();
  // Steps the iterator and reads through the record it pointed to before. The references stay
  // valid because the list keeps owning the records.
  const Instruction& one = **it++;
  EXPECT_EQ(one.gate_id, gate_id::kP);
  EXPECT_EQ(one.qubits, std::vector<uint64_t>{1});
  EXPECT_EQ(one.params, std::vector<double>{0.25});
  EXPECT_TRUE(one.param_names.empty());
  EXPECT_EQ(one.label, "lbl");
  const Instruction& symbolic = **it++;
  EXPECT_TRUE(symbolic.params.empty());
  EXPECT_EQ(symbolic.param_names, std::vector<std::string>{"theta"});
  const Instruction& two = **it++;
  // Qubits stay in the order they were passed, 1 then 0, and are not sorted.
  EXPECT_EQ(two.qubits, (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(two.matrix_double, ControlledX());
  EXPECT_EQ(two.params, std::vector<double>{0.5});
  const Instruction& two_symbolic = **it++;
  EXPECT_EQ(two_symbolic.param_names, std::vector<std::string>{"phi"});
  EXPECT_EQ(two_symbolic.qubits, (std::vector<uint64_t>{0, 1}));
  for (const auto& record : c->instructions) {
    EXPECT_FALSE(record->has_condition);
    // The kind is already 1 on a record without a condition, so `has_condition` must be read first
    // to know whether the kind means anything.
    EXPECT_EQ(record->condition_kind, 1);
    EXPECT_EQ(record->num_controls, 0u);
  }
  EXPECT_EQ(c->qubit_used, (std::vector<int64_t>{1, 1}));
}

TEST(Appenders, RecordsKeepBothPrecisionsAsGiven) {
  auto c = MakeCircuit(1, 0);
  GateMatrix<double> given_double(1, 1);
  given_double(0, 0) = {0.7071067811865476, -0.5};
  c->AppendInstruction(gate_id::kH, GateMatrices::Rounded(given_double), 0, {}, c->instructions, "");
  GateMatrix<float> given_float(1, 1);
  given_float(0, 0) = {0.70710677f, 0.0f};
  // The two matrices disagree on purpose: the imaginary part is -0.5 in double and 0 in float, so
  // deriving one from the other would show.
  c->AppendInstruction(gate_id::kH, GateMatrices{given_double, given_float}, 0, {}, c->instructions, "");

  // A matrix known in double only is rounded to single precision.
  const Instruction& rounded = *c->instructions.front();
  EXPECT_EQ(rounded.matrix_double(0, 0), given_double(0, 0));
  EXPECT_EQ(rounded.matrix_float(0, 0), std::complex<float>(0.70710677f, -0.5f));
  // Given both, each is kept: the double matrix is never the widened float one.
  const Instruction& both = *c->instructions.back();
  EXPECT_EQ(both.matrix_double(0, 0).real(), 0.7071067811865476);
  EXPECT_EQ(both.matrix_float(0, 0), std::complex<float>(0.70710677f, 0.0f));
}

TEST(Appenders, EmptyMatrixGivesEmptyMatricesInBothPrecisions) {
  auto c = MakeCircuit(1, 0);
  // An instruction without a matrix is still a full record: its number is kept in `params`.
  c->AppendInstruction(gate_id::kDelay, GateMatrices(), 0, {100.0}, c->instructions, "");
  const Instruction& delay = *c->instructions.front();
  EXPECT_EQ(delay.matrix_double.size(), 0);
  EXPECT_EQ(delay.matrix_float.size(), 0);
  EXPECT_EQ(delay.params, std::vector<double>{100.0});
}

TEST(Appenders, NestedTargetMarksTheCircuitButLeavesItsList) {
  auto c = MakeCircuit(3, 0);
  auto composite = AppendComposite(c->instructions, "blk", {0, 2});
  // The last argument redirects the record into the composite's list, while the qubit check and
  // the mark still go to the circuit.
  AppendOneQubit(*c, gate_id::kH, 2, &composite->nested);
  AppendTwoQubit(*c, gate_id::kCX, 0, 2, &composite->nested);
  EXPECT_EQ(c->instructions.size(), 1u);
  EXPECT_EQ(composite->nested.size(), 2u);
  // Qubit 1 is used by neither nested gate and stays 0, although the circuit has three qubits.
  EXPECT_EQ(c->qubit_used, (std::vector<int64_t>{1, 0, 1}));
}

TEST(Appenders, BarrierLeavesQubitUnmarked) {
  auto c = MakeCircuit(2, 0);
  c->AppendBarrierInstruction(1, "b");
  const Instruction& barrier = *c->instructions.front();
  EXPECT_EQ(barrier.gate_id, gate_id::kBarrier);
  EXPECT_EQ(barrier.label, "b");
  EXPECT_EQ(barrier.qubits, std::vector<uint64_t>{1});
  EXPECT_EQ(barrier.matrix_double.size(), 0);
  EXPECT_TRUE(barrier.params.empty());
  // A barrier passes the same range check as a gate, yet a qubit touched by nothing else still
  // counts as unused.
  EXPECT_EQ(c->qubit_used, (std::vector<int64_t>{0, 0}));
}

TEST(InstructionLists, CopyIsDeepToEveryLevelAndKeepsControlCounts) {
  auto c = MakeCircuit(3, 2);
  AppendOneQubit(*c, gate_id::kH, 0);
  // Builds three levels: the circuit lists an H and "outer", "outer" holds an X and "inner", and
  // "inner" holds an H.
  auto outer = AppendComposite(c->instructions, "outer", {0, 1, 2});
  outer->num_controls = 2;
  AppendOneQubit(*c, gate_id::kX, 1, &outer->nested);
  auto inner = AppendComposite(outer->nested, "inner", {2});
  inner->num_controls = 1;
  AppendOneQubit(*c, gate_id::kH, 2, &inner->nested);
  auto reg = std::make_shared<ClassicalRegister>();
  outer->has_condition = true;
  outer->condition_kind = 0;
  outer->condition_register = reg;
  outer->condition_value = 3;

  InstructionList copy;
  auto existing = std::make_shared<Instruction>();
  copy.push_back(existing);
  CopyInstructionList(c->instructions, copy);
  // One record held before plus the two top-level ones; nested records do not count here.
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.front(), existing);  // the target keeps what it held

  // Position 2 follows the existing record and the copied H.
  const auto& outer_copy = *std::next(copy.begin(), 2);
  EXPECT_NE(outer_copy, outer);
  EXPECT_EQ(outer_copy->label, "outer");
  EXPECT_EQ(outer_copy->num_controls, 2u);
  // The condition's register is shared with the source, not cloned, while the records themselves
  // are new objects.
  EXPECT_EQ(outer_copy->condition_register, reg);
  EXPECT_EQ(outer_copy->condition_value, 3u);
  ASSERT_EQ(outer_copy->nested.size(), 2u);
  const auto& inner_copy = outer_copy->nested.back();
  EXPECT_NE(inner_copy, inner);
  EXPECT_EQ(inner_copy->num_controls, 1u);
  ASSERT_EQ(inner_copy->nested.size(), 1u);
  EXPECT_EQ(inner_copy->nested.front()->matrix_double, Hadamard());

  // Freeing the source leaves the copy whole.
  std::weak_ptr<Instruction> watched_inner = inner;
  // The local pointers must go first, since either would keep "inner" alive and the expiry check
  // below would fail.
  inner.reset();
  outer.reset();
  FreeInstructionList(c->instructions);
  c->instructions.clear();
  EXPECT_TRUE(watched_inner.expired());
  EXPECT_EQ(inner_copy->nested.front()->qubits, std::vector<uint64_t>{2});
}

TEST(InstructionLists, FreeReleasesRecordsAtEveryLevel) {
  auto c = MakeCircuit(2, 0);
  auto composite = AppendComposite(c->instructions, "blk", {0});
  AppendOneQubit(*c, gate_id::kH, 0, &composite->nested);
  std::weak_ptr<Instruction> nested = composite->nested.front();
  std::weak_ptr<Instruction> top = composite;
  composite.reset();
  FreeInstructionList(c->instructions);
  // Checked before the list is cleared: the free function itself lets go of the records, at the
  // top and in the nested list.
  EXPECT_TRUE(top.expired());
  EXPECT_TRUE(nested.expired());
  c->instructions.clear();
  EXPECT_TRUE(c->instructions.empty());
}

}  // namespace
