/*
 * Checks the figures read off a circuit's record list: depth, size, width, counts by name,
 * complexity and two-qubit pairs. Gates go in through the circuit's appenders, while AddRecord
 * pushes hand-made records straight onto a list. A composite is filled through the pointer
 * AppendComposite returns, so a gate given its nested list lands inside it. Some tests go on
 * appending to one circuit, so later figures include the earlier records.
 */
#include <gtest/gtest.h>

#include "circuit/circuit_queries.h"
#include "circuit/gate_ids.h"
#include "circuit_test_support.h"

using namespace circuit_test;

namespace {

// Measurement, reset and similar records as the measurement code builds them.
void AddRecord(InstructionList& list, int32_t id, std::vector<uint64_t> qubits, std::vector<uint64_t> clbits = {}) {
  // Fields not set here keep their Instruction defaults; a reset leaves the classical bits empty.
  auto record = std::make_shared<Instruction>();
  record->gate_id = id;
  record->qubits = std::move(qubits);
  record->clbits = std::move(clbits);
  list.push_back(record);
}

// Appends one barrier record per qubit, not a single record across them, so three qubits give a
// barrier count of 3.
void BarrierAll(QuantumCircuit& c) {
  for (uint64_t q = 0; q < c.total_qubits; ++q) c.AppendBarrierInstruction(q, "");
}

// Qubits and classical bits alone add nothing to these figures, and a null circuit costs 0.
TEST(CircuitQueries, EmptyCircuit) {
  auto c = MakeCircuit(3, 3);
  EXPECT_EQ(c->depth(), 0);
  EXPECT_EQ(c->size(), 0);
  EXPECT_TRUE(c->count_ops().empty());
  EXPECT_EQ(GetCircuitComplexity(c.get()), 0u);
  EXPECT_EQ(GetCircuitComplexity(nullptr), 0u);
}

TEST(CircuitQueries, DepthFollowsTheLatestQubitOfEachGate) {
  auto c = MakeCircuit(2, 0);
  AppendOneQubit(*c, gate_id::kH, 0);
  AppendOneQubit(*c, gate_id::kH, 0);
  AppendTwoQubit(*c, gate_id::kCX, 0, 1);
  EXPECT_EQ(c->depth(), 3);
  // The cx ends at layer 3 on both qubits, so x(1) is layer 4.
  AppendOneQubit(*c, gate_id::kX, 1);
  EXPECT_EQ(c->depth(), 4);
}

// The barriers of BarrierAll act together: h puts qubit 0 at layer 1, the barriers bring qubit 1
// level with it, and x(1) lands on layer 2. A barrier on qubit 1 alone has nothing to level with,
// so x(1) shares layer 1 with the h. After the cx both qubits stand at 3, so x(1) is layer 4.
TEST(CircuitQueries, BarrierLevelsOnlyTheQubitsItCovers) {
  auto full = MakeCircuit(2, 0);
  AppendOneQubit(*full, gate_id::kH, 0);
  BarrierAll(*full);
  AppendOneQubit(*full, gate_id::kX, 1);
  EXPECT_EQ(full->depth(), 2);

  auto partial = MakeCircuit(2, 0);
  AppendOneQubit(*partial, gate_id::kH, 0);
  partial->AppendBarrierInstruction(1, "");
  AppendOneQubit(*partial, gate_id::kX, 1);
  EXPECT_EQ(partial->depth(), 1);

  auto after_cx = MakeCircuit(2, 0);
  AppendOneQubit(*after_cx, gate_id::kH, 0);
  AppendOneQubit(*after_cx, gate_id::kH, 0);
  AppendTwoQubit(*after_cx, gate_id::kCX, 0, 1);
  BarrierAll(*after_cx);
  AppendOneQubit(*after_cx, gate_id::kX, 1);
  EXPECT_EQ(after_cx->depth(), 4);
}

TEST(CircuitQueries, SizeSkipsBarriersAndExpandsComposites) {
  auto c = MakeCircuit(3, 1);
  AppendOneQubit(*c, gate_id::kH, 0);
  BarrierAll(*c);
  AddRecord(c->instructions, gate_id::kMeasure, {0}, {0});
  EXPECT_EQ(c->size(), 2);

  // A Pauli string XI on [0, 1]: one composite holding one x on qubit 1.
  auto pauli = AppendComposite(c->instructions, "Pauli", {0, 1});
  AppendOneQubit(*c, gate_id::kX, 1, &pauli->nested);
  EXPECT_EQ(c->size(), 3);

  // On a fresh circuit the composite adds no layer and no "Pauli" entry of its own; only the
  // nested x shows.
  auto d = MakeCircuit(2, 0);
  auto p = AppendComposite(d->instructions, "Pauli", {0, 1});
  AppendOneQubit(*d, gate_id::kX, 1, &p->nested);
  EXPECT_EQ(d->depth(), 1);
  EXPECT_EQ(d->count_ops(), (std::map<std::string, int32_t>{{"x", 1}}));
}

TEST(CircuitQueries, CountOpsByNameInByteOrder) {
  auto c = MakeCircuit(3, 1);
  AppendOneQubit(*c, gate_id::kX, 0);
  AppendOneQubit(*c, gate_id::kH, 1);
  AppendOneQubit(*c, gate_id::kH, 2);
  AppendTwoQubit(*c, gate_id::kCX, 0, 1);
  AppendTwoQubit(*c, gate_id::kCXAlt, 1, 2);  // the other kind named cx
  BarrierAll(*c);
  AddRecord(c->instructions, gate_id::kMeasure, {0}, {0});
  AddRecord(c->instructions, gate_id::kReset, {1});
  auto block = AppendComposite(c->instructions, "Zed", {0, 1});
  AppendOneQubit(*c, gate_id::kH, 0, &block->nested);
  auto inner = AppendComposite(block->nested, "ignored", {1});
  AppendOneQubit(*c, gate_id::kX, 1, &inner->nested);

  // h is 2 at the top level plus 1 in Zed; x is 1 plus 1 two composites down.
  const std::map<std::string, int32_t> expected = {{"barrier", 3}, {"cx", 2}, {"h", 3},
                                                   {"measure", 1}, {"reset", 1}, {"x", 2}};
  EXPECT_EQ(c->count_ops(), expected);
  std::map<std::string, int32_t> accumulated = {{"h", 10}};
  // Counts are added to what the map already holds: 10 + 3 = 13.
  CountOps(c->instructions, accumulated);
  EXPECT_EQ(accumulated["h"], 13);
}

TEST(CircuitQueries, WidthCountsQubitsAncillasAndClassicalBits) {
  CircuitRegisters regs;
  regs.quantum.push_back(std::make_shared<QuantumRegister>());
  regs.quantum.back()->size = 2;
  regs.ancilla.push_back(std::make_shared<AncillaRegister>());
  regs.ancilla.back()->size = 1;
  regs.classical.push_back(std::make_shared<ClassicalRegister>());
  regs.classical.back()->size = 4;
  QuantumCircuit c(regs, "w", 0.0);
  EXPECT_EQ(c.width(), 7);
}

TEST(CircuitQueries, ComplexityFigure) {
  auto c = MakeCircuit(3, 1);
  AppendOneQubit(*c, gate_id::kH, 0);
  AppendTwoQubit(*c, gate_id::kCX, 0, 2);
  AddRecord(c->instructions, gate_id::kReset, {1});
  AddRecord(c->instructions, gate_id::kMeasure, {0}, {0});
  // 5 (h) + 7 * 3 (cx over distance 2) + 5 * 3 + 5 (reset); the measurement is free.
  EXPECT_EQ(GetCircuitComplexity(c.get()), 46u);

  // A Toffoli decomposition: nine one-qubit gates and six cx.
  auto ccx = AppendComposite(c->instructions, "ccx", {0, 1, 2});
  // A cx costs 7 * (distance + 1): four pairs at distance 1 give 4 * 14 = 56 and two at distance 2
  // give 2 * 21 = 42, together 98. The one-qubit gates give 9 * 5 = 45.
  const std::pair<uint64_t, uint64_t> cx_pairs[] = {{1, 2}, {0, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 1}};
  for (int i = 0; i < 9; ++i) AppendOneQubit(*c, gate_id::kH, static_cast<uint64_t>(i % 3), &ccx->nested);
  for (const auto& [a, b] : cx_pairs) AppendTwoQubit(*c, gate_id::kCX, a, b, &ccx->nested);
  EXPECT_EQ(GetCircuitComplexity(c.get()), 46u + 45u + 98u);

  // Delays, barriers and records on three qubits cost nothing.
  c->AppendInstruction(gate_id::kDelay, GateMatrices::Rounded(GateMatrix<double>()), 0, {10.0}, c->instructions, "");
  c->AppendBarrierInstruction(1, "");
  AddRecord(c->instructions, gate_id::kCSWAP, {0, 1, 2});
  EXPECT_EQ(GetCircuitComplexity(c.get()), 189u);
}

// The lower qubit comes first, so cx(2, 0) and cx(0, 2) both give {0, 2}, and the repeat is kept.
// The h gives no pair, and the nested cx(2, 1) is found as {1, 2}.
TEST(CircuitQueries, TwoQubitPairsAreOrderedNotMerged) {
  auto c = MakeCircuit(3, 0);
  AppendTwoQubit(*c, gate_id::kCX, 2, 0);
  AppendTwoQubit(*c, gate_id::kCX, 0, 2);
  AppendOneQubit(*c, gate_id::kH, 1);
  auto block = AppendComposite(c->instructions, "blk", {1, 2});
  AppendTwoQubit(*c, gate_id::kCX, 2, 1, &block->nested);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  CollectTwoQubitPairs(c->instructions, pairs);
  EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {0, 2}, {1, 2}}));
}

}  // namespace
