/*
 * Exercises the gate object that stays with the caller after instructions were appended to a
 * circuit. Such a gate holds a handle to its circuit and shares the appended records with it, so a
 * condition set through `c_if` is written into the very records the circuit lists, and `condition`
 * and `condition_bits` read it back. The tests cover the text form, both kinds of condition,
 * refused bits and registers, and what is kept alive or goes stale when the circuit is dropped or
 * cleared.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit_test_support.h"

using namespace circuit_test;

namespace {

// A gate object the way a gate method fills it in: h on the given qubits.
std::shared_ptr<HGate> HOn(const std::shared_ptr<QuantumCircuit>& c, std::vector<uint64_t> qubits,
                           const std::string& label = "") {
  auto gate = std::make_shared<HGate>(label);
  gate->name = label;
  gate->num_qubits = 1;
  gate->circuit = c->SharedHandle();
  // One record is appended per qubit while `num_qubits` stays 1, so a gate on three qubits stands
  // for three records.
  for (uint64_t q : qubits) {
    AppendOneQubit(*c, gate_id::kH, q);
    // Must follow the append directly: the record just made is the last in the circuit's list, and
    // the gate takes a share in that same object.
    gate->AddInstruction(c->instructions.back());
  }
  return gate;
}

TEST(GateObject, FreshGateState) {
  HGate g;
  EXPECT_EQ(g.label, "");
  EXPECT_TRUE(g.is_mutable);
  EXPECT_EQ(g.unit, "dt");
  EXPECT_EQ(g.ToString(),
            "Gate(label = ,name = ,unit = dt,mutable = True,parameterized = False,qubits = 0,classical_bits = 0,"
            "'parameters': [])");
  try {
    // A gate that was never applied has no record to read a condition from, which surfaces as an
    // out_of_range error, unlike the RunTimeError of a stale gate further down.
    g.condition();
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "vector");
  }
  EXPECT_THROW(g.condition_bits(), std::out_of_range);
  g.c_if(std::make_shared<ClassicalRegister>(), 1);  // stands for nothing, changes nothing
  g.c_if(99, 1);
}

TEST(GateObject, TextShowsNumbersOrNames) {
  Gate g("g");
  g.name = "g";
  g.num_qubits = 1;
  g.param_names = {"0.5", "theta"};
  EXPECT_EQ(g.ToString(),
            "Gate(label = g,name = g,unit = dt,mutable = True,parameterized = False,qubits = 1,classical_bits = 0,"
            "'parameters': ['0.5','theta'])");
  // Once numeric values are present they replace the names in the text, though `param_names` still
  // holds two entries: the list becomes the single '0.500000'.
  g.params = {0.5};
  g.is_parameterized = true;
  EXPECT_NE(g.ToString().find("parameterized = True,"), std::string::npos);
  const std::string text = g.ToString();
  const std::string tail = "classical_bits = 0,'parameters': ['0.500000'])";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(GateObject, RegisterConditionOnEveryInstruction) {
  CircuitRegisters regs;
  regs.quantum = {std::make_shared<QuantumRegister>()};
  regs.quantum[0]->size = 3;
  regs.classical = {std::make_shared<ClassicalRegister>(), std::make_shared<ClassicalRegister>()};
  regs.classical[0]->size = 2;
  regs.classical[0]->name = "a";
  regs.classical[1]->size = 3;
  regs.classical[1]->name = "c";
  auto c = std::make_shared<QuantumCircuit>(regs, "n", 0.0);
  auto gate = HOn(c, {0, 1, 2});
  EXPECT_EQ(gate->condition(), "");
  EXPECT_TRUE(gate->condition_bits().empty());

  auto reg = c->classical_registers[1];
  gate->c_if(reg, 3);
  for (const auto& record : c->instructions) {
    EXPECT_TRUE(record->has_condition);
    EXPECT_EQ(record->condition_kind, 0);
    EXPECT_EQ(record->condition_register, reg);
  }
  EXPECT_EQ(gate->condition(), "c == 3");
  // Bits are numbered across registers in order: "a" has size 2 and takes 0 and 1, so "c" with
  // size 3 takes 2, 3 and 4.
  EXPECT_EQ(gate->condition_bits(), (std::vector<int64_t>{2, 3, 4}));

  // A later bit condition replaces it; the old register stays in the record.
  gate->c_if(1, 1);
  EXPECT_EQ(gate->condition(), "a[1] == 1");
  EXPECT_EQ(gate->condition_bits(), std::vector<int64_t>{1});
  EXPECT_EQ(c->instructions.front()->condition_register, reg);
  // Circuit bit 4 minus the 2 bits of "a" is index 2 within "c".
  gate->c_if(4, 0);
  EXPECT_EQ(gate->condition(), "c[2] == 0");
}

TEST(GateObject, BitOutsideTheCircuitIsRefused) {
  auto c = MakeCircuit(1, 2);
  auto gate = HOn(c, {0});
  try {
    // With two classical bits the valid indices are 0 and 1, so 2 is the first one refused.
    gate->c_if(2, 1);
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid Classical Bit Index: 2");
  }
  // The bit is checked before the record is changed, so a refusal leaves no half-set condition.
  EXPECT_FALSE(c->instructions.front()->has_condition);
}

TEST(GateObject, RegisterConditionKeepsTheRegisterAlive) {
  CircuitRegisters registers;
  registers.quantum.push_back(std::make_shared<QuantumRegister>(1, "q"));
  registers.classical.push_back(std::make_shared<ClassicalRegister>(2, "ext"));
  auto c = std::make_shared<QuantumCircuit>(registers, "t", 0.0);
  auto gate = HOn(c, {0});
  std::shared_ptr<ClassicalRegister> reg = c->classical_registers.front();
  std::weak_ptr<ClassicalRegister> watched = reg;
  gate->c_if(reg, 1);
  reg.reset();
  // With the local pointer and the circuit's list both let go, the record's `condition_register`
  // still owns the register, and its name can still be printed.
  c->classical_registers.clear();
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(gate->condition(), "ext == 1");
}

TEST(GateObject, RegisterConditionRefusesAnotherCircuitsRegister) {
  auto c = MakeCircuit(1, 1);
  auto gate = HOn(c, {0});
  auto other = std::make_shared<ClassicalRegister>(2, "ext");
  // A register has to belong to the gate's circuit; one that merely looks usable is refused and
  // the condition stays empty.
  EXPECT_THROW(gate->c_if(other, 1), RunTimeError);
  EXPECT_EQ(gate->condition(), "");
}

TEST(GateObject, KeepsItsCircuitAlive) {
  auto c = MakeCircuit(1, 1);
  auto gate = HOn(c, {0}, "g");
  std::weak_ptr<QuantumCircuit> watched = c;
  // Drops the test's own pointer, leaving the handle in the gate to hold the circuit.
  c.reset();
  EXPECT_FALSE(watched.expired());
  gate->c_if(0, 1);
  EXPECT_EQ(gate->condition(), "meas[0] == 1");
}

TEST(GateObject, StaleGateAfterClearRaises) {
  auto c = MakeCircuit(2, 1);
  auto gate = HOn(c, {0, 1}, "g");
  c->clear();
  // The unary plus turns each lambda into a plain function pointer, which gives the list a single
  // element type.
  for (auto call : {+[](Gate& g) { g.c_if(0, 1); }, +[](Gate& g) { g.condition(); },
                    +[](Gate& g) { g.condition_bits(); }}) {
    EXPECT_THROW(call(*gate), RunTimeError);
  }
  // The gate's own fields stay readable.
  EXPECT_EQ(gate->label, "g");
  EXPECT_NE(gate->ToString().find("label = g"), std::string::npos);
}

TEST(GateObject, GateWithoutCircuitShowsOnlyTheValue) {
  auto c = MakeCircuit(1, 1);
  auto gate = HOn(c, {0});
  gate->circuit.reset();
  gate->c_if(7, 2);  // nothing to check the bit against
  // No circuit means no register to name the bit by, so the left side is empty and only the value
  // 2 appears.
  EXPECT_EQ(gate->condition(), " == 2");
}

}  // namespace
