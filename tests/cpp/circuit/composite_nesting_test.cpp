// The depth of composite nests, the walk over them, and the copies, queries
// and releases built on it: nests far deeper than the bound lets a circuit
// be built with must take no stack per level, on the smallest Python stack.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/circuit_queries.h"
#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit_test_support.h"
#include "small_stack.h"

using namespace circuit_test;

namespace {

InstructionPtr Leaf(int32_t id, uint64_t qubit) {
  auto record = std::make_shared<Instruction>();
  record->gate_id = id;
  record->qubits = {qubit};
  record->label = "leaf";
  return record;
}

// levels composites one inside the next on qubit 0, the innermost holding
// an x and a measurement of qubit 0; returns the innermost list.
InstructionList& Chain(InstructionList& list, int levels) {
  InstructionList* into = &list;
  for (int k = 0; k < levels; ++k) into = &AppendComposite(*into, "level" + std::to_string(k), {0})->nested;
  into->push_back(Leaf(gate_id::kX, 0));
  into->push_back(Leaf(gate_id::kMeasure, 0));
  into->back()->clbits = {0};
  return *into;
}

TEST(CompositeNesting, CountsTheCompositesAroundTheDeepestRecord) {
  InstructionList list;
  EXPECT_EQ(CompositeNesting(list), 0u);
  list.push_back(Leaf(gate_id::kH, 0));
  EXPECT_EQ(CompositeNesting(list), 0u);
  AppendComposite(list, "empty", {0});
  EXPECT_EQ(CompositeNesting(list), 1u);
  // A deep branch ahead of a shallow one, and a null entry passed over.
  auto outer = AppendComposite(list, "outer", {0, 1});
  Chain(AppendComposite(outer->nested, "deep", {0})->nested, 2);
  outer->nested.push_back(nullptr);
  AppendComposite(outer->nested, "shallow", {1});
  EXPECT_EQ(CompositeNesting(list), 4u);

  EXPECT_NO_THROW(CheckCompositeNesting(kMaxCompositeNesting));
  try {
    CheckCompositeNesting(kMaxCompositeNesting + 1);
    ADD_FAILURE() << "expected RunTimeError";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(std::string(e.what()), "The circuit would exceed 200 nested composite gates.");
  }
}

// From a place in a nest: the rest of its list, then the rest of each list
// around it after the composite on the way, descending where asked.
TEST(CompositeNesting, WalkFromAPathGoesOnOutwards) {
  InstructionList list;
  list.push_back(Leaf(gate_id::kH, 0));
  auto a = AppendComposite(list, "a", {0});
  a->nested.push_back(Leaf(gate_id::kX, 0));
  auto b = AppendComposite(a->nested, "b", {0});
  b->nested.push_back(Leaf(gate_id::kY, 0));
  b->nested.push_back(Leaf(gate_id::kZ, 0));
  a->nested.push_back(nullptr);
  AppendComposite(a->nested, "c", {0})->nested.push_back(Leaf(gate_id::kS, 0));
  list.push_back(Leaf(gate_id::kT, 0));
  auto seen = [&](const RecordPath& path, bool descend) {
    std::vector<std::string> names;
    WalkNestedFrom(list, path, [&](const InstructionPtr& r) {
      names.push_back(r->gate_id == gate_id::kComposite ? r->label : std::to_string(r->gate_id));
      return descend && r->gate_id == gate_id::kComposite;
    });
    return names;
  };
  const std::string y = std::to_string(gate_id::kY), z = std::to_string(gate_id::kZ),
                    s = std::to_string(gate_id::kS), t = std::to_string(gate_id::kT),
                    h = std::to_string(gate_id::kH);
  EXPECT_EQ(seen({1, 1, 1}, true), (std::vector<std::string>{z, "c", s, t}));
  EXPECT_EQ(seen({1, 1, 0}, false), (std::vector<std::string>{y, z, "c", t}));
  EXPECT_EQ(seen({1, 1, 2}, true), (std::vector<std::string>{"c", s, t}));  // past the end of b
  EXPECT_EQ(seen({0}, false), (std::vector<std::string>{h, "a", t}));
  EXPECT_EQ(seen({3}, true), std::vector<std::string>{});
}

TEST(CompositeNesting, WalkEntersWhereAskedAndLeavesAfterTheNestedRecords) {
  InstructionList list;
  auto a = AppendComposite(list, "a", {0});
  a->nested.push_back(Leaf(gate_id::kH, 0));
  auto b = AppendComposite(a->nested, "b", {0});
  b->nested.push_back(Leaf(gate_id::kX, 0));
  AppendComposite(a->nested, "skipped", {0})->nested.push_back(Leaf(gate_id::kY, 0));
  list.push_back(Leaf(gate_id::kZ, 0));
  std::vector<std::string> seen;
  WalkNested(
      static_cast<const InstructionList&>(list),
      [&](const Instruction& r) {
        seen.push_back(r.gate_id == gate_id::kComposite ? "enter " + r.label : std::to_string(r.gate_id));
        return r.gate_id == gate_id::kComposite && r.label != "skipped";
      },
      [&](const Instruction& r) { seen.push_back("leave " + r.label); });
  const std::vector<std::string> expected = {"enter a",
                                             std::to_string(gate_id::kH),
                                             "enter b",
                                             std::to_string(gate_id::kX),
                                             "leave b",
                                             "enter skipped",
                                             "leave a",
                                             std::to_string(gate_id::kZ)};
  EXPECT_EQ(seen, expected);
}

// On the smallest stack, a nest 20,000 deep is measured, copied, counted,
// renumbered and freed in each of the ways a nest goes: the circuit's clear()
// and destruction, and the last reference to a record dropped anywhere. A
// walk or a release that took a frame per level ran off that stack.
TEST(CompositeNesting, NestsOfAnyDepthTakeNoStackPerLevel) {
  constexpr int kDepth = 20000;
  OnThreadWithStack(kSmallStack, [] {
    auto circuit = MakeCircuit(2, 1);
    Chain(circuit->instructions, kDepth);
    EXPECT_EQ(CompositeNesting(circuit->instructions), std::size_t{kDepth});
    EXPECT_EQ(circuit->size(), 2);
    EXPECT_EQ(circuit->depth(), 2);
    EXPECT_EQ(circuit->count_ops(), (std::map<std::string, int32_t>{{"measure", 1}, {"x", 1}}));
    EXPECT_TRUE(ContainsMeasureOrReset(circuit->instructions));
    EXPECT_EQ(LeadingInstructionCount(circuit->instructions), 0u);
    RecordPath first(kDepth, 0);
    first.push_back(1);
    EXPECT_EQ(FirstMeasurement(circuit->instructions, 1, {}), first);
    int after = 0;
    WalkNestedFrom(circuit->instructions, first, [&](const InstructionPtr&) { return ++after, false; });
    EXPECT_EQ(after, 1);

    auto copy = circuit->copy("copy");
    EXPECT_EQ(CompositeNesting(copy->instructions), std::size_t{kDepth});
    // Qubit 0 is qubit 1 of the optimiser's numbering: the caller's numbers
    // come back on the records down to the innermost.
    copy->qubit_order.renumbering = {1, 0};
    copy->qubit_order.renumbered_count = 1;
    const InstructionList* innermost = &copy->instructions;
    for (int k = 0; k < kDepth; ++k) innermost = &innermost->front()->nested;
    InstructionList renumbered;
    const InstructionList* caller = &copy->CallerNumberedRecords(renumbered);
    for (int k = 0; k < kDepth; ++k) caller = &caller->front()->nested;
    EXPECT_EQ(caller->front()->qubits, std::vector<uint64_t>{1});
    EXPECT_EQ(innermost->front()->qubits, std::vector<uint64_t>{0});
    renumbered.clear();

    copy.reset();
    circuit.reset();

    auto cleared = MakeCircuit(1, 1);
    Chain(cleared->instructions, kDepth);
    cleared->clear();
    EXPECT_TRUE(cleared->instructions.empty());

    // Records that no circuit holds go with their last reference; one deep
    // inside that is still held elsewhere keeps its own records.
    InstructionList list;
    Chain(list, kDepth);
    InstructionPtr held = list.front();
    for (int k = 0; k < kDepth / 2; ++k) held = held->nested.front();
    list.clear();
    EXPECT_EQ(CompositeNesting(held->nested), std::size_t{kDepth / 2 - 1});
    held.reset();
  });
}

}  // namespace
