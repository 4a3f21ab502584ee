// The Gray-code synthesis of multi-controlled gates and the list-controlled
// builders on top of it (mcp, mcr1, mcu3, mcrx, mcry, mcrz, mcx and the
// single-target family).
#include "operations/multi_controlled.h"

#include <cmath>
#include <complex>
#include <functional>
#include <type_traits>

#include "circuit/text_helpers.h"
#include "gates/gate_methods.h"
#include "operations/record_helpers.h"

namespace operations {

using namespace detail;

namespace detail {

// Shared by CheckedControls and GrayWalk, so the limit reads the same whichever of them meets it
// first.
std::string TooManyControls() {
  return "Too many control qubits: at most " + std::to_string(kMaxControls) + " are supported.";
}

// Turns a caller's control list into the ascending, unsigned list the builders work on; the order
// the caller gave is lost. The checks run in a fixed order, which decides the message when several
// things are wrong: empty list, target among the controls, target range, control range, repeats,
// then the count. The two messages passed in let an entry keep its own wording.
std::vector<uint64_t> CheckedControls(const QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                                      const char* empty_message, const char* target_message) {
  if (controls.empty()) throw RunTimeError(empty_message);
  for (int64_t c : controls) {
    // The sign test comes before the cast, since a negative entry would turn into a huge unsigned
    // number and could match a huge target. Negative entries are refused below, once the list is
    // sorted.
    if (c >= 0 && static_cast<uint64_t>(c) == target) throw RunTimeError(target_message);
  }
  // With no qubits the subtraction gives no usable bound, so the second test is the one that
  // refuses an empty circuit. Past this line there is at least one qubit, which the control bound
  // below relies on.
  if (target > qc.total_qubits - 1 || qc.total_qubits == 0) throw RunTimeError(kInvalidTarget);
  std::sort(controls.begin(), controls.end());
  // After the sort the front is the smallest entry and the back the largest, so two comparisons
  // cover the whole list. The front must be tested first: it shows that the cast of the back
  // cannot wrap.
  if (controls.front() < 0) throw RunTimeError(kInvalidControls);
  if (static_cast<uint64_t>(controls.back()) > qc.total_qubits - 1) throw RunTimeError(kInvalidControls);
  // Finds repeats only because the list is sorted, which brings equal entries together.
  if (std::adjacent_find(controls.begin(), controls.end()) != controls.end()) {
    throw RunTimeError("The control qubits list has repeated entries.");
  }
  // The walk takes 2^n - 1 steps for n controls, so each further control about doubles the records
  // made; the bound keeps that growth in hand.
  if (controls.size() > kMaxControls) throw RunTimeError(TooManyControls());
  return std::vector<uint64_t>(controls.begin(), controls.end());
}

CompositeKind KindOfBuilder(const std::string& default_label) { return CompositeKindOfName(default_label); }

// Compares all pairs, which suits the short qubit lists of gates with a fixed width. Repeats are
// looked for before the range, so {9, 9} on a three-qubit circuit is refused with kInvalidQubit
// and not kInvalidTarget.
void CheckFixedQubits(const QuantumCircuit& qc, const std::vector<uint64_t>& qubits) {
  for (std::size_t i = 0; i < qubits.size(); ++i) {
    for (std::size_t j = i + 1; j < qubits.size(); ++j) {
      if (qubits[i] == qubits[j]) throw RunTimeError(kInvalidQubit);
    }
  }
  for (uint64_t q : qubits) {
    if (q >= qc.total_qubits) throw RunTimeError(kInvalidTarget);
  }
}

}  // namespace detail

namespace {

using Cd = std::complex<double>;

// 2^(n-1), the share of the angle that one step carries: 1 for one control, 2 for two, 4 for
// three. A power of two is exact in a double, so ControlledUStep may compare it with 1.0 directly.
double StepDivisor(uint64_t num_controls) { return std::ldexp(1.0, static_cast<int>(num_controls) - 1); }

// The walk itself: step(control, sign) appends one step record on
// (control, target); sign is +1 on Gray codes with an odd number of 1s.
void GrayWalk(QuantumCircuit& qc, const std::vector<uint64_t>& controls, InstructionList& list,
              const std::string& label, const std::function<void(uint64_t, int)>& step) {
  // Callers that build controls themselves (control of a circuit) meet the bound here.
  if (controls.size() > kMaxControls) throw RunTimeError(TooManyControls());
  // Character i of a code stands for controls[i], and a 1 means that this control takes part in
  // the parity of the step. Neighbouring codes must differ in one place, as the search below stops
  // at the first difference. For two controls the codes 01, 11, 10 give a step on controls[1], a
  // cx and a negative step on controls[0], then a cx that restores controls[0] and a positive step
  // on it.
  const std::vector<std::string> codes = GenerateGrayCode(controls.size());
  std::string prev;
  for (const std::string& code : codes) {
    // The control of the leftmost 1 holds the parity of all the controls marked in the code. The
    // all-zero code marks none, so it has no step and is skipped.
    const std::size_t first_one = code.find('1');
    if (first_one == std::string::npos) continue;
    // The first code with a 1 is compared with itself, finds no difference and so gets no cx.
    if (prev.empty()) prev = code;
    std::size_t differs = code.size();
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (code[i] != prev[i]) {
        differs = i;
        break;
      }
    }
    // No difference leaves differs at the code's length, which is the mark for nothing to change.
    if (differs != code.size()) {
      // The leading 1 stayed where it was and another place flipped, so one cx adds that control
      // to the parity or takes it out again, a second cx undoing the first.
      if (differs != first_one) {
        AppendCX(qc, controls[differs], controls[first_one], list, label);
      } else {
        // The leading 1 has just appeared, so its control still holds only its own value. The
        // other marked controls are folded in one by one to build the parity from scratch.
        for (std::size_t k = first_one + 1; k < code.size(); ++k) {
          if (code[k] == '1') AppendCX(qc, controls[k], controls[first_one], list, label);
        }
      }
    }
    // The signs make the steps add up to a product. With a and b as control bits, a + b - (a xor
    // b) = 2ab, so half the angle per step gives the full angle when both are 1 and nothing
    // otherwise.
    const auto ones = std::count(code.begin(), code.end(), '1');
    step(controls[first_one], ones % 2 == 1 ? 1 : -1);
    prev = code;
  }
}

// Must agree with the switch in SynthesizeMultiControlled, whose default branch treats what passes
// here as a cu step. A code accepted here without a case of its own there would be built as cu.
bool IsSupportedNumericCode(int32_t code) {
  return code == kStepCP || code == kStepCU || code == kStepCU1 || code == kStepCRZ;
}

// (theta, phi, lambda, gamma) with e^{i gamma} U(theta, phi, lambda) = m.
std::vector<double> UParameters(const Cd m[2][2]) {
  // The magnitudes in the first column are cos(theta/2) and sin(theta/2). Both are non-negative,
  // so theta comes out between 0 and pi.
  const double c = std::abs(m[0][0]), s = std::abs(m[1][0]);
  const double theta = 2.0 * std::atan2(s, c);
  const double tiny = 1e-14;
  // The upper left entry carries the phase gamma alone, but when it vanishes (theta = pi) its
  // argument is noise. The lower left entry is read then, which moves phi into gamma and leaves
  // phi at 0.
  const double gamma = c > tiny ? std::arg(m[0][0]) : std::arg(m[1][0]);
  double phi = 0.0, lambda = 0.0;
  if (s > tiny) {
    phi = std::arg(m[1][0]) - gamma;
    lambda = std::arg(-m[0][1]) - gamma;
  } else {
    // Without off-diagonal entries only phi + lambda can be told, so phi stays 0 and lambda takes
    // the sum. For diag(1, i) this gives theta 0, phi 0, lambda pi/2 and gamma 0.
    lambda = std::arg(m[1][1]) - gamma;
  }
  return {theta, phi, lambda, gamma};
}

}  // namespace

// Returns {theta, phi, lambda, gamma} of the 2^(n-1)-th root of e^{i gamma} U(theta, phi, lambda),
// or of the root's inverse when sign is negative. The walk applies the root 2^(n-1) times net when
// all controls are 1, which gives back the whole gate.
std::vector<double> ControlledUStep(double theta, double phi, double lambda, double gamma, uint64_t num_controls,
                                    int sign) {
  const double d = StepDivisor(num_controls);
  std::vector<double> step;
  // With one control the divisor is 1 and the gate is its own root. std::remainder measures the
  // distance to the nearest multiple of 2 pi, so a sum just below 2 pi counts as well as one just
  // above 0. An rx of pi has phi -pi/2 and lambda pi/2; under three controls its steps turn by
  // pi/4.
  if (d == 1.0 || std::abs(std::remainder(phi + lambda, 2.0 * kPi)) < 1e-12) {
    // A rotation about an axis in the XY plane: its roots scale the angle.
    step = {theta / d, phi, lambda, gamma / d};
  } else {
    // Principal root through the SU(2) form e^{i a}(cos b I - i sin b n.sigma).
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    // Here gamma belongs to the matrix itself, since under a control it is no longer a global
    // phase that could be dropped.
    const Cd g = std::polar(1.0, gamma);
    Cd w[2][2] = {{g * c, -g * std::polar(s, lambda)}, {g * std::polar(s, phi), g * std::polar(c, phi + lambda)}};
    // Half the argument of the determinant is the phase to take out so that the determinant
    // becomes 1, the form the axis and angle are read from.
    double alpha = std::arg(w[0][0] * w[1][1] - w[0][1] * w[1][0]) / 2;
    Cd unphase = std::polar(1.0, -alpha);
    for (auto& row : w)
      for (auto& e : row) e *= unphase;
    // The phase is known only up to pi, as w and -w both have determinant 1. Choosing the one with
    // a non-negative trace keeps b within pi/2 and so picks the principal root; adding pi to alpha
    // makes up for the flipped sign.
    if ((w[0][0] + w[1][1]).real() < 0) {
      alpha += kPi;
      for (auto& row : w)
        for (auto& e : row) e = -e;
    }
    // Half the trace is cos b. Rounding can push it slightly past 1, where acos would return NaN
    // that would spread to all four angles.
    const double cos_b = std::clamp((w[0][0] + w[1][1]).real() / 2, -1.0, 1.0);
    const double b = std::acos(cos_b), sin_b = std::sin(b);
    // The phase is divided along with the angle. For U(0, 0, pi/2) under two controls, alpha and b
    // are both pi/4; halving each gives diag(1, e^{i pi/4}), whose square is the gate asked for.
    const Cd phase = std::polar(1.0, alpha / d);
    Cd r[2][2];
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        const Cd identity = i == j ? Cd(1) : Cd(0);
        // Subtracting cos b times the identity leaves the axis part scaled by sin b, which is
        // rescaled to sin(b/d). When sin b is about 0, b is about 0 too, as it is at most pi/2:
        // there is no axis to keep, and the test avoids dividing by zero.
        const Cd rotation = sin_b < 1e-12 ? Cd(0) : (std::sin(b / d) / sin_b) * (w[i][j] - cos_b * identity);
        r[i][j] = phase * (std::cos(b / d) * identity + rotation);
      }
    }
    step = UParameters(r);
  }
  // The inverse of U(theta, phi, lambda) is U(-theta, -lambda, -phi): phi and lambda change places
  // as well as sign. Negating them in place would be wrong whenever they differ.
  if (sign < 0) step = {-step[0], -step[2], -step[1], -step[3]};
  return step;
}

// Appends the numeric walk to list and returns 0, or returns kUnsupportedStepCode with nothing
// appended. For a cu step angle is theta and step_params holds phi, lambda and gamma; the other
// codes take angle alone and ignore step_params.
int32_t SynthesizeMultiControlled(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target,
                                  int32_t gate_code, const std::vector<double>& step_params, InstructionList& list,
                                  double angle, const std::string& label) {
  if (!IsSupportedNumericCode(gate_code)) return kUnsupportedStepCode;
  const uint64_t n = controls.size();
  const double d = StepDivisor(n);
  // Tested ahead of the walk, so that a short list throws before a record is appended and the
  // indexing below stays in range.
  if (gate_code == kStepCU && step_params.size() < 3) throw std::out_of_range("vector");
  GrayWalk(qc, controls, list, label, [&](uint64_t control, int sign) {
    // The signed share of one step. For an angle of pi and three controls it is pi/4 over seven
    // steps; with all controls at 1 the four positive steps act and the three negative ones see
    // parity 0, which adds up to pi.
    const double y = sign * angle / d;
    switch (gate_code) {
      case kStepCP:
        AppendCP(qc, control, target, y, list, label);
        break;
      case kStepCU1:
        AppendCU1(qc, control, target, y, list, label);
        break;
      case kStepCRZ:
        // A phase of y on |1> together with -y/2 on both states is rz(y), with -y/2 on |0> and
        // +y/2 on |1>. The gamma entry is needed because the control makes that common phase
        // observable.
        AppendCU(qc, control, target, {0.0, 0.0, y, -y / 2}, list, label);
        break;
      default:
        // Passes the whole angle and not y, because ControlledUStep divides and applies the sign
        // itself.
        AppendCU(qc, control, target,
                 ControlledUStep(angle, step_params[0], step_params[1], step_params[2], n, sign), list, label);
        break;
    }
  });
  return 0;
}

// The symbolic counterpart of SynthesizeMultiControlled: the same walk, but its steps carry names
// in place of angles. Unknown codes and short lists are refused in the switch, before anything is
// appended.
int32_t SynthesizeMultiControlledParameter(QuantumCircuit& qc, const std::string& name,
                                           const std::vector<uint64_t>& controls, uint64_t target, int32_t gate_code,
                                           const std::vector<std::string>& names,
                                           const std::vector<double>& step_params, InstructionList& list,
                                           const std::string& label) {
  std::vector<std::string> base;
  int32_t symbolic_id = 0;
  switch (gate_code) {
    case kStepCP:
      symbolic_id = gate_id::kMCPStepSym;
      base = {name};
      break;
    case kStepCU1:
      symbolic_id = gate_id::kMCR1StepSym;
      base = {name};
      break;
    case kStepCU:
      symbolic_id = gate_id::kMCUStepSym;
      // An empty step_params means that all four angles come from names, in the order theta, phi,
      // lambda, gamma, and name is not used. Otherwise only theta is symbolic, and the other three
      // are written as number text so that they fit the same list.
      if (step_params.empty()) {
        if (names.size() < 4) throw std::out_of_range("vector");
        base.assign(names.begin(), names.begin() + 4);
      } else {
        if (step_params.size() < 3) throw std::out_of_range("vector");
        base = {name, DoubleToString(step_params[0]), DoubleToString(step_params[1]), DoubleToString(step_params[2])};
      }
      break;
    case kStepCRZ:
      symbolic_id = gate_id::kMCRZStepSym;
      // Uses the four places of a cu step, with the symbolic angle in the lambda place, as the
      // numeric crz step does.
      base = {"0", "0", name, "0"};
      break;
    default:
      return kUnsupportedStepCode;
  }
  const std::string count = std::to_string(controls.size());
  GrayWalk(qc, controls, list, label, [&](uint64_t control, int sign) {
    std::vector<std::string> step_names = base;
    // The share of the angle cannot be computed before a value is known, so the step keeps the
    // control count and its sign after the angles. A positive mcp step of x under three controls
    // holds {"x", "3", "1"}, a negative one {"x", "3", "-1"}.
    step_names.push_back(count);
    step_names.push_back(sign > 0 ? "1" : "-1");
    // The angles are still unbound, so the matrix is a template chosen by the kind of step and not
    // a final one. The mcu and mcrz steps share the cu template, and the mcr1 step takes a bare 4
    // by 4 matrix.
    const GateMatrices shape = BuildGateMatrices([&](auto tag) {
      using T = decltype(tag);
      return symbolic_id == gate_id::kMCPStepSym    ? GateMatrixCPTemplate<T>
             : symbolic_id == gate_id::kMCR1StepSym ? GateMatrix<T>(4, 4)
                                                    : GateMatrixCUTemplate<T>;
    });
    qc.AppendTwoQubitParameterizedInstruction(symbolic_id, shape, control, target, step_names, list, label);
  });
  return 0;
}

// ---- composite builders ----

namespace {

// Builds a composite on controls + target, fills it with fill(nested) and
// appends it to list; a failing synthesis discards it.
void BuildComposite(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target,
                    InstructionList& list, const std::string& label, const char* default_label,
                    std::vector<double> params, std::vector<std::string> param_names,
                    const std::function<int32_t(InstructionList&)>& fill) {
  // The network is gathered in the composite's own nested list and not in list, so an exception or
  // an error status on the way leaves list as it was.
  InstructionPtr composite = NewComposite(qc, WithTarget(controls, target), controls.size(), label, default_label);
  composite->params = std::move(params);
  composite->param_names = std::move(param_names);
  // The synthesis reports an unknown step code by its return value; here that becomes the
  // exception callers see.
  if (fill(composite->nested) != 0) throw RunTimeError("Error handling multi control gate.");
  qc.AddRecord(list, std::move(composite));
}

// params is what the composite records about itself, while angle and step_params drive the steps.
// They differ for mcrx, which records theta alone although its cu steps also need phi and lambda.
void AppendNumericComposite(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target,
                            InstructionList& list, const std::string& label, const char* default_label,
                            std::vector<double> params, int32_t code, const std::vector<double>& step_params,
                            double angle) {
  BuildComposite(qc, controls, target, list, label, default_label, std::move(params), {},
                 [&](InstructionList& nested) {
                   return SynthesizeMultiControlled(qc, controls, target, code, step_params, nested, angle, label);
                 });
}

// composite_names goes on the composite, while name, names and step_params go to the steps. Only a
// cu walk with empty step_params reads names; the other forms use name.
void AppendSymbolicComposite(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target,
                             InstructionList& list, const std::string& label, const char* default_label,
                             const std::string& name, std::vector<std::string> composite_names, int32_t code,
                             const std::vector<std::string>& names, const std::vector<double>& step_params) {
  BuildComposite(qc, controls, target, list, label, default_label, {}, std::move(composite_names),
                 [&](InstructionList& nested) {
                   return SynthesizeMultiControlledParameter(qc, name, controls, target, code, names, step_params,
                                                             nested, label);
                 });
}

// h, the cu1 walk of pi, h: X on the target when every control is 1.
int32_t FillMultiControlledX(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target,
                             InstructionList& nested, const std::string& label) {
  // The walk of pi is a controlled z on all the qubits, and h z h = x. The two h need no controls:
  // when some control is 0 the walk does nothing and they cancel.
  AppendH(qc, target, nested, label);
  // The status is kept until the closing h is in place; on failure BuildComposite drops the whole
  // nested list, so the extra records do no harm.
  const int32_t status = SynthesizeMultiControlled(qc, controls, target, kStepCU1, {}, nested, kPi, label);
  AppendH(qc, target, nested, label);
  return status;
}

}  // namespace

// One control makes a composite too, whose network is a single cp step with the full angle.
void AppendMCP(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label, double lambda) {
  AppendNumericComposite(qc, controls, target, list, label, "mcphase", {lambda}, kStepCP, {}, lambda);
}

void AppendMCPParameter(QuantumCircuit& qc, const Parameter& lambda, const std::vector<uint64_t>& controls,
                        uint64_t target, InstructionList& list, const std::string& label) {
  AppendSymbolicComposite(qc, controls, target, list, label, "mcphase", lambda.name, {lambda.name}, kStepCP, {}, {});
}

// theta travels as the angle; the last step parameter is gamma, 0 because u3 adds no phase of its
// own here.
void AppendMCU3(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta, double phi, double lambda) {
  AppendNumericComposite(qc, controls, target, list, label, "mcu3", {theta, phi, lambda}, kStepCU,
                         {phi, lambda, 0.0}, theta);
}

// rx(theta) is U(theta, -pi/2, pi/2). The two fixed angles add up to 0, so ControlledUStep takes
// its short branch and just scales theta.
void AppendMCRX(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta) {
  AppendNumericComposite(qc, controls, target, list, label, "mcrx", {theta}, kStepCU, {-kPi / 2, kPi / 2, 0.0},
                         theta);
}

// ry(theta) is U(theta, 0, 0), which also stays in the branch of ControlledUStep that scales
// theta.
void AppendMCRY(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta) {
  AppendNumericComposite(qc, controls, target, list, label, "mcry", {theta}, kStepCU, {0.0, 0.0, 0.0}, theta);
}

void AppendMCRZ(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta) {
  AppendNumericComposite(qc, controls, target, list, label, "mcrz", {theta}, kStepCRZ, {}, theta);
}

// One to four controls go to routines for that exact width. From five on the Gray-code network is
// built, which takes 31 cu1 steps for five controls, between two h.
void AppendMCX(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label) {
  switch (controls.size()) {
    case 1:
      AppendCX(qc, controls[0], target, list, label);
      return;
    case 2:
      gates::AppendCCX(qc, controls[0], controls[1], target, list, label);
      return;
    case 3:
      AppendC3X(qc, controls[0], controls[1], controls[2], target, list, label);
      return;
    case 4:
      AppendC4X(qc, controls[0], controls[1], controls[2], controls[3], target, list, label);
      return;
    default:
      BuildComposite(qc, controls, target, list, label, "mcx", {}, {}, [&](InstructionList& nested) {
        return FillMultiControlledX(qc, controls, target, nested, label);
      });
  }
}

// ---- checked entries ----

namespace {

// Some entries below pass their own text instead, so the numeric and symbolic forms of one gate
// can word the same refusal differently. Merging the texts would change messages that callers see.
const char* const kEmptyControls = "The control qubit list is empty.";
const char* const kTargetInControls = "The target qubit is found in the control qubits list.";

// Counts the target along with the controls.
int32_t Width(const std::vector<uint64_t>& controls) { return static_cast<int32_t>(controls.size() + 1); }

// Angles are recorded as number text in the same field that holds parameter names in SymbolicInfo.
// An empty list gives a gate without parameters, as mcx and the single-target family use it.
GateInfo NumericInfo(const std::vector<uint64_t>& controls, std::initializer_list<double> angles) {
  GateInfo info;
  info.num_qubits = Width(controls);
  for (double a : angles) info.param_names.push_back(DoubleToString(a));
  return info;
}

// Takes pointers so that the parameters are not copied into the initializer list; they are read
// only during the call.
GateInfo SymbolicInfo(const std::vector<uint64_t>& controls, std::initializer_list<const Parameter*> angles) {
  GateInfo info;
  info.num_qubits = Width(controls);
  for (const Parameter* a : angles) info.param_names.push_back(a->name);
  info.is_parameterized = true;
  return info;
}

}  // namespace

// The pattern of the entries below: check and sort the controls, append to the circuit's own list,
// then wrap. WrapNewest is given no record, so nothing may be appended between the last two. Here
// an empty list and a target among the controls both give kInvalidQubit, while the symbolic form
// words them apart.
std::shared_ptr<MCPGate> MCP(QuantumCircuit& qc, double lambda, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kInvalidQubit, kInvalidQubit);
  AppendMCP(qc, sorted, target, qc.instructions, label, lambda);
  return WrapNewest<MCPGate>(qc, label, NumericInfo(sorted, {lambda}));
}

std::shared_ptr<MCPGate> MCP(QuantumCircuit& qc, const Parameter& lambda, std::vector<int64_t> controls,
                             uint64_t target, const std::string& label) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, "The control qubits list is empty.",
                                      "Target qubit is found in the control qubit list.");
  AppendMCPParameter(qc, lambda, sorted, target, qc.instructions, label);
  return WrapNewest<MCPGate>(qc, label, SymbolicInfo(sorted, {&lambda}));
}

std::shared_ptr<MCR1Gate> MCR1(QuantumCircuit& qc, double lambda, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label) {
  const auto sorted =
      CheckedControls(qc, std::move(controls), target, kEmptyControls, "Target qubit is found in the control qubit list.");
  // Differs from mcp in the steps, which are cu1 records in place of cp, and in the default label.
  AppendNumericComposite(qc, sorted, target, qc.instructions, label, "mcr1", {lambda}, kStepCU1, {}, lambda);
  return WrapNewest<MCR1Gate>(qc, label, NumericInfo(sorted, {lambda}));
}

std::shared_ptr<MCR1Gate> MCR1(QuantumCircuit& qc, const Parameter& lambda, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kEmptyControls,
                                      "The target qubit is found in the control qubit list.");
  AppendSymbolicComposite(qc, sorted, target, qc.instructions, label, "mcr1", lambda.name, {lambda.name}, kStepCU1,
                          {}, {});
  return WrapNewest<MCR1Gate>(qc, label, SymbolicInfo(sorted, {&lambda}));
}

std::shared_ptr<MCU3Gate> MCU3(QuantumCircuit& qc, double theta, double phi, double lambda,
                               std::vector<int64_t> controls, uint64_t target, const std::string& label) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kEmptyControls,
                                      "The target qubit is found in the control qubit list.");
  AppendMCU3(qc, sorted, target, qc.instructions, label, theta, phi, lambda);
  return WrapNewest<MCU3Gate>(qc, label, NumericInfo(sorted, {theta, phi, lambda}));
}

std::shared_ptr<MCU3Gate> MCU3(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,
                               const Parameter& lambda, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kEmptyControls, kTargetInControls);
  AppendMCU3Parameter(qc, theta, phi, lambda, sorted, target, qc.instructions, label);
  // The gate lists its three parameters, although the composite holds four names:
  // AppendMCU3Parameter adds "0" for gamma.
  return WrapNewest<MCU3Gate>(qc, label, SymbolicInfo(sorted, {&theta, &phi, &lambda}));
}

namespace {

// mcrx and mcry: one cu step, or the walk of controlled roots; the symbolic
// one-control step is a plain symbolic cu (gate_id::kCUSym).
void AppendSymbolicRotation(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& sorted,
                            uint64_t target, InstructionList& list, const std::string& label,
                            const char* default_label, const std::vector<double>& step_params) {
  // With one control the divisor is 1 and the only sign is positive, so the step needs no count or
  // sign and a plain symbolic cu will do. It is still wrapped in a composite, so the record has
  // the same outer form for any number of controls.
  if (sorted.size() == 1) {
    BuildComposite(qc, sorted, target, list, label, default_label, {}, {theta.name}, [&](InstructionList& nested) {
      // In the order theta, phi, lambda, gamma; only the first is a name, the rest are fixed
      // numbers written as text.
      const std::vector<std::string> names = {theta.name, DoubleToString(step_params[0]),
                                              DoubleToString(step_params[1]), DoubleToString(step_params[2])};
      qc.AppendTwoQubitParameterizedInstruction(gate_id::kCUSym, HFL_GATE_MATRICES(GateMatrixCUTemplate<T>),
                                                sorted[0], target, names, nested, label);
      return 0;
    });
  } else {
    AppendSymbolicComposite(qc, sorted, target, list, label, default_label, theta.name, {theta.name}, kStepCU, {},
                            step_params);
  }
}

}  // namespace

namespace {

// Check, record through build(sorted controls), wrap: the mcrx, mcry and mcrz entries.
template <class G, class Angle, class Build>
std::shared_ptr<G> RotationEntry(QuantumCircuit& qc, const Angle& theta, std::vector<int64_t> controls,
                                 uint64_t target, const std::string& label, Build&& build) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kEmptyControls, kTargetInControls);
  build(sorted);
  // Chosen at compile time, because the two branches do not both compile for one type: a double is
  // copied into the list by value, while a Parameter is passed by address.
  if constexpr (std::is_same_v<Angle, double>) {
    return WrapNewest<G>(qc, label, NumericInfo(sorted, {theta}));
  } else {
    return WrapNewest<G>(qc, label, SymbolicInfo(sorted, {&theta}));
  }
}

}  // namespace

std::shared_ptr<MCRXGate> MCRX(QuantumCircuit& qc, double theta, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label) {
  return RotationEntry<MCRXGate>(qc, theta, std::move(controls), target, label, [&](const auto& sorted) {
    AppendMCRX(qc, sorted, target, qc.instructions, label, theta);
  });
}

void AppendMCRXParameter(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& controls,
                         uint64_t target, InstructionList& list, const std::string& label) {
  // The same phi and lambda as in AppendMCRX; the two must stay equal, or binding theta would give
  // another gate than the numeric form.
  AppendSymbolicRotation(qc, theta, controls, target, list, label, "mcrx", {-kPi / 2, kPi / 2, 0.0});
}

void AppendMCRYParameter(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& controls,
                         uint64_t target, InstructionList& list, const std::string& label) {
  AppendSymbolicRotation(qc, theta, controls, target, list, label, "mcry", {0.0, 0.0, 0.0});
}

void AppendMCRZParameter(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& controls,
                         uint64_t target, InstructionList& list, const std::string& label) {
  // Goes through the walk for one control as well, unlike mcrx and mcry, which switch to a plain
  // cu there.
  AppendSymbolicComposite(qc, controls, target, list, label, "mcrz", theta.name, {theta.name}, kStepCRZ, {}, {});
}

void AppendMCU3Parameter(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                         const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                         const std::string& label) {
  // One list serves twice, as the names on the composite and as the angles of its steps. The empty
  // step_params in the call below is what selects the form with four names.
  const std::vector<std::string> names = {theta.name, phi.name, lambda.name, "0"};
  AppendSymbolicComposite(qc, controls, target, list, label, "mcu3", theta.name, names, kStepCU, names, {});
}

std::shared_ptr<MCRXGate> MCRX(QuantumCircuit& qc, const Parameter& theta, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label) {
  return RotationEntry<MCRXGate>(qc, theta, std::move(controls), target, label, [&](const auto& sorted) {
    AppendMCRXParameter(qc, theta, sorted, target, qc.instructions, label);
  });
}

std::shared_ptr<MCRYGate> MCRY(QuantumCircuit& qc, double theta, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label) {
  return RotationEntry<MCRYGate>(qc, theta, std::move(controls), target, label, [&](const auto& sorted) {
    AppendMCRY(qc, sorted, target, qc.instructions, label, theta);
  });
}

std::shared_ptr<MCRYGate> MCRY(QuantumCircuit& qc, const Parameter& theta, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label) {
  return RotationEntry<MCRYGate>(qc, theta, std::move(controls), target, label, [&](const auto& sorted) {
    AppendMCRYParameter(qc, theta, sorted, target, qc.instructions, label);
  });
}

std::shared_ptr<MCRZGate> MCRZ(QuantumCircuit& qc, double theta, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label) {
  return RotationEntry<MCRZGate>(qc, theta, std::move(controls), target, label, [&](const auto& sorted) {
    AppendMCRZ(qc, sorted, target, qc.instructions, label, theta);
  });
}

std::shared_ptr<MCRZGate> MCRZ(QuantumCircuit& qc, const Parameter& theta, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label) {
  return RotationEntry<MCRZGate>(qc, theta, std::move(controls), target, label, [&](const auto& sorted) {
    AppendMCRZParameter(qc, theta, sorted, target, qc.instructions, label);
  });
}

std::shared_ptr<MCXGate> MCX(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kEmptyControls, kTargetInControls);
  AppendMCX(qc, sorted, target, qc.instructions, label);
  // The wrapper is an MCXGate at any width, even where AppendMCX recorded a cx or ccx.
  return WrapNewest<MCXGate>(qc, label, NumericInfo(sorted, {}));
}

namespace {

// One control: the plain two-qubit gate. More: a composite whose network
// frames the multi-controlled X (before/after act on the target) or runs a
// phase walk.
template <class MakeMatrix, class Fill>
void AppendSingleTarget(QuantumCircuit& qc, const std::vector<uint64_t>& sorted, uint64_t target,
                        InstructionList& list, const std::string& label, const char* default_label,
                        int32_t two_qubit_id, MakeMatrix&& make, Fill&& fill) {
  // make and two_qubit_id are used only for one control, default_label and fill only for more. The
  // two must describe the same gate, since nothing here compares them.
  if (sorted.size() == 1) {
    AppendTwo(qc, two_qubit_id, sorted[0], target, {}, list, label, make);
  } else {
    BuildComposite(qc, sorted, target, list, label, default_label, {}, {},
                   [&](InstructionList& nested) { return fill(nested); });
  }
}

void AppendPhaseFamily(QuantumCircuit& qc, const std::vector<uint64_t>& sorted, uint64_t target,
                       InstructionList& list, const std::string& label, const char* default_label,
                       int32_t two_qubit_id, double angle) {
  AppendSingleTarget(
      qc, sorted, target, list, label, default_label, two_qubit_id,
      [&](auto tag) {
        using T = decltype(tag);
        // Picks the matrix by id, and any id other than cz and cs gets the ct matrix. A further
        // member of the family needs a branch of its own here.
        return GateMatrix<T>(two_qubit_id == gate_id::kCZ   ? GateMatrixCZ<T>
                             : two_qubit_id == gate_id::kCS ? GateMatrixCS<T>
                                                            : GateMatrixCT<T>);
      },
      [&](InstructionList& nested) {
        // angle matters only from two controls on and has to match the matrix above: pi for cz,
        // pi/2 for cs, pi/4 for ct. An mcs with two controls walks with steps of pi/4.
        return SynthesizeMultiControlled(qc, sorted, target, kStepCP, {}, nested, angle, label);
      });
}

// build is called with the argument list that AppendMCZ, AppendMCS, AppendMCT, AppendMCY and
// AppendMCH share, so they can be passed by name. A new builder must keep that signature.
template <class G, class Builder>
std::shared_ptr<G> SingleTargetEntry(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                                     const std::string& label, Builder&& build) {
  const auto sorted = CheckedControls(qc, std::move(controls), target, kEmptyControls, kTargetInControls);
  build(qc, sorted, target, qc.instructions, label);
  return WrapNewest<G>(qc, label, NumericInfo(sorted, {}));
}

}  // namespace

void AppendMCZ(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label) {
  AppendPhaseFamily(qc, controls, target, list, label, "mcz", gate_id::kCZ, kPi);
}

void AppendMCS(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label) {
  // The default label ends in "gate", unlike "mcz". KindOfBuilder finds a kind by such a name, so
  // the spelling has to stay exact.
  AppendPhaseFamily(qc, controls, target, list, label, "mcsgate", gate_id::kCS, kPi / 2);
}

void AppendMCT(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label) {
  AppendPhaseFamily(qc, controls, target, list, label, "mctgate", gate_id::kCT, kPi / 4);
}

// Y = S X S-dagger.
void AppendMCY(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label) {
  AppendSingleTarget(
      qc, controls, target, list, label, "mcy", gate_id::kCY,
      [](auto tag) {
        using T = decltype(tag);
        return GateMatrix<T>(GateMatrixCY<T>);
      },
      [&](InstructionList& nested) {
        // Records act in list order while the product above is read from right to left, so sdg
        // comes first and s last. Neither needs controls: when some control is 0 they meet with
        // nothing between them and cancel.
        AppendSdg(qc, target, nested, label);
        const int32_t status = FillMultiControlledX(qc, controls, target, nested, label);
        AppendS(qc, target, nested, label);
        return status;
      });
}

// H = RY(-pi/4) X RY(pi/4).
void AppendMCH(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label) {
  AppendSingleTarget(
      qc, controls, target, list, label, "mch", gate_id::kCH,
      [](auto tag) {
        using T = decltype(tag);
        return GateMatrix<T>(GateMatrixCH<T>);
      },
      [&](InstructionList& nested) {
        // The same framing as in mcy: the quarter-pi turns cancel unless the x between them acts.
        // When it does, x followed by ry(-pi/4) equals ry(pi/4) followed by x, so both turns add
        // up to ry(pi/2) followed by x, which is h.
        AppendRY(qc, target, kPi / 4, nested, label);
        const int32_t status = FillMultiControlledX(qc, controls, target, nested, label);
        AppendRY(qc, target, -kPi / 4, nested, label);
        return status;
      });
}

std::shared_ptr<MCZGate> MCZ(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  return SingleTargetEntry<MCZGate>(qc, std::move(controls), target, label, AppendMCZ);
}

std::shared_ptr<MCSGate> MCS(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  return SingleTargetEntry<MCSGate>(qc, std::move(controls), target, label, AppendMCS);
}

std::shared_ptr<MCTGate> MCT(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  return SingleTargetEntry<MCTGate>(qc, std::move(controls), target, label, AppendMCT);
}

std::shared_ptr<MCYGate> MCY(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  return SingleTargetEntry<MCYGate>(qc, std::move(controls), target, label, AppendMCY);
}

std::shared_ptr<MCHGate> MCH(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label) {
  return SingleTargetEntry<MCHGate>(qc, std::move(controls), target, label, AppendMCH);
}

// ---- gms ----

namespace {

// Only a copy is sorted, for the checks; the result keeps the caller's order, which sets the order
// of the pairs in BuildGms. An empty list passes.
std::vector<uint64_t> CheckedGmsQubits(const QuantumCircuit& qc, const std::vector<int64_t>& qubits) {
  std::vector<int64_t> sorted = qubits;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw RunTimeError("The qubit list is not unique.");
  }
  // The empty test must come first, as front and back need an element, and the sign test must come
  // before the cast.
  if (!sorted.empty() && (sorted.front() < 0 || static_cast<uint64_t>(sorted.back()) >= qc.total_qubits)) {
    throw RunTimeError(kInvalidControls);
  }
  return std::vector<uint64_t>(qubits.begin(), qubits.end());
}

template <class AppendPair>
void BuildGms(QuantumCircuit& qc, const std::vector<uint64_t>& qubits, const std::string& label,
              std::vector<double> params, std::vector<std::string> names, AppendPair&& pair) {
  // The gate has no controls, hence the 0: all its qubits play the same part.
  InstructionPtr composite = NewComposite(qc, qubits, 0, label, "Gms");
  composite->params = std::move(params);
  composite->param_names = std::move(names);
  // Takes each unordered pair once: four qubits give six rxx records, and fewer than two give a
  // composite with an empty network. The rxx gates commute, so the order of the pairs does not
  // change the result.
  for (std::size_t i = 0; i < qubits.size(); ++i) {
    for (std::size_t j = i + 1; j < qubits.size(); ++j) pair(qubits[i], qubits[j], composite->nested);
  }
  // The composite is added once its network is complete, so a failure in pair leaves the circuit's
  // list unchanged.
  qc.AddRecord(qc.instructions, std::move(composite));
}

}  // namespace

std::shared_ptr<GMSGate> GMS(QuantumCircuit& qc, double theta, const std::vector<int64_t>& qubit_list,
                             const std::string& label) {
  const auto qubits = CheckedGmsQubits(qc, qubit_list);
  BuildGms(qc, qubits, label, {theta}, {}, [&](uint64_t a, uint64_t b, InstructionList& nested) {
    AppendTwo(qc, gate_id::kRXX, a, b, {theta}, nested, label, [&](auto tag) {
      using T = decltype(tag);
      return RXXMatrix<T>(theta);
    });
  });
  // Filled in by hand because NumericInfo would count a target on top of the list, while here the
  // list already holds every qubit.
  GateInfo info;
  info.num_qubits = static_cast<int32_t>(qubits.size());
  info.param_names = {DoubleToString(theta)};
  return WrapNewest<GMSGate>(qc, label, info);
}

std::shared_ptr<GMSGate> GMS(QuantumCircuit& qc, const Parameter& theta, const std::vector<int64_t>& qubit_list,
                             const std::string& label) {
  const auto qubits = CheckedGmsQubits(qc, qubit_list);
  BuildGms(qc, qubits, label, {}, {theta.name}, [&](uint64_t a, uint64_t b, InstructionList& nested) {
    // theta has no value yet, so the record takes the symbolic rxx id, the parameter's name and a
    // bare 4 by 4 matrix where the numeric form computes RXXMatrix.
    qc.AppendTwoQubitParameterizedInstruction(gate_id::kRXXSym, HFL_GATE_MATRICES(GateMatrix<T>(4, 4)), a, b,
                                              {theta.name}, nested, label);
  });
  GateInfo info;
  info.num_qubits = static_cast<int32_t>(qubits.size());
  info.param_names = {theta.name};
  info.is_parameterized = true;
  return WrapNewest<GMSGate>(qc, label, info);
}

}  // namespace operations
