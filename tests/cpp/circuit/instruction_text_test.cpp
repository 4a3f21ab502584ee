/*
 * Pins down the one-line text that a record gets, character by character. The text depends on the
 * circuit as well as on the record, because qubit and bit indices are turned into register names
 * and positions there. Some records are appended through the circuit and read back as its last
 * entry, others are filled in by hand to reach states such as a condition or an index out of
 * range.
 */
#include <gtest/gtest.h>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/instruction_text.h"
#include "circuit_test_support.h"

using namespace circuit_test;

namespace {

const double kPi = 3.14159265358979323846;

// Quantum register q (3 qubits) and classical register c (2 bits).
class InstructionTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CircuitRegisters regs;
    regs.quantum.push_back(std::make_shared<QuantumRegister>(0, "q"));
    // Sets the size by hand after construction, before the circuit is built from the registers.
    regs.quantum.back()->size = 3;
    regs.classical.push_back(std::make_shared<ClassicalRegister>(0, "c"));
    regs.classical.back()->size = 2;
    circuit_ = std::make_shared<QuantumCircuit>(regs, "text", 0.0);
  }
  std::string Text(const Instruction& record) {
    std::string text;
    InstructionToText(text, record, *circuit_);
    return text;
  }
  const Instruction& Last() { return *circuit_->instructions.back(); }
  std::shared_ptr<QuantumCircuit> circuit_;
};

TEST_F(InstructionTextTest, GatesQubitsAndParameters) {
  AppendOneQubit(*circuit_, gate_id::kH, 0);
  EXPECT_EQ(Text(Last()), "h q[0];");
  AppendTwoQubit(*circuit_, gate_id::kCX, 0, 1);
  EXPECT_EQ(Text(Last()), "cx q[0], q[1];");
  circuit_->AppendInstruction(gate_id::kRX, GateMatrices::Rounded(PauliX()), 1, {kPi / 2}, circuit_->instructions, "");
  EXPECT_EQ(Text(Last()), "rx(pi/2) q[1];");
  // Five values go in but only four are printed for u, so 9.0 is dropped. Multiples of pi are
  // written symbolically, as in 2*pi, and other values in scientific form with 17 decimals.
  circuit_->AppendInstruction(gate_id::kU, GateMatrices::Rounded(PauliX()), 2, {0.5, kPi, 2 * kPi, 0.0, 9.0},
                              circuit_->instructions, "");
  EXPECT_EQ(Text(Last()), "u(5.00000000000000000e-01, pi, 2*pi, 0.00000000000000000e+00) q[2];");
  // A symbolic kind prints under the name of its numeric one, with the parameter's name in place
  // of a number.
  circuit_->AppendParameterizedInstruction(60, GateMatrices::Rounded(PauliX()), 1, {"theta"}, circuit_->instructions, "");
  EXPECT_EQ(Text(Last()), "rx(theta) q[1];");
  circuit_->AppendBarrierInstruction(1, "");
  EXPECT_EQ(Text(Last()), "barrier q[1];");
}

TEST_F(InstructionTextTest, MeasurementAndConditions) {
  Instruction measure;
  measure.gate_id = gate_id::kMeasure;
  measure.qubits = {2};
  measure.clbits = {0};
  EXPECT_EQ(Text(measure), "measure q[2] -> c[0];");

  Instruction x;
  x.gate_id = gate_id::kX;
  x.qubits = {2};
  x.has_condition = true;
  x.condition_kind = 0;
  x.condition_register = circuit_->classical_registers.front();
  x.condition_value = 1;
  EXPECT_EQ(Text(x), "if (c == 1) x q[2];");
  // Switching the kind is enough to change the form: the register set above is still in the record
  // but is ignored.
  x.condition_kind = 1;
  x.condition_bit = 1;
  // The bit form has two spaces before the equals sign, which the register form does not.
  EXPECT_EQ(Text(x), "if (c[1]  == 1) x q[2];");
}

TEST_F(InstructionTextTest, OneQubitUnitaryShowsItsMatrix) {
  circuit_->AppendInstruction(gate_id::kUnitary, GateMatrices::Rounded(ToGateMatrix(Eigen::MatrixXcd::Identity(2, 2))),
                              0, {}, circuit_->instructions, "");
  EXPECT_EQ(Text(Last()),
            "unitary([[1.000000+j0.000000, 0.000000+j0.000000], [0.000000+j0.000000, 1.000000+j0.000000]]) q[0];");
  Eigen::MatrixXcd m(2, 2);
  m << std::complex<double>(0.7071067811865476, -0.5), 0, 0, 1;
  circuit_->AppendInstruction(gate_id::kUnitary, GateMatrices::Rounded(ToGateMatrix(m)), 0, {}, circuit_->instructions,
                              "");
  // Only the first entry is compared. A negative imaginary part keeps its sign after "+j", giving
  // "+j-0.500000".
  EXPECT_EQ(Text(Last()).substr(0, 30), "unitary([[0.707107+j-0.500000,");
}

TEST_F(InstructionTextTest, CompositeIsNamedByItsLabel) {
  auto block = AppendComposite(circuit_->instructions, "Rccx", {0, 1, 2});
  AppendOneQubit(*circuit_, gate_id::kH, 0, &block->nested);
  // The nested H does not appear; the line shows the composite's label and its own qubits.
  EXPECT_EQ(Text(*block), "Rccx q[0], q[1], q[2];");
}

TEST_F(InstructionTextTest, IndicesOutsideTheRegistersFail) {
  Instruction measure;
  measure.gate_id = gate_id::kMeasure;
  // Register q has size 3, so 3 is the first index past it.
  measure.qubits = {3};
  try {
    Text(measure);
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid Qubit Index: 3");
  }
  measure.qubits = {0};
  measure.clbits = {2};
  std::string text = "unchanged";
  try {
    InstructionToText(text, measure, *circuit_);
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid Classical Bit Index: 2");
  }
  // The qubit was valid and only the classical bit failed, yet nothing of the line reached the
  // caller's string.
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
