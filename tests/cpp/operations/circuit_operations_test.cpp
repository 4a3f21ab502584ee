// Whole-circuit operations checked against dense unitaries multiplied out in
// the test: symbolic gates after binding, inverse, control, compose/append
// mappings, parameter-assignment failures and the layout optimiser.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/circuit_queries.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "dense_records.h"
#include "gates/gate_methods.h"
#include "operations/circuit_operations.h"
#include "operations/multi_controlled.h"
#include "operations/record_helpers.h"
#include "precision_scope.h"
#include "small_stack.h"

namespace {

using namespace dense;
namespace ops = operations;
namespace rec = operations::detail;

class OperationsTest : public ::testing::TestWithParam<unsigned char> {
 protected:
  bool Single() const { return GetParam() != 1; }
  double Tolerance() const { return Single() ? 5e-5 : 1e-11; }
  M Unitary(const QuantumCircuit& qc, int n) const { return Multiply(qc.instructions, n, Single()); }
};

// A random circuit of one- and two-qubit gates whose controlled forms and
// inverses exist, built from the library's record appenders.
void AddRandomGates(QuantumCircuit& qc, int n, int count, std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::uniform_int_distribution<int> qubit(0, n - 1), kind(0, 9);
  for (int k = 0; k < count; ++k) {
    const uint64_t a = qubit(rng);
    uint64_t b = qubit(rng);
    while (n > 1 && b == a) b = qubit(rng);
    const double x = angle(rng), y = angle(rng), z = angle(rng);
    auto& l = qc.instructions;
    switch (n > 1 ? kind(rng) : kind(rng) % 5) {
      case 0: rec::AppendH(qc, a, l, ""); break;
      case 1: rec::AppendP(qc, a, x, l, ""); break;
      case 2: rec::AppendRY(qc, a, x, l, ""); break;
      case 3: rec::AppendOne(qc, 17, a, {x, y, z}, l, "", [&](auto t) { return UMatrix<decltype(t)>(x, y, z); }); break;
      case 4: rec::AppendOne(qc, 16, a, {x}, l, "", [&](auto t) { return RZMatrix<decltype(t)>(x); }); break;
      case 5: rec::AppendCX(qc, a, b, l, ""); break;
      case 6: rec::AppendCP(qc, a, b, x, l, ""); break;
      case 7: rec::AppendCU(qc, a, b, {x, y, z, 0.4}, l, ""); break;
      case 8: rec::AppendTwo(qc, 40, a, b, {}, l, "", [](auto t) { return GateMatrix<decltype(t)>(GateMatrixSWAP<decltype(t)>); }); break;
      default: rec::AppendTwo(qc, 28, a, b, {x}, l, "", [&](auto t) { return CRZMatrix<decltype(t)>(x); }); break;
    }
  }
}

TEST_P(OperationsTest, InverseTimesCircuitIsTheIdentity) {
  PrecisionScope precision(GetParam());
  std::mt19937 rng(11);
  for (int n = 1; n <= 4; ++n) {
    auto qc = std::make_shared<QuantumCircuit>(n, 1);
    AddRandomGates(*qc, n, 25, rng);
    qc->global_phase = 0.3;
    auto inverse = ops::Inverse(*qc);
    EXPECT_EQ(inverse->global_phase, -0.3);
    EXPECT_LT(MaxDiff(Unitary(*inverse, n) * Unitary(*qc, n), M::Identity(1 << n, 1 << n)), Tolerance()) << n;
  }
}

TEST(Operations, InverseKeepsConditionsAndRefusesMeasurementAndComposites) {
  auto qc = std::make_shared<QuantumCircuit>(2, 2);
  rec::AppendOne(*qc, 5, 0, {}, qc->instructions, "L", [](auto t) { return GateMatrix<decltype(t)>(GateMatrixT<decltype(t)>); });
  qc->instructions.back()->has_condition = true;
  qc->instructions.back()->condition_bit = 1;
  qc->instructions.back()->condition_value = 1;
  auto inverse = ops::Inverse(*qc);
  const Instruction& r = *inverse->instructions.front();
  EXPECT_EQ(r.gate_id, gate_id::kTdg);
  EXPECT_EQ(r.label, "L");
  EXPECT_TRUE(r.has_condition);
  EXPECT_EQ(r.condition_bit, 1u);

  for (int32_t refused : {gate_id::kMeasure, gate_id::kReset, gate_id::kComposite}) {
    auto other = std::make_shared<QuantumCircuit>(2, 2);
    auto record = std::make_shared<Instruction>();
    record->gate_id = refused;
    record->qubits = {0};
    other->instructions.push_back(record);
    try {
      ops::Inverse(*other);
      ADD_FAILURE() << refused;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), "This circuit cannot be inverted");
    }
  }
}

TEST_P(OperationsTest, ControlMatchesTheDenseControlledUnitary) {
  PrecisionScope precision(GetParam());
  std::mt19937 rng(5);
  const std::vector<std::string> states_for = {"", "1", "01", "100"};
  for (int n = 1; n <= 3; ++n) {
    for (const std::string& state : {std::string(), states_for[n]}) {
      const int m = 2;
      auto qc = std::make_shared<QuantumCircuit>(m, 0);
      AddRandomGates(*qc, m, 12, rng);
      ops::MCX(*qc, {0}, 1);
      qc->global_phase = 0.7;
      SCOPED_TRACE(testing::Message() << n << " controls, state '" << state << "'");
      auto controlled = ops::Control(*qc, n, "", state);
      EXPECT_EQ(controlled->num_ctrl_qubits, static_cast<uint64_t>(n));
      const M expected = ControlledDense(Unitary(*qc, m), 0.7, n, m, state);
      EXPECT_LT(MaxDiff(Unitary(*controlled, n + m), expected), Tolerance());
    }
  }
}

// An attached circuit keeps its phase in the host, by every way of attaching
// it, at every level of nesting, and a control turns it into a phase on the
// controls: the phase pi of an empty circuit, -I, is Z on a control.
TEST_P(OperationsTest, AttachedCircuitsKeepTheirPhaseThroughControl) {
  PrecisionScope precision(GetParam());
  std::mt19937 rng(23);
  auto sub = std::make_shared<QuantumCircuit>(2, 0, "sub", 0.5);
  AddRandomGates(*sub, 2, 6, rng);
  auto inner = std::make_shared<QuantumCircuit>(2, 0, "inner", -1.2);
  rec::AppendH(*inner, 1, inner->instructions, "");
  ops::Append(*inner, *sub, {1, 0}, {});
  auto host = std::make_shared<QuantumCircuit>(3, 0, "host", 0.25);
  ops::Append(*host, *sub, {2, 0}, {});
  ops::Compose(*host, *sub, {0, 1}, {}, true);
  ops::Append(*host, *ops::ToGate(*inner, ""), {1, 2}, {});
  EXPECT_EQ(host->instructions.back()->global_phase, -1.2);
  EXPECT_EQ(host->global_phase, 0.75);  // compose adds sub's phase to the host's own
  EXPECT_EQ(ops::Repeat(*host, 3)->global_phase, 2.25);
  M expected = M::Identity(8, 8);
  M one_sub = Unitary(*sub, 2) * std::exp(I1 * 0.5);
  M inner_u = M::Identity(4, 4);
  ApplyTo(inner_u, H(), {1});
  ApplyTo(inner_u, one_sub, {1, 0});
  inner_u *= std::exp(I1 * -1.2);
  ApplyTo(expected, one_sub, {0, 1});
  ApplyTo(expected, one_sub, {2, 0});
  ApplyTo(expected, inner_u, {1, 2});
  EXPECT_LT(MaxDiff(Unitary(*host, 3) * std::exp(I1 * host->global_phase), expected * std::exp(I1 * 0.25)),
            Tolerance());
  for (int n = 1; n <= 2; ++n) {
    auto controlled = ops::Control(*host, n, "", "");
    EXPECT_LT(MaxDiff(Unitary(*controlled, n + 3), ControlledDense(expected, 0.25, n, 3, "")), Tolerance()) << n;
  }
  auto minus_identity = std::make_shared<QuantumCircuit>(1, 0, "m", kPi);
  auto wrapper = std::make_shared<QuantumCircuit>(1, 0);
  ops::Append(*wrapper, *minus_identity, {}, {});
  const M z_on_control = ControlledDense(M::Identity(2, 2), kPi, 1, 1, "");
  EXPECT_LT(MaxDiff(z_on_control, M(Eigen::Vector4cd(1, -1, 1, -1).asDiagonal())), 1e-15);
  EXPECT_LT(MaxDiff(Unitary(*ops::Control(*wrapper, 1, "", ""), 2), z_on_control), Tolerance());
}

TEST_P(OperationsTest, ControlOfMultiControlledCompositesAndRotations) {
  PrecisionScope precision(GetParam());
  auto qc = std::make_shared<QuantumCircuit>(4, 0);
  ops::C3X(*qc, 2, 0, 1, 3);
  ops::MCRZ(*qc, 0.9, {0, 2}, 1);
  ops::MCU3(*qc, 0.3, 0.2, -1.1, {3}, 0);
  ops::C3SqrtX(*qc, 0, 1, 3, 2);
  ops::MCY(*qc, {1, 2}, 0);
  for (int n = 1; n <= 2; ++n) {
    auto controlled = ops::Control(*qc, n, "c", "");
    EXPECT_EQ(controlled->name, "c");
    EXPECT_LT(MaxDiff(Unitary(*controlled, n + 4), ControlledDense(Unitary(*qc, 4), 0, n, 4, "")), Tolerance()) << n;
  }
}

TEST(Operations, ControlRefusesWhatHasNoControlledForm) {
  auto expect_refusal = [](const std::function<void(QuantumCircuit&)>& add, const std::string& message) {
    auto qc = std::make_shared<QuantumCircuit>(2, 2);
    add(*qc);
    try {
      ops::Control(*qc, 1, "", "");
      ADD_FAILURE() << message;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expect_refusal(
      [](QuantumCircuit& qc) {
        auto r = std::make_shared<Instruction>();
        r->gate_id = gate_id::kMeasure;
        r->qubits = {0};
        r->clbits = {0};
        qc.instructions.push_back(r);
      },
      "Gate measure is not supported at this time for this operation");
  expect_refusal(
      [](QuantumCircuit& qc) {
        rec::AppendH(qc, 0, qc.instructions, "");
        qc.instructions.back()->has_condition = true;
      },
      "Gate h is not supported at this time for this operation");
  // A user circuit named like a multi-controlled gate is rebuilt record by record, not taken for one.
  auto inner = std::make_shared<QuantumCircuit>(2, 0, "mcx");
  rec::AppendH(*inner, 1, inner->instructions, "");
  auto host = std::make_shared<QuantumCircuit>(2, 0);
  ops::Append(*host, *inner, {}, {});
  auto controlled = ops::Control(*host, 1, "", "");
  EXPECT_EQ(controlled->instructions.front()->label, "mcx_1");
  EXPECT_LT(MaxDiff(Multiply(controlled->instructions, 3),
                    ControlledDense(Multiply(host->instructions, 2), 0, 1, 2, "")),
            1e-12);

  auto qc = std::make_shared<QuantumCircuit>(1, 0);
  for (const auto& [n, state, message] :
       std::vector<std::tuple<int, std::string, std::string>>{
           {0, "", "Atleast one control qubit is expected."},
           {2, "1", "Number of control qubits should match the length of control state string"},
           {2, "1x", "Control state string has illegal characters."}}) {
    try {
      ops::Control(*qc, n, "", state);
      ADD_FAILURE() << message;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_P(OperationsTest, SymbolicMultiControlledGatesBindToTheirUnitary) {
  PrecisionScope precision(GetParam());
  const double a = 0.61, b = -2.3, c = 1.7;
  Parameter pa("a"), pb("b[1]"), pc("c");
  const ops::ParameterBindings bindings = {{"a", a}, {"b[1]", b}, {"c", c}};
  struct Case {
    const char* name;
    std::function<void(QuantumCircuit&, const std::vector<int64_t>&, uint64_t)> add;
    M u;
  };
  const std::vector<Case> cases = {
      {"mcp", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCP(q, pa, cs, t); }, Phase(a)},
      {"mcr1", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCR1(q, pa, cs, t); }, Phase(a)},
      {"mcrx", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCRX(q, pb, cs, t); }, RX(b)},
      {"mcry", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCRY(q, pa, cs, t); }, RY(a)},
      {"mcrz", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCRZ(q, pc, cs, t); }, RZ(c)},
      {"mcu3", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCU3(q, pa, pb, pc, cs, t); }, U3(a, b, c)},
  };
  for (const auto& test_case : cases) {
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(testing::Message() << test_case.name << " with " << k << " controls");
      std::vector<int64_t> controls;
      std::vector<uint64_t> sorted;
      for (int q = 1; q <= k; ++q) {
        controls.push_back(q);
        sorted.push_back(q);
      }
      auto qc = std::make_shared<QuantumCircuit>(k + 1, 0);
      test_case.add(*qc, controls, 0);
      auto bound = ops::AssignParameters(*qc, bindings, false);
      EXPECT_EQ(ops::NumParameters(*bound), 0);
      EXPECT_GT(ops::NumParameters(*qc), 0);
      EXPECT_LT(MaxDiff(Unitary(*bound, k + 1), MultiControlled(test_case.u, sorted, 0, k + 1)), Tolerance());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, OperationsTest, ::testing::Values(1, 0));

// Every gate method with angles, called with Parameters and then bound, gives
// the record its numeric call gives: the numeric kind, the values in order and
// both matrices. A new table row is covered as soon as it exists.
TEST(Operations, SymbolicGateMethodsBindToTheirNumericRecords) {
  const double theta = 0.3, phi = -1.1, lambda = 0.7, gamma = 0.25, vx = 0.4, vy = -0.9, vz = 1.3;
  const ops::ParameterBindings bindings = {{"theta", theta}, {"phi", phi}, {"lambda", lambda}, {"gamma", gamma},
                                           {"vx", vx},       {"vy", vy},   {"vz", vz}};
  struct Case {
    const char* method;
    std::function<void(QuantumCircuit&)> numeric, symbolic;
  };
  std::vector<Case> cases;
#define HFL_TEST_VALUE(a) a
#define HFL_TEST_PARAMETER(a) Parameter(#a)
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, parameters_first, doc)        \
  cases.push_back({#method, [&](QuantumCircuit& qc) { gates::method(qc, HFL_ANGLES_AS(HFL_TEST_VALUE, ANGLES), 0); }, \
                   [&](QuantumCircuit& qc) { gates::method(qc, HFL_ANGLES_AS(HFL_TEST_PARAMETER, ANGLES), 0); }});
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, first, second, doc) \
  cases.push_back({#method,                                                                                      \
                   [&](QuantumCircuit& qc) { gates::method(qc, HFL_ANGLES_AS(HFL_TEST_VALUE, ANGLES), 0, 1); },  \
                   [&](QuantumCircuit& qc) { gates::method(qc, HFL_ANGLES_AS(HFL_TEST_PARAMETER, ANGLES), 0, 1); }});
#include "circuit/gate_table.def"
#undef HFL_TEST_VALUE
#undef HFL_TEST_PARAMETER
  ASSERT_GE(cases.size(), 20u);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.method);
    auto numeric = std::make_shared<QuantumCircuit>(2, 0);
    auto symbolic = std::make_shared<QuantumCircuit>(2, 0);
    test_case.numeric(*numeric);
    test_case.symbolic(*symbolic);
    ops::AssignParameters(*symbolic, bindings, true);
    ASSERT_EQ(symbolic->instructions.size(), 1u);
    const Instruction& want = *numeric->instructions.front();
    const Instruction& got = *symbolic->instructions.front();
    EXPECT_EQ(got.gate_id, want.gate_id);
    EXPECT_EQ(got.params, want.params);
    EXPECT_EQ(got.matrix_double, want.matrix_double);
    EXPECT_EQ(got.matrix_float, want.matrix_float);
  }
}

TEST(Operations, FailedAssignmentChangesNothing) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  ops::MCP(*qc, Parameter("t"), {0, 1}, 2);
  ops::MCRX(*qc, Parameter("u"), {0}, 2);
  const GateMatrix<double> before_first = qc->instructions.front()->nested.front()->matrix_double;
  for (bool inplace : {true, false}) {
    try {
      ops::AssignParameters(*qc, {{"t", 1.0}}, inplace);
      ADD_FAILURE();
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Parameter not found for gate: U");
    }
    EXPECT_EQ(qc->instructions.front()->nested.front()->gate_id, gate_id::kMCPStepSym);
    EXPECT_EQ(qc->instructions.front()->nested.front()->matrix_double, before_first);
    EXPECT_TRUE(qc->instructions.front()->params.empty());
  }
  // Bindings come first; a text is a number only when all of it is one.
  auto p = std::make_shared<QuantumCircuit>(1, 0);
  rec::AppendOne(*p, 57, 0, {}, p->instructions, "", [](auto t) { return GateMatrix<decltype(t)>(GateMatrixI<decltype(t)>); });
  p->instructions.back()->param_names = {"2theta"};
  EXPECT_THROW(ops::AssignParameters(*p, {}, true), RunTimeError);
  ops::AssignParameters(*p, {{"2theta", 0.5}}, true);
  EXPECT_EQ(p->instructions.back()->params, std::vector<double>{0.5});
  EXPECT_EQ(p->instructions.back()->gate_id, gate_id::kP);
}

TEST(Operations, AppendAndComposeMapQubitsBitsAndConditions) {
  auto other = std::make_shared<QuantumCircuit>(2, 2, "sub");
  rec::AppendCX(*other, 0, 1, other->instructions, "");
  other->instructions.back()->has_condition = true;
  other->instructions.back()->condition_bit = 1;
  ops::MCX(*other, {1}, 0);
  auto host = std::make_shared<QuantumCircuit>(3, 3);
  EXPECT_EQ(ops::Append(*host, *other, {2, 0}, {0, 2}), 0);
  const Instruction& composite = *host->instructions.back();
  EXPECT_EQ(composite.label, "sub");
  EXPECT_EQ(composite.qubits, (std::vector<uint64_t>{2, 0}));
  const Instruction& cx = *composite.nested.front();
  EXPECT_EQ(cx.qubits, (std::vector<uint64_t>{2, 0}));
  EXPECT_EQ(cx.condition_bit, 2u);

  // A gate's nested records follow their position in the gate's qubit list.
  auto source = std::make_shared<QuantumCircuit>(5, 0);
  auto gate = ops::C3X(*source, 4, 2, 0, 3);
  auto target = std::make_shared<QuantumCircuit>(4, 0);
  ops::Append(*target, *gate, {0, 1, 2, 3}, {});
  EXPECT_EQ(target->instructions.back()->qubits, (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_LT(MaxDiff(Multiply(target->instructions, 4), MultiControlled(X(), {0, 1, 2}, 3, 4)), 1e-12);
  // An ordinary gate is attached as itself.
  auto one = ops::MCX(*source, {1}, 0);
  ops::Compose(*target, *one, {3, 2}, {}, true);
  EXPECT_EQ(target->instructions.front()->gate_id, gate_id::kCX);
  EXPECT_EQ(target->instructions.front()->qubits, (std::vector<uint64_t>{3, 2}));

  const std::size_t size = host->instructions.size();
  for (const auto& [call, message] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[&] { ops::Append(*host, *other, {1, 1}, {}); }, "The qubit list has repeated entries."},
           {[&] { ops::Append(*host, *other, {0, 3}, {}); },
            "Invalid Qubit Vector Parameter passed to the gate instruction."},
           {[&] { ops::Append(*host, *other, {0, 1}, {0, 0}); }, "The clbit list has repeated entries."},
           {[&] { ops::Compose(*host, *other, {0, 1}, {0}, false); },
            "The classical register size of the other circuit is larger."},
           {[&] { ops::Compose(*target, *gate, {}, {}, false); }, "Either the qubit list is not of the correct size"},
           {[&] { ops::Append(*host, Gate("empty"), {}, {}); }, "The gate holds no instruction to attach."}}) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(host->instructions.size(), size);
  }
}

// A circuit of one qubit and three bits storing the slots given, whose
// records measure q0 into each bit of `measured` and apply x under a test
// of each bit of `tested` (for 1), in that order.
std::shared_ptr<QuantumCircuit> StoringCircuit(std::vector<int64_t> slots, const std::vector<uint64_t>& tested,
                                               const std::vector<uint64_t>& measured) {
  auto qc = std::make_shared<QuantumCircuit>(1, 3);
  qc->clbit_slots = std::move(slots);
  for (uint64_t bit : tested) {
    rec::AppendOne(*qc, gate_id::kX, 0, {}, qc->instructions, "",
                   [](auto t) { return GateMatrix<decltype(t)>(GateMatrixX<decltype(t)>); });
    qc->instructions.back()->has_condition = true;
    qc->instructions.back()->condition_bit = bit;
    qc->instructions.back()->condition_value = 1;
  }
  for (uint64_t bit : measured) gates::measure(*qc, 0, bit, "");
  return qc;
}

TEST(Operations, AttachCarriesStoredValuesWhereTheirRecordsSeeThem) {
  const int64_t o = kClbitStoresOne, z = kClbitStoresZero, n = kClbitNotStored;
  // Behind: the later value wins where the host's records leave the bit
  // alone, and so does one the attached circuit's own measurement
  // overwrites first, where the host's records never read the bit's start
  // (they measure it): it is the last value the text of both stores.
  auto host = StoringCircuit({o, n, z}, {}, {1});
  ops::Append(*host, *StoringCircuit({z, o, o}, {}, {1}), {}, {});
  EXPECT_EQ(host->clbit_slots, (std::vector<int64_t>{z, o, o}));
  // Where they read it (a test of the bit for another value), that value
  // is left out.
  host = StoringCircuit({n, n, n}, {1}, {});
  ops::Append(*host, *StoringCircuit({n, o, n}, {}, {1}), {}, {});
  EXPECT_EQ(host->clbit_slots, (std::vector<int64_t>{n, n, n}));
  // At the front: the host's value wins where its records see it; one its
  // own measurement overwrites first gives way to the attached circuit's
  // start, which that circuit tests.
  host = StoringCircuit({o, n, z}, {}, {0});
  ops::Compose(*host, *StoringCircuit({n, z, o}, {0}, {}), {}, {}, true);
  EXPECT_EQ(host->clbit_slots, (std::vector<int64_t>{n, z, z}));
  // Refused, the host is as it was.
  host = StoringCircuit({n, n, n}, {}, {2});
  const std::size_t records = host->instructions.size();
  EXPECT_THROW(ops::Append(*host, *StoringCircuit({n, n, z}, {}, {}), {}, {}), RunTimeError);
  EXPECT_THROW(ops::Compose(*StoringCircuit({n, o, n}, {}, {}), *StoringCircuit({n, n, n}, {1}, {}), {}, {}, true),
               RunTimeError);
  EXPECT_EQ(host->instructions.size(), records);
  EXPECT_EQ(host->clbit_slots, (std::vector<int64_t>{n, n, n}));
}

TEST(Operations, OptimiserExample) {
  std::string printed;
  const OutputSink line = SetOutputSink([&](const std::string& t) { printed += t + "\n"; });
  const OutputSink text = SetTextSink([&](const std::string& t) { printed += t; });
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  rec::AppendCX(*qc, 0, 1, qc->instructions, "");
  rec::AppendCX(*qc, 0, 2, qc->instructions, "");
  rec::AppendCX(*qc, 2, 0, qc->instructions, "");
  const auto costs = ops::OptimizeQuantumCircuit(*qc);
  SetOutputSink(line);
  SetTextSink(text);
  EXPECT_EQ(costs, (std::pair<int64_t, int64_t>{5, 3}));
  std::vector<std::vector<uint64_t>> qubits;
  for (const auto& r : qc->instructions) qubits.push_back(r->qubits);
  EXPECT_EQ(qubits, (std::vector<std::vector<uint64_t>>{{1, 0}, {1, 2}, {2, 1}}));
  EXPECT_EQ(qc->qubit_order.renumbering, (std::vector<uint64_t>{1, 0, 2}));
  EXPECT_TRUE(qc->qubit_order.layout.empty());  // no run gave one
  EXPECT_NE(printed.find("{ {      +1        +1        +0  },\n {      +0        +1        +1  },\n"
                         " {      +1        +0        +2  },\n}\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("OptimizeForNearestNeighbor Initial cost: 5 Final cost: 3"), std::string::npos);
}

TEST(Operations, FinalMeasurementsRepeatAndQueries) {
  auto qc = std::make_shared<QuantumCircuit>(2, 2);
  rec::AppendH(*qc, 0, qc->instructions, "");
  rec::AppendCX(*qc, 0, 1, qc->instructions, "");
  for (uint64_t q : {0, 1}) {
    auto m = std::make_shared<Instruction>();
    m->gate_id = gate_id::kMeasure;
    m->qubits = {q};
    m->clbits = {q};
    qc->instructions.push_back(m);
  }
  qc->AppendBarrierInstruction(0, "");
  EXPECT_EQ(ops::NumNonlocalGates(*qc), 1);
  EXPECT_EQ(ops::NumConnectedComponents(*qc, false), 1);
  EXPECT_EQ(ops::NumConnectedComponents(*qc, true), 1);
  auto stripped = ops::RemoveFinalMeasurements(*qc, false);
  EXPECT_EQ(stripped->instructions.size(), 2u);  // the barrier and both measurements go
  EXPECT_EQ(qc->instructions.size(), 5u);
  EXPECT_EQ(ops::Repeat(*qc, 0), nullptr);
  EXPECT_EQ(ops::Repeat(*qc, 3)->instructions.size(), 15u);
  EXPECT_THROW(ops::Repeat(*qc, -1), std::invalid_argument);
  auto reversed = ops::ReverseBits(*qc);
  EXPECT_EQ((*std::next(reversed->instructions.begin()))->qubits, (std::vector<uint64_t>{1, 0}));
  // Timing: stamps in nanoseconds, reported in milliseconds.
  auto timed = std::make_shared<QuantumCircuit>(2, 0);
  rec::AppendH(*timed, 0, timed->instructions, "");
  rec::AppendCX(*timed, 0, 1, timed->instructions, "");
  timed->instructions.front()->start_stamp = 1000000;
  timed->instructions.back()->start_stamp = 2999999;
  timed->instructions.back()->end_stamp = 5000000;
  EXPECT_EQ(ops::QubitStartTime(*timed, 1), 1.0);
  EXPECT_EQ(ops::QubitEndTime(*timed, 1), 4.0);
  EXPECT_DOUBLE_EQ(ops::QubitDuration(*timed, 1), 2.000001);
  EXPECT_EQ(ops::QubitStartTime(*qc, 0), -1.0);
  EXPECT_EQ(ops::QubitDuration(*qc, 0), 0.0);
}

// Nests far deeper than the bound lets a circuit be built with (as a C++
// caller may assemble them) are walked by every operation on the smallest
// stack; those that would make a composite deeper still refuse by the bound
// before anything changes.
TEST(Operations, WholeCircuitOperationsWalkNestsOfAnyDepthOnTheSmallestStack) {
  constexpr int kDepth = 20000;
  OnThreadWithStack(kSmallStack, [] {
    auto qc = std::make_shared<QuantumCircuit>(2, 2);
    InstructionList* into = &qc->instructions;
    for (int k = 0; k < kDepth; ++k) {
      InstructionPtr composite = rec::NewComposite(*qc, {0, 1}, 0, "level" + std::to_string(k), "");
      InstructionList& nested = composite->nested;
      into->push_back(std::move(composite));
      into = &nested;
    }
    rec::AppendH(*qc, 0, *into, "");
    rec::AppendCX(*qc, 0, 1, *into, "");
    qc->AppendParameterizedInstruction(gate_id::kRYSym, GateMatrices(), 1, {"theta"}, *into, "");
    auto m = std::make_shared<Instruction>();
    m->gate_id = gate_id::kMeasure;
    m->qubits = {1};
    m->clbits = {1};
    into->push_back(m);
    into->front()->start_stamp = 7000000;
    into->back()->end_stamp = 10000000;
    auto innermost = [](const QuantumCircuit& c) {
      const InstructionList* list = &c.instructions;
      for (int k = 0; k < kDepth; ++k) list = &list->front()->nested;
      return std::vector<InstructionPtr>(list->begin(), list->end());
    };

    EXPECT_EQ(ops::NumParameters(*qc), 1);
    const auto bound = ops::AssignParameters(*qc, {{"theta", 0.5}}, false);
    EXPECT_EQ(ops::NumParameters(*bound), 0);
    EXPECT_EQ(innermost(*bound)[2]->gate_id, gate_id::kRY);
    EXPECT_EQ(innermost(*bound)[2]->params, std::vector<double>{0.5});
    EXPECT_EQ(innermost(*ops::ReverseBits(*qc))[1]->qubits, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(ops::Repeat(*qc, 2)->instructions.size(), 2u);
    const auto stripped = ops::RemoveFinalMeasurements(*qc, false);
    EXPECT_EQ(innermost(*stripped).size(), 3u);
    EXPECT_EQ(ops::QubitStartTime(*qc, 0), 0.0);
    EXPECT_EQ(ops::QubitEndTime(*qc, 1), 3.0);
    // 5 for each of h and ry, 7 * 2 for the cx.
    EXPECT_EQ(GetCircuitComplexity(qc.get()), 24u);

    const std::string report = "The circuit would exceed 200 nested composite gates.";
    auto refused = [&](const std::function<void()>& call) {
      try {
        call();
      } catch (const RunTimeError& e) {
        return std::string(e.what()) == report;
      }
      return false;
    };
    // Controlled record by record (a measurement has no controlled form).
    EXPECT_TRUE(refused([&] { ops::Control(*stripped, 1, "", ""); }));
    EXPECT_TRUE(refused([&] { ops::ToGate(*qc, ""); }));
    QuantumCircuit host(2, 2);
    EXPECT_TRUE(refused([&] { ops::Append(host, *qc, {}, {}); }));
    EXPECT_TRUE(refused([&] { ops::Compose(host, *qc, {}, {}, true); }));
    EXPECT_TRUE(host.instructions.empty());
  });
}

}  // namespace
