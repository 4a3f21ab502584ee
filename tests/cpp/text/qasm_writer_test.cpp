// OpenQASM 2.0 and 3 texts of circuits built record by record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "circuit/call_stack.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/output_sink.h"
#include "qasm/qasm2_loader.h"
#include "qasm3/openqasm.h"
#include "text/qasm_writer.h"
#include "text/qasm_writer_impl.h"
#include "small_stack.h"
#include "text_test_support.h"

using namespace text_test;

// The writers refuse what the loaders of their dialect would refuse.
static_assert(qasm_detail::kMaxQasm2ClassicalBits == static_cast<uint64_t>(kMaxClassicalBits));
static_assert(qasm_detail::kMaxQasm3RegisterBits == InterpreterLimits::kMaxClassicalBits);

namespace {

std::string Qasm2(const QuantumCircuit& qc) { return CircuitToQasm(qc, QasmDialect::kOpenQasm2); }
std::string Qasm3(const QuantumCircuit& qc) { return CircuitToQasm(qc, QasmDialect::kOpenQasm3); }

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

GateMatrix<double> Matrix2(std::complex<double> a, std::complex<double> b, std::complex<double> c,
                           std::complex<double> d) {
  GateMatrix<double> m(2, 2);
  m(0, 0) = a;
  m(0, 1) = b;
  m(1, 0) = c;
  m(1, 1) = d;
  return m;
}

// The expected texts live in qasm_golden/ beside this file, where the Python
// tests also check that each one is valid OpenQASM.
void ExpectGolden(const std::string& actual, const std::string& file) {
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.rfind('/')) + "/qasm_golden/";
  const std::string expected = ReadBytes(dir + file);
  ASSERT_FALSE(expected.empty()) << "missing golden file " << file;
  EXPECT_EQ(actual, expected) << file;
}

}  // namespace

TEST(QasmWriter, ExampleCircuitWithCompositeConditionAndMeasurement) {
  auto qc = MakeCircuit({{"q", 3}}, {{"c", 3}}, {}, "example");
  auto gate = Composite(qc->instructions, "mygate", {0, 1});
  Add(gate->nested, gate_id::kH, {0});
  Add(gate->nested, gate_id::kCX, {0, 1});
  ConditionOnRegister(Add(*qc, gate_id::kX, {2}), qc->classical_registers[0], 1);
  Measure(*qc, 0, 0);
  ExpectGolden(Qasm2(*qc), "example.qasm");
  ExpectGolden(Qasm3(*qc), "example.qasm3");
}

TEST(QasmWriter, EmptyCircuitEndsWithTheInstructionsComment) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 1}}, {{"anc", 1}}, "empty");
  ExpectGolden(Qasm2(*qc), "empty.qasm");
  ExpectGolden(Qasm3(*qc), "empty.qasm3");
}

TEST(QasmWriter, StandardCompositesAreCalledAndOthersDefined) {
  auto qc = MakeCircuit({{"q", 5}}, {}, {}, "std");
  Composite(qc->instructions, "CCX", {0, 1, 2})->composite_kind = CompositeKind::kCCX;
  Composite(qc->instructions, "cswap", {0, 1, 2})->composite_kind = CompositeKind::kCSWAP;
  Composite(qc->instructions, "c3x", {0, 1, 2, 3})->composite_kind = CompositeKind::kC3X;
  Add(Composite(qc->instructions, "mcx", {0, 1, 2, 3})->nested, 1, {3});
  Add(Composite(qc->instructions, "ccz", {0, 1, 2})->nested, 1, {2});
  Add(Composite(qc->instructions, "mcphase", {0, 1}, {kPi / 2})->nested, 25, {0, 1}, {kPi / 2});
  // A label alone makes no gate of the include file: an appended circuit
  // named csx is defined from its body, under a name the reader takes.
  Add(Composite(qc->instructions, "csx", {0, 1})->nested, gate_id::kX, {0});
  ExpectGolden(Qasm2(*qc), "standard_composites.qasm");
  // stdgates.inc has no c3x, so OpenQASM 3 defines it from its (here empty) body.
  ExpectGolden(Qasm3(*qc), "standard_composites.qasm3");
}

TEST(QasmWriter, ConditionsOnBitsAndRegisters) {
  auto qc = MakeCircuit({{"q", 3}}, {{"c", 3}, {"flag", 1}}, {}, "cond");
  ConditionOnBit(Add(*qc, gate_id::kX, {2}), 0, 1);
  ConditionOnBit(Add(*qc, gate_id::kX, {0}), 3, 1);
  ConditionOnRegister(Add(*qc, gate_id::kX, {1}), qc->classical_registers[0], 5);
  ExpectGolden(Qasm3(*qc), "conditions.qasm3");
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }),
            "OpenQASM 2.0 can only condition on a whole classical register; the condition on c[0] needs qasm3().");
  // A one-bit register is its bit.
  qc->instructions.pop_front();
  ExpectGolden(Qasm2(*qc), "conditions_on_registers.qasm");
}

TEST(QasmWriter, AnglesAreMultiplesOfPiOrScientific) {
  auto qc = MakeCircuit({{"q", 1}}, {}, {}, "angles");
  for (double angle : {kPi / 2, 2 * kPi, -kPi / 2, 3 * kPi / 4, 0.0}) Add(*qc, gate_id::kRX, {0}, {angle});
  ExpectGolden(Qasm2(*qc), "angles.qasm");
}

TEST(QasmWriter, NumericCompositesAreDefinedAndCalledWithoutParameters) {
  auto qc = MakeCircuit({{"q", 1}}, {}, {}, "six");
  Add(Composite(qc->instructions, "six", {0}, {1, 2, 3, 4, 5, 6})->nested, 11, {0}, {1.0});
  ExpectGolden(Qasm2(*qc), "six_parameters.qasm");
}

TEST(QasmWriter, ParameterSetsOfOneLabelAreNumberedInCollectionOrder) {
  auto qc = MakeCircuit({{"q", 1}}, {}, {}, "ids");
  Add(Composite(qc->instructions, "A", {0}, {kPi})->nested, 11, {0}, {kPi});
  Add(Composite(qc->instructions, "B", {0})->nested, 1, {0});
  Add(Composite(qc->instructions, "A", {0}, {kPi / 2})->nested, 11, {0}, {kPi / 2});
  ExpectGolden(Qasm3(*qc), "label_ids.qasm3");
  // OpenQASM 2.0 identifiers begin with a lower-case letter.
  ExpectGolden(Qasm2(*qc), "label_ids.qasm");
}

TEST(QasmWriter, OneDefinitionServesEqualGatesOnOtherQubits) {
  auto qc = MakeCircuit({{"q", 3}}, {}, {}, "same");
  Add(Composite(qc->instructions, "two", {0, 1})->nested, 20, {0, 1});
  Add(Composite(qc->instructions, "two", {1, 2})->nested, 20, {1, 2});
  ExpectGolden(Qasm2(*qc), "same_gate_twice.qasm");
  // A different gate under the same label gets a definition of its own.
  Add(Composite(qc->instructions, "two", {0, 1})->nested, 1, {0});
  ExpectGolden(Qasm2(*qc), "same_label_other_body.qasm");
}

TEST(QasmWriter, NestedDefinitionsComeFirst) {
  auto qc = MakeCircuit({{"q", 2}}, {}, {}, "nest");
  auto outer = Composite(qc->instructions, "outer", {0, 1});
  Add(Composite(outer->nested, "inner", {0, 1})->nested, 20, {0, 1});
  Add(outer->nested, gate_id::kH, {1});
  ExpectGolden(Qasm2(*qc), "nested.qasm");
}

TEST(QasmWriter, CompositesHoldingMeasurementsAreWrittenInline) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}}, {}, "inline");
  auto sub = Composite(qc->instructions, "meas_sub", {0, 1});
  sub->clbits = {0, 1};
  Add(sub->nested, gate_id::kH, {0});
  auto inner = Add(sub->nested, gate_id::kMeasure, {0});
  inner->clbits = {0};
  ExpectGolden(Qasm2(*qc), "inline.qasm");
  ConditionOnRegister(sub, qc->classical_registers[0], 1);
  ExpectGolden(Qasm3(*qc), "inline_conditioned.qasm3");
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }),
            "OpenQASM 2.0 cannot express the conditioned gate meas_sub, which measures inside; use qasm3().");
  // Without a measurement inside, each line carries the condition.
  sub->nested.pop_back();
  Add(sub->nested, gate_id::kReset, {0});
  Add(sub->nested, gate_id::kBarrier, {1});
  ExpectGolden(Qasm2(*qc), "inline_conditioned.qasm");
}

TEST(QasmWriter, OutputRegistersAndMatrixGates) {
  auto qc = MakeCircuit({{"q", 1}}, {{"out", 2}}, {}, "mat");
  qc->classical_registers[0]->is_output = true;
  qc->AppendInstruction(gate_id::kUnitary, GateMatrices::Rounded(Matrix2(1, 0, 0, 1)), 0, {}, qc->instructions, "");
  const double r = 1 / std::sqrt(2.0);
  qc->AppendInstruction(gate_id::kUnitary, GateMatrices::Rounded(Matrix2(r, r, r, -r)), 0, {}, qc->instructions, "");
  ExpectGolden(Qasm3(*qc), "matrices_and_output.qasm3");
  ExpectGolden(Qasm2(*qc), "matrices_and_output.qasm");
  qc->AppendInstruction(gate_id::kUnitary, GateMatrices::Rounded(Matrix2(1, 1, 0, 1)), 0, {}, qc->instructions, "");
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }), "Unable to write gate unitary as OpenQASM: its matrix is not unitary.");
}

// A phase that belongs to a record goes with it: in OpenQASM 3 it stands in
// the body of a gate definition, never as a phase statement of the program,
// which a run's global_phase replaces. A definable composite holds its own;
// rv and unitary are called as a gate of their U and their phase; a composite
// written inline calls a gate of its phase alone ahead of its lines, under
// its condition; a standard composite with a phase is defined, as the
// include file's gate has none. The load keeps each call of such a gate as a
// composite of that phase, so that its text is written again.
TEST(QasmWriter, PhasesOfRecordsStandInTheirGateDefinitions) {
  auto qc = MakeCircuit({{"q", 3}}, {{"c", 2}}, {}, "phases");
  qc->global_phase = 0.5;
  auto sub = Composite(qc->instructions, "sub", {1, 2});
  sub->global_phase = 0.25;
  Add(sub->nested, gate_id::kH, {1});
  Add(sub->nested, gate_id::kRV, {2}, {0.4, -1.1, 0.7});
  auto measuring = Composite(qc->instructions, "msub", {0});
  measuring->global_phase = -kPi / 4;
  measuring->clbits = {0};
  Add(measuring->nested, gate_id::kX, {0});
  Add(measuring->nested, gate_id::kMeasure, {0})->clbits = {0};
  auto ccx = Composite(qc->instructions, "ccx", {0, 1, 2});
  ccx->composite_kind = CompositeKind::kCCX;
  ccx->global_phase = kPi / 2;
  Add(ccx->nested, gate_id::kCCX, {0, 1, 2});
  const std::complex<double> i(0, 1);
  qc->AppendInstruction(gate_id::kUnitary, GateMatrices::Rounded(Matrix2(0.6 * i, 0.8, -0.8, -0.6 * i)), 2, {},
                        qc->instructions, "");
  const std::string text = Qasm3(*qc);
  ExpectGolden(text, "phases.qasm3");
  // OpenQASM 2.0 writes no phase: the include file's ccx, rv's U alone.
  ExpectGolden(Qasm2(*qc), "phases.qasm");

  OpenQASM loader;
  const auto loaded = loader.LoadString(text, "", false, 0.0);
  EXPECT_EQ(loaded->global_phase, 0.5);
  std::vector<double> phases;
  for (const InstructionPtr& record : loaded->instructions) {
    if (record->gate_id == gate_id::kComposite) phases.push_back(record->global_phase);
  }
  EXPECT_EQ(phases.size(), 4u);  // sub, msub's phase, the ccx gate, unitary
  EXPECT_DOUBLE_EQ(phases[0], 0.25);
  EXPECT_DOUBLE_EQ(phases[1], -kPi / 4);
  loaded->name = "phases";
  EXPECT_EQ(Qasm3(*loaded), text);

  ConditionOnBit(measuring, 1, 0);
  EXPECT_NE(Qasm3(*qc).find("\nif (c[1]  == 0) {\nmsub_phase q[0];\nx q[0];\nmeasure q[0] -> c[0];\n}\n"),
            std::string::npos);
}

TEST(QasmWriter, StoredBitValuesAreDeclaredInOpenQasm3AndRefusedInOpenQasm2) {
  // The values the bits store: an initialiser of a plain register whose
  // bits all store one, a store after an output register (which takes no
  // initialiser), a store of each bit that stores one where the others
  // store nothing, nothing where no bit stores a value.
  auto qc = MakeCircuit({{"q", 1}}, {{"c", 3}, {"out", 2}, {"some", 3}, {"zero", 2}}, {}, "stored");
  qc->classical_registers[1]->is_output = true;
  const int64_t o = kClbitStoresOne, z = kClbitStoresZero;
  qc->clbit_slots = {z, z, o, o, z, 0, z, o, 0, 0};
  Add(*qc, gate_id::kX, {0});
  ExpectGolden(Qasm3(*qc), "stored_bits.qasm3");
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }),
            "OpenQASM 2.0 cannot express the value 1 stored in classical bit c[2]; use qasm3().");
  // A stored 0 is the 0 a creg holds anyway.
  qc->clbit_slots = {z, z, z, 0, z, 0, 0, z, 0, 0};
  qc->classical_registers[1]->is_output = false;
  EXPECT_NE(Qasm2(*qc).find("\ncreg c[3];\ncreg out[2];\ncreg some[3];\ncreg zero[2];\n\n"), std::string::npos);
  qc->classical_registers[1]->is_output = true;
  qc->clbit_slots.assign(10, 0);
  EXPECT_NE(Qasm3(*qc).find("\nbit[3] c;\noutput bit[2] out;\nbit[3] some;\nbit[2] zero;\n"), std::string::npos);
  // A 2.0 text would count c, some and zero beside the output register.
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }),
            "OpenQASM 2.0 cannot express the output register out, beside which c is not counted, as every classical "
            "bit it declares is counted; use qasm3().");
  qc->classical_registers[1]->is_output = false;
  EXPECT_EQ(Qasm2(*qc).find("= \""), std::string::npos);
}

TEST(QasmWriter, MeasurementsIntoARegisterThatDiscardsHaveNoTarget) {
  // The register that discards is not declared: the text claims no name for
  // it, and says nothing of its bits.
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 1}, {"discarded_1", 1}, {"discarded", 1}}, {}, "discards");
  qc->classical_registers[1]->discards = true;
  Measure(*qc, 0, 1);
  Measure(*qc, 1, 0);
  auto sub = Composite(qc->instructions, "meas_sub", {0});
  sub->clbits = {1};
  Add(sub->nested, gate_id::kMeasure, {0})->clbits = {1};
  const std::string text = Qasm3(*qc);
  EXPECT_NE(text.find("\nqubit[2] q;\nbit[1] c;\nbit[1] discarded;\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmeasure q[0];\nmeasure q[1] -> c[0];\nmeasure q[0];\n"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }),
            "OpenQASM 2.0 cannot express the measurement of q[0] that discards its outcome, as every classical bit "
            "it writes is counted; use qasm3().");
  // Nothing may read such a bit: the text has none.
  ConditionOnBit(Add(*qc, gate_id::kX, {0}), 1, 1);
  const std::string refusal =
      "Unable to write the circuit as OpenQASM: an instruction reads classical bit discarded_1[0], which only receives "
      "discarded measurement outcomes.";
  EXPECT_EQ(ErrorOf([&] { Qasm3(*qc); }), refusal);
  qc->instructions.pop_back();
  ConditionOnRegister(Add(*qc, gate_id::kX, {0}), qc->classical_registers[1], 1);
  EXPECT_EQ(ErrorOf([&] { Qasm3(*qc); }), refusal);
}

TEST(QasmWriter, NamesBecomeIdentifiers) {
  auto qc = MakeCircuit({{"my reg", 1}, {"h", 1}, {"Q", 1}}, {}, {}, "a*/b\nc");
  Add(Composite(qc->instructions, "my gate", {0})->nested, 1, {0});
  Add(Composite(qc->instructions, "", {1})->nested, 2, {1});
  Add(Composite(qc->instructions, "x", {2})->nested, 19, {2});
  ExpectGolden(Qasm3(*qc), "identifiers.qasm3");
  EXPECT_NE(Qasm2(*qc).find("qreg r_Q[1];\n"), std::string::npos);
}

TEST(QasmWriter, GatesMissingFromTheIncludeFileAreDefined) {
  auto qc = MakeCircuit({{"q", 2}}, {}, {}, "lib");
  Add(*qc, gate_id::kDCX, {0, 1});
  Add(*qc, gate_id::kCS, {0, 1});
  Add(*qc, gate_id::kI, {0});
  ExpectGolden(Qasm2(*qc), "library.qasm");
  auto three = MakeCircuit({{"q", 2}}, {}, {}, "lib3");
  Add(*three, gate_id::kCU1, {0, 1}, {kPi / 4});
  Add(*three, gate_id::kRXX, {0, 1}, {kPi});
  ExpectGolden(Qasm3(*three), "library.qasm3");
}

TEST(QasmWriter, DelaysInBothDialects) {
  auto qc = MakeCircuit({{"q", 1}}, {}, {}, "delay");
  Add(*qc, gate_id::kDelay, {0}, {100.0});
  ExpectGolden(Qasm2(*qc), "delay.qasm");
  Add(*qc, gate_id::kDelaySym, {0}, {}, {"t", "2"});
  // "t" is the T gate of the include file, so the parameter takes another name.
  ExpectGolden(Qasm3(*qc), "delay.qasm3");
}

TEST(QasmWriter, FreeParametersBecomeInputsInOpenQasm3Only) {
  auto qc = MakeCircuit({{"q", 2}}, {}, {}, "free");
  Add(*qc, gate_id::kRXSym, {0}, {}, {"theta"});
  Add(*qc, gate_id::kRYSym, {0}, {}, {"v[2]"});
  Add(*qc, gate_id::kRZSym, {0}, {}, {"v[0]"});
  Add(*qc, gate_id::kMCUStepSym, {0, 1}, {}, {"a", "-1.5707963267948966", "1.5707963267948966", "0", "2", "-1"});
  ExpectGolden(Qasm3(*qc), "inputs.qasm3");
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }),
            "OpenQASM 2.0 cannot express the unbound parameter theta; assign its value first or use qasm3().");
}

TEST(QasmWriter, SymbolicMultiControlledPhaseScalesItsSteps) {
  auto qc = MakeCircuit({{"q", 3}}, {}, {}, "mcp");
  auto mcp = Composite(qc->instructions, "mcphase", {0, 1, 2}, {}, {"lam"});
  mcp->num_controls = 2;
  Add(mcp->nested, gate_id::kMCPStepSym, {1, 2}, {}, {"lam", "2", "1"});
  Add(mcp->nested, gate_id::kCX, {1, 0});
  Add(mcp->nested, gate_id::kMCPStepSym, {0, 2}, {}, {"lam", "2", "-1"});
  Add(mcp->nested, gate_id::kCX, {1, 0});
  Add(mcp->nested, gate_id::kMCPStepSym, {0, 2}, {}, {"lam", "2", "1"});
  ExpectGolden(Qasm3(*qc), "symbolic_mcphase.qasm3");
}

TEST(QasmWriter, LookupFailuresNameTheIndex) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 1}}, {}, "bad");
  Add(*qc, gate_id::kH, {7});
  EXPECT_EQ(ErrorOf([&] { Qasm2(*qc); }), "Invalid Qubit Index: 7");
  qc->instructions.clear();
  Measure(*qc, 0, 4);
  EXPECT_EQ(ErrorOf([&] { Qasm3(*qc); }), "Invalid Classical Bit Index: 4");
  qc->instructions.clear();
  Add(*qc, gate_id::kTwoQubitMatrix, {0});
  EXPECT_EQ(ErrorOf([&] { Qasm3(*qc); }), "Unexpected gate provided.");
}

TEST(QasmWriter, ExportPrintsWritesAndReportsFileErrors) {
  auto qc = MakeCircuit({{"q", 1}}, {}, {}, "out");
  Add(*qc, gate_id::kH, {0});
  const std::string text = Qasm2(*qc);
  const std::string path = testing::TempDir() + "hfl_qasm_test.qasm";
  std::vector<std::string> printed;
  OutputSink previous = SetOutputSink([&](const std::string& line) { printed.push_back(line); });
  EXPECT_EQ(ExportQasm(*qc, QasmDialect::kOpenQasm2, false, path), text);
  EXPECT_EQ(ReadBytes(path), text);
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(ExportQasm(*qc, QasmDialect::kOpenQasm3, true, path), "");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], Qasm3(*qc));
  EXPECT_EQ(ReadBytes(path), Qasm3(*qc));
  printed.clear();
  const std::string bad = testing::TempDir() + "no/such/dir/out.qasm";
  EXPECT_EQ(ErrorOf([&] { ExportQasm(*qc, QasmDialect::kOpenQasm2, true, bad); }),
            "Unable to write the OpenQASM file: " + bad);
  EXPECT_TRUE(printed.empty());
  SetOutputSink(previous);
  std::remove(path.c_str());
}

// Composites nested as deep as the writers take them (200, one inside the
// next) are written from any thread, one of Python's smallest stack too; one
// more level is refused. Where the writer cannot have a thread of its own,
// a small stack refuses with the same report instead of running out.
TEST(QasmWriter, DeeplyNestedCompositesFitTheStackOfTheWriter) {
  auto nested = [](int depth) {
    auto qc = MakeCircuit({{"q", 1}}, {}, {}, "deep");
    InstructionList* list = &qc->instructions;
    for (int k = 0; k < depth; ++k) list = &Composite(*list, "level" + std::to_string(k), {0})->nested;
    Add(*list, gate_id::kH, {0});
    return qc;
  };
  const auto deepest = nested(201);
  const auto deeper = nested(202);
  // The gate that holds the phase of an rv at the deepest level is defined
  // one level further down.
  {
    InstructionList* list = &deepest->instructions;
    while (!list->empty() && list->front()->gate_id == gate_id::kComposite) list = &list->front()->nested;
    Add(*list, gate_id::kRV, {0}, {0.4, -1.1, 0.7});
  }
  const std::string refused = "Composite gates are nested too deeply to be written as OpenQASM.";
  auto check = [&] {
    for (QasmDialect dialect : {QasmDialect::kOpenQasm2, QasmDialect::kOpenQasm3}) {
      const std::string text = CircuitToQasm(*deepest, dialect);
      EXPECT_NE(text.find("gate level200 "), std::string::npos);
      EXPECT_EQ(text.find("gate rv_1 ") != std::string::npos, dialect == QasmDialect::kOpenQasm3);
      EXPECT_EQ(ErrorOf([&] { CircuitToQasm(*deeper, dialect); }), refused);
    }
  };
  check();
  OnThreadWithStack(kSmallStack, check);
  const NoStackThreads on_the_caller;
  OnThreadWithStack(qasm_detail::kWriterStackReserve + (std::size_t{32} << 10) * kStackScale, [&] {
    EXPECT_EQ(ErrorOf([&] { CircuitToQasm(*deepest, QasmDialect::kOpenQasm3); }), refused);
  });
}
