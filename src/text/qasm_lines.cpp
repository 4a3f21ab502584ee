// One line (or, for a composite written inline, several) per instruction.
#include <algorithm>
#include <cmath>
#include <limits>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "circuit/text_helpers.h"
#include "text/number_text.h"
#include "text/qasm_text.h"
#include "text/qasm_writer_impl.h"

namespace qasm_detail {

using namespace qasm_text;

// A definition hands the index straight to Letters; a signature uses the qubit's position among
// the composite's own qubits, so on qubits 7 and 3 qubit 3 becomes q_ plus Letters(1). Otherwise
// the register slot gives a name and an offset.
std::string QasmWriter::QubitName(uint64_t qubit, const Scope& scope) const {
  if (scope.mode == Scope::kDefinition) return "q_" + Letters(qubit);
  if (scope.mode == Scope::kSignature) {
    const auto& own = scope.composite->qubits;
    const auto position = std::find(own.begin(), own.end(), qubit);
    return "q_" + Letters(static_cast<uint64_t>(position - own.begin()));
  }
  // Register slots count in int64_t, so a larger index is kept from the cast, where it could turn
  // negative, and ends in the exception below.
  if (qubit <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    const int64_t index = static_cast<int64_t>(qubit);
    if (const RegisterSlot* slot = SlotEndingPast(qubit_slots_, qubit_reach_, index)) {
      return slot->identifier + "[" + std::to_string(index - slot->start) + "]";
    }
  }
  throw RunTimeError("Invalid Qubit Index: " + std::to_string(qubit));
}

const RegisterSlot& QasmWriter::ClbitSlot(uint64_t clbit) const {
  if (clbit <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    if (const RegisterSlot* slot = SlotEndingPast(clbit_slots_, clbit_reach_, static_cast<int64_t>(clbit))) {
      return *slot;
    }
  }
  throw RunTimeError("Invalid Classical Bit Index: " + std::to_string(clbit));
}

bool QasmWriter::Discards(const RegisterSlot& slot) { return slot.classical != nullptr && slot.classical->discards; }

// Always throws. The message uses slot.name, not the identifier of the text, and the bit's place
// in the slot: bit 5 of one starting at 4 is reported as [1].
void QasmWriter::RefuseDiscardedBit(const RegisterSlot& slot, uint64_t clbit) {
  // Only a measurement writes such a bit (see WriteRecord); what reads it
  // would read a bit the text does not have.
  throw RunTimeError("Unable to write the circuit as OpenQASM: an instruction reads classical bit " + slot.name +
                     "[" + std::to_string(static_cast<int64_t>(clbit) - slot.start) +
                     "], which only receives discarded measurement outcomes.");
}

// A bit named in the text must exist there, so a discarding one is refused; the measurement branch
// of WriteRecord, which accepts one, asks ClbitSlot and Discards directly instead.
std::string QasmWriter::ClbitName(uint64_t clbit) const {
  const RegisterSlot& slot = ClbitSlot(clbit);
  if (Discards(slot)) RefuseDiscardedBit(slot, clbit);
  return slot.identifier + "[" + std::to_string(static_cast<int64_t>(clbit) - slot.start) + "]";
}

// Joins the operands in the record's order. With distinct set, a repeated qubit is refused, as a
// gate call needs different operands; name serves only the error message. Measurements, barriers
// and resets pass false and write a repeat as it stands.
std::string QasmWriter::QubitList(const Instruction& record, const Scope& scope, bool distinct,
                                  const std::string& name) {
  if (distinct) {
    std::vector<uint64_t> sorted = record.qubits;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      throw RunTimeError("Unable to write gate " + name + " as OpenQASM: it names one qubit twice.");
    }
  }
  std::string text;
  for (std::size_t k = 0; k < record.qubits.size(); ++k) text += (k ? ", " : "") + QubitName(record.qubits[k], scope);
  return text;
}

// Builds the whole prefix, trailing space included, from a condition on one bit (condition_kind 1)
// or else on a register; the slot must exist and must not discard its outcomes.
std::string QasmWriter::OwnCondition(const Instruction& record) {
  std::string target;
  if (record.condition_kind == 1) {
    const uint64_t bit = record.condition_bit;
    const RegisterSlot* holder = nullptr;
    if (bit <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      holder = SlotEndingPast(clbit_slots_, clbit_reach_, static_cast<int64_t>(bit));
    }
    if (!holder) throw RunTimeError("Invalid Classical Bit Index: " + std::to_string(bit));
    if (Discards(*holder)) RefuseDiscardedBit(*holder, bit);
    const int64_t index = static_cast<int64_t>(bit) - holder->start;
    if (Qasm2()) {
      // OpenQASM 2.0 compares whole registers only; a one-bit register is its bit.
      if (holder->size != 1) {
        throw RunTimeError("OpenQASM 2.0 can only condition on a whole classical register; the condition on " +
                           holder->name + "[" + std::to_string(index) + "] needs qasm3().");
      }
      target = holder->identifier;
    } else {
      target = holder->identifier + "[" + std::to_string(index) + "] ";
    }
  } else {
    const RegisterSlot* holder = nullptr;
    const ClassicalRegister* reg = record.condition_register.get();
    if (reg) {
      // The register object itself, else the first register of its name.
      const auto own = clbit_slot_of_register_.find(reg);
      if (own != clbit_slot_of_register_.end()) {
        holder = &clbit_slots_[own->second];
      } else {
        const auto named = clbit_slot_of_name_.find(reg->name);
        if (named != clbit_slot_of_name_.end()) holder = &clbit_slots_[named->second];
      }
    }
    if (!holder) {
      throw RunTimeError("The condition register " + (reg ? reg->name : std::string()) +
                         " is not a register of the circuit.");
    }
    if (Discards(*holder)) RefuseDiscardedBit(*holder, static_cast<uint64_t>(holder->start));
    target = holder->identifier;
  }
  return "if (" + target + " == " + std::to_string(record.condition_value) + ") ";
}

// The "if (...) " in front of a line: the record's own condition, or in
// OpenQASM 2.0 the condition of the composite being written inline.
std::string QasmWriter::ConditionPrefix(const Instruction& record, const Scope& scope, bool droppable) {
  // A barrier changes no state, so OpenQASM 2.0 (which cannot condition one)
  // writes it unconditioned.
  if (droppable && Qasm2()) return "";
  // At most one condition may be in force on a line. A non-empty scope.condition comes from an
  // enclosing composite written inline, and OpenQASM 2.0 has no way to join the two, so the pair
  // is refused rather than one of them dropped.
  const bool own = record.has_condition;
  if (own && !scope.condition.empty()) {
    throw RunTimeError("OpenQASM 2.0 cannot express the nested conditions of gate " + GetGateName(record) +
                       "; use qasm3().");
  }
  if (own) return OwnCondition(record);
  return scope.condition;
}

std::string QasmWriter::NumericParameters(const Instruction& record, const std::string& name,
                                          std::size_t limit) const {
  std::string text = "(";
  const std::size_t count = std::min(limit, record.params.size());
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(record.params[k])) {
      throw RunTimeError("Unable to write gate " + name + " as OpenQASM: a parameter is not finite.");
    }
    text += (k ? ", " : "") + AngleToPiString(record.params[k]);
  }
  return text + ")";
}

// Not const, unlike NumericParameters: ParamExpr may add each name to the inputs or to the
// signature's free names, in list order.
std::string QasmWriter::SymbolicParameters(const Instruction& record, const Scope& scope, std::size_t limit) {
  std::string text = "(";
  const std::size_t count = std::min(limit, record.param_names.size());
  for (std::size_t k = 0; k < count; ++k) text += (k ? ", " : "") + ParamExpr(record.param_names[k], scope);
  return text + ")";
}

// Turns one parameter text into what the scope can write. A number needs no scope and is settled
// first; a name becomes a placeholder in a signature, the formal parameter in a definition, and at
// top level an entry in inputs_.
std::string QasmWriter::ParamExpr(const std::string& text, const Scope& scope) {
  double value = 0.0;
  if (ParameterTextNumber(text, &value)) return IsQasmNumberLiteral(text) ? text : ScientificText(value);
  switch (scope.mode) {
    case Scope::kSignature:
      scope.free_names->Add(text);
      return "$" + text + "$";
    case Scope::kDefinition:
      return scope.formals->at(text);
    case Scope::kTopLevel:
      break;
  }
  if (Qasm2()) {
    throw RunTimeError("OpenQASM 2.0 cannot express the unbound parameter " + text +
                       "; assign its value first or use qasm3().");
  }
  std::string vector_name;
  uint64_t index = 0;
  if (SplitVectorElement(text, &vector_name, &index)) {
    // The v: and s: keys keep a vector and a scalar parameter of the same name apart.
    const std::string id = ParameterIdentifier("v:" + vector_name, vector_name);
    // emplace leaves an existing entry alone, so a new identifier records the position at which it
    // is appended next. The vector's length is the highest index seen plus one: theta[2] records
    // 3, and theta[0] after it leaves 3.
    const auto input = input_index_.emplace(id, inputs_.size());
    if (input.second) {
      inputs_.emplace_back(id, index + 1);
    } else {
      uint64_t& length = inputs_[input.first->second].second;
      length = std::max(length, index + 1);
    }
    return id + "[" + std::to_string(index) + "]";
  }
  const std::string id = ParameterIdentifier("s:" + text, text);
  // Length 0 marks a scalar input; a vector's length is at least 1, so the two cannot be confused.
  if (input_index_.emplace(id, inputs_.size()).second) inputs_.emplace_back(id, 0);
  return id;
}

std::string QasmWriter::DelayLine(const Instruction& record, const Scope& scope) {
  // Duration in nanoseconds: the numeric record holds it; the symbolic one
  // holds a duration text and the index of its unit.
  static const double kUnitFactor[] = {1e9, 1e6, 1e3, 1.0, 1e-3, 1e6};
  // Parallel to kUnitFactor, index by index: a numeric duration is multiplied out to nanoseconds,
  // a symbolic one is written as a product with the literal, 1us for unit 2. Entry 5 equals entry
  // 1 and takes every unit that is unreadable or out of range.
  static const char* const kUnitLiteral[] = {"1s", "1ms", "1us", "1ns", "0.001ns", "1ms"};
  bool numeric = false;
  double nanoseconds = 0.0;
  std::string symbolic;
  if (record.gate_id == gate_id::kDelay) {
    if (record.params.empty()) throw RunTimeError("Unable to write a delay without its duration as OpenQASM.");
    numeric = true;
    nanoseconds = record.params[0];
  } else {
    if (record.param_names.size() < 2) throw RunTimeError("Unable to write a delay without its duration as OpenQASM.");
    double unit_value = 0.0;
    int64_t unit = 5;
    if (ParameterTextNumber(record.param_names[1], &unit_value) && std::isfinite(unit_value)) {
      // Clamped while still a double, since converting one outside the int64_t range is undefined.
      // Both -1 and 6 then fall to entry 5 below, and 2.7 is cut to 2.
      unit = static_cast<int64_t>(std::max(-1.0, std::min(6.0, std::trunc(unit_value))));
    }
    if (unit < 0 || unit > 5) unit = 5;
    double duration = 0.0;
    if (ParameterTextNumber(record.param_names[0], &duration)) {
      numeric = true;
      // 0.001 has no exact binary form, so unit 4 divides by 1000, which rounds once, in place of
      // multiplying by an inexact factor.
      nanoseconds = unit == 4 ? duration / 1000.0 : duration * kUnitFactor[unit];
    } else {
      symbolic = ParamExpr(record.param_names[0], scope);
      symbolic = Term(symbolic) + " * " + kUnitLiteral[unit];
    }
  }
  if (numeric && !std::isfinite(nanoseconds)) {
    throw RunTimeError("Unable to write gate delay as OpenQASM: a parameter is not finite.");
  }
  const std::string qubits = QubitList(record, scope, true, "delay");
  if (Qasm2()) {
    needed_library_.insert("delay");
    return "delay(" + AngleToPiString(nanoseconds) + ") " + qubits;
  }
  std::string duration;
  if (numeric) {
    // Below 1e15 each whole double is an exact integer, so zero decimals lose nothing: 100.0
    // becomes 100ns, while 0.5 goes through ScientificText.
    const bool whole = nanoseconds == std::floor(nanoseconds) && std::abs(nanoseconds) < 1e15;
    duration = (whole ? FixedNumberText(nanoseconds, 0) : ScientificText(nanoseconds)) + "ns";
  } else {
    duration = symbolic;
  }
  return "delay[" + duration + "] " + qubits;
}

// Returns the line without condition and semicolon, or an empty text with handled false, in which
// case WriteRecord goes on to its general gate path. The last two names are the control count and
// the sign; before them stands one angle in the three-name form and four in the six-name form.
std::string QasmWriter::StepGateLine(const Instruction& record, const Scope& scope, bool* handled) {
  // Steps of a symbolic multi-controlled network: the angle is the named
  // value times the sign over 2^(controls - 1).
  *handled = false;
  const auto& names = record.param_names;
  const bool two_angle_form =
      record.gate_id == gate_id::kMCPStepSym || record.gate_id == gate_id::kMCR1StepSym;
  if ((two_angle_form && names.size() != 3) || (!two_angle_form && names.size() != 6)) return {};
  double count = 0.0;
  double sign_value = 0.0;
  if (!ParameterTextNumber(names[names.size() - 2], &count) || !std::isfinite(count)) return {};
  if (!ParameterTextNumber(names[names.size() - 1], &sign_value)) return {};
  // The count is capped before the cast, since converting a double beyond the uint64_t range is
  // undefined. With 3 controls the divisor is 4, with 1 it is 1.
  const uint64_t controls = count <= 0.0 ? 0 : static_cast<uint64_t>(std::min(count, 4096.0));
  const double divisor = std::pow(2.0, static_cast<double>(controls) - 1.0);
  const int sign = sign_value == -1.0 ? -1 : 1;
  *handled = true;
  std::string params;
  if (two_angle_form) {
    params = "(" + Scaled(ParamExpr(names[0], scope), sign, divisor) + ")";
  } else {
    const std::string p0 = ParamExpr(names[0], scope);
    const std::string p1 = ParamExpr(names[1], scope);
    const std::string p2 = ParamExpr(names[2], scope);
    const std::string p3 = ParamExpr(names[3], scope);
    // The fourth parameter is a phase on the controlled branch, which supplies the e^{-iy/2}: with
    // divisor 4 and sign 1 the angle p2 gives p2/4 and a phase of -p2/8.
    if (record.gate_id == gate_id::kMCRZStepSym) {
      // A controlled RZ step: RZ(y) = e^{-iy/2} diag(1, e^{iy}).
      params = "(0, 0, " + Scaled(p2, sign, divisor) + ", " + Scaled(p2, -sign, 2.0 * divisor) + ")";
    } else {
      // Roots of a rotation about an axis in the XY plane (phi + lambda = 0)
      // scale its angle; any other U needs its true root, which OpenQASM 3
      // writes out as a cu of its own (a pow modifier, which would say it
      // shorter, is refused in a gate body, and takes whole powers only).
      double phi_value = 0.0, lambda_value = 0.0;
      // The sum is compared modulo a full turn, so phi = -1.5 with lambda = 1.5 passes. Both must
      // be numbers: an unbound one leaves rotation false unless the divisor is 1, where no root is
      // taken at all.
      const bool rotation = divisor == 1.0 || (ParameterTextNumber(names[1], &phi_value) &&
                                               ParameterTextNumber(names[2], &lambda_value) &&
                                               std::abs(std::remainder(phi_value + lambda_value, 6.283185307179586)) < 1e-12);
      if (!rotation) {
        if (Qasm2()) {
          *handled = false;
          return {};
        }
        double gamma_value = 0.0;
        const bool no_phase = ParameterTextNumber(names[3], &gamma_value) && gamma_value == 0.0;
        params = ControlledRootParameters(p0, p1, p2, no_phase ? std::string() : p3, controls - 1, sign);
        const std::string name = GetGateName(record);
        return name + params + " " + QubitList(record, scope, true, name);
      }
      const std::string theta = Scaled(p0, sign, divisor);
      // The inverse of U(theta, phi, lambda) is U(-theta, -lambda, -phi), so a backward step swaps
      // and negates phi and lambda, while Scaled puts the sign on theta.
      const std::string phi = sign > 0 ? p1 : Negated(p2);
      const std::string lambda = sign > 0 ? p2 : Negated(p1);
      double gamma_value = 0.0;
      const bool no_phase = ParameterTextNumber(names[3], &gamma_value) && gamma_value == 0.0;
      params = "(" + theta + ", " + phi + ", " + lambda + ", " + (no_phase ? p3 : Scaled(p3, sign, divisor)) + ")";
    }
  }
  const std::string name = GetGateName(record);
  return name + params + " " + QubitList(record, scope, true, name);
}

// Takes the 2x2 matrix from the record, computed from the vector for an RV gate, else read in
// double precision, else in single, and has UnitaryToEulerAngles split it into theta, phi, lambda
// and the phase.
void QasmWriter::UnitaryAngles(const Instruction& record, const std::string& name, double angles[3],
                               double* phase) const {
  // A matrix gate is written as the built-in U gate with its Euler angles;
  // the phase between the two is the caller's to write.
  std::complex<double> m[2][2];
  if (record.gate_id == gate_id::kRV && record.params.size() >= 3) {
    const double vx = record.params[0];
    const double vy = record.params[1];
    const double vz = record.params[2];
    // The vector's length is the rotation angle and its direction the axis; the matrix is
    // cos(angle/2) I - i sin(angle/2) (xX + yY + zZ). For (pi, 0, 0) it is -iX up to rounding,
    // which yields U(pi, pi, 0) and the phase pi/2.
    const double angle = std::sqrt(vx * vx + vy * vy + vz * vz);
    const double c = std::cos(angle / 2.0);
    const double s = std::sin(angle / 2.0);
    double x = 0.0, y = 0.0, z = 0.0;
    // A zero vector has no direction; the axis stays 0 to avoid 0/0, and with s = 0 the matrix is
    // the identity.
    if (angle > 0.0) {
      x = vx / angle;
      y = vy / angle;
      z = vz / angle;
    }
    const std::complex<double> i(0.0, 1.0);
    m[0][0] = c - i * z * s;
    m[0][1] = -(y + i * x) * s;
    m[1][0] = (y - i * x) * s;
    m[1][1] = c + i * z * s;
  } else if (record.matrix_double.rows() == 2 && record.matrix_double.cols() == 2) {
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) m[r][c] = record.matrix_double(r, c);
    }
  } else if (record.matrix_float.rows() == 2 && record.matrix_float.cols() == 2) {
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) m[r][c] = std::complex<double>(record.matrix_float(r, c));
    }
  } else {
    throw RunTimeError("Unable to write gate " + name + " as OpenQASM: it has no 2x2 matrix.");
  }
  if (!UnitaryToEulerAngles(m, &angles[0], &angles[1], &angles[2], phase)) {
    throw RunTimeError("Unable to write gate " + name + " as OpenQASM: its matrix is not unitary.");
  }
}

// Writes the body in place of a gate call, in one of three ways: with no condition of its own, in
// a braced if block for OpenQASM 3, or with the condition handed down to its lines for OpenQASM
// 2.0.
void QasmWriter::WriteInlineComposite(const Instruction& composite, const Scope& scope, std::string& out) {
  // OpenQASM 3 keeps the composite's phase its own: the gate that holds it
  // (MakePhaseCarrier) is called ahead of its lines, under its condition.
  // OpenQASM 2.0 writes no phase.
  std::string phase_call;
  // Built apart from out, so that it can still be placed inside the braces, after the condition.
  if (const Instruction* carrier = PhaseGate(composite)) WriteRecord(*carrier, scope, phase_call);
  if (!composite.has_condition) {
    out += phase_call;
    AppendInstructionsAsQasm(composite.nested, scope, out);
    return;
  }
  if (!Qasm2()) {
    // The condition is read once, before any of the body runs.
    out += OwnCondition(composite) + "{\n" + phase_call;
    AppendInstructionsAsQasm(composite.nested, scope, out);
    out += "}\n";
    return;
  }
  if (!scope.condition.empty()) {
    throw RunTimeError("OpenQASM 2.0 cannot express the nested conditions of gate " + GetGateName(composite) +
                       "; use qasm3().");
  }
  if (infos_.at(&composite).contains_measure) {
    // Each line would test the condition again after the measurements change it.
    throw RunTimeError("OpenQASM 2.0 cannot express the conditioned gate " + GetGateName(composite) +
                       ", which measures inside; use qasm3().");
  }
  // The condition goes into a copy of the scope, so records after this composite do not take it. A
  // body of h and x under c == 1 becomes two lines, each starting with if (c == 1).
  Scope inner = scope;
  inner.condition = OwnCondition(composite);
  AppendInstructionsAsQasm(composite.nested, inner, out);
}

void QasmWriter::WriteRecord(const Instruction& record, const Scope& scope, std::string& out) {
  const int32_t id = record.gate_id;
  if (id == gate_id::kComposite) {
    // Entries are found by the record's address, so the record has to be the very object that was
    // entered, not a copy of it.
    const CompositeInfo& info = infos_.at(&record);
    if (info.kind == CompositeKind::kInline) {
      WriteInlineComposite(record, scope, out);
      return;
    }
    const std::string prefix = ConditionPrefix(record, scope, false);
    if (info.kind == CompositeKind::kStandard) {
      const std::string name = Lower(GetGateName(record));
      std::string params;
      if (!record.params.empty()) {
        params = NumericParameters(record, name, 4);
      } else if (!record.param_names.empty()) {
        params = SymbolicParameters(record, scope, 4);
      }
      // A standard composite has no phase of its own in OpenQASM 3 (Classify);
      // OpenQASM 2.0 writes none.
      out += prefix + name + params + " " + QubitList(record, scope, true, name) + ";\n";
      return;
    }
    const CustomGateRecord& custom = ctx_->records.at(static_cast<std::size_t>(info.record));
    // Inside a signature a nested custom gate is given by its record number, such as #2, so the
    // signature does not hang on the identifier.
    const std::string name =
        scope.mode == Scope::kSignature ? "#" + std::to_string(info.record) : custom.identifier;
    std::string args;
    if (!custom.parameter_names.empty()) {
      args = "(";
      for (std::size_t k = 0; k < custom.parameter_names.size(); ++k) {
        args += (k ? ", " : "") + ParamExpr(custom.parameter_names[k], scope);
      }
      args += ")";
    }
    // Its phase is in its definition (AppendBody).
    out += prefix + name + args + " " + QubitList(record, scope, true, custom.label) + ";\n";
    return;
  }
  if (id == gate_id::kMeasure) {
    const std::string prefix = ConditionPrefix(record, scope, false);
    const std::string qubits = QubitList(record, scope, false, "measure");
    // A measurement into a bit that discards its outcome has no target.
    const bool discards = record.clbits.size() == 1 && Discards(ClbitSlot(record.clbits[0]));
    if (discards && Qasm2()) {
      throw RunTimeError("OpenQASM 2.0 cannot express the measurement of " + qubits +
                         " that discards its outcome, as every classical bit it writes is counted; use qasm3().");
    }
    if (discards) {
      out += prefix + "measure " + qubits + ";\n";
      return;
    }
    std::string clbits;
    for (std::size_t k = 0; k < record.clbits.size(); ++k) clbits += (k ? ", " : "") + ClbitName(record.clbits[k]);
    out += prefix + "measure " + qubits + " -> " + clbits + ";\n";
    return;
  }
  if (id == gate_id::kBarrierAlt || id == gate_id::kBarrier) {
    // The one call with droppable set: OpenQASM 2.0 gets the barrier without a condition, even
    // inside a conditioned composite written inline.
    out += ConditionPrefix(record, scope, true) + "barrier " + QubitList(record, scope, false, "barrier") + ";\n";
    return;
  }
  if (id == gate_id::kReset) {
    out += ConditionPrefix(record, scope, false) + "reset " + QubitList(record, scope, false, "reset") + ";\n";
    return;
  }
  if (id == gate_id::kDelay || id == gate_id::kDelaySym) {
    out += ConditionPrefix(record, scope, false) + DelayLine(record, scope) + ";\n";
    return;
  }
  const std::string name = GateLineName(record);
  if (name.empty()) throw RunTimeError("Unexpected gate provided.");
  if (id == gate_id::kUnitary || id == gate_id::kRV) {
    // A phase besides the U is written in a gate of its own, in its stead
    // (MakeMatrixPhaseGate); OpenQASM 2.0 writes none.
    if (const Instruction* gate = PhaseGate(record)) {
      WriteRecord(*gate, scope, out);
      return;
    }
    double angles[3];
    double phase = 0.0;
    UnitaryAngles(record, name, angles, &phase);
    out += ConditionPrefix(record, scope, false) + "U(" + AngleToPiString(angles[0]) + ", " +
           AngleToPiString(angles[1]) + ", " + AngleToPiString(angles[2]) + ") " +
           QubitList(record, scope, true, name) + ";\n";
    return;
  }
  if (id == gate_id::kUnitarySym || id == gate_id::kRVSym) {
    throw RunTimeError("Unable to write gate " + name +
                       " with unbound parameters as OpenQASM; assign its parameters first.");
  }
  // Relies on the step ids lying next to each other, from kMCPStepSym to kMCR1StepSym; an id put
  // between them is sent to StepGateLine too.
  if (id >= gate_id::kMCPStepSym && id <= gate_id::kMCR1StepSym) {
    bool handled = false;
    const std::string line = StepGateLine(record, scope, &handled);
    if (handled) {
      const std::string step_name = GetGateName(record);
      if (scope.mode != Scope::kSignature && !IncludeDefinesGate(dialect_, step_name) &&
          LibraryGateDefinition(dialect_, step_name)) {
        needed_library_.insert(step_name);
      }
      out += ConditionPrefix(record, scope, false) + line + ";\n";
      return;
    }
  }
  // A gate must come from the include file or the library, or the text would call a name that
  // nothing defines; library names are collected in needed_library_. In signature mode both the
  // test and the record are left out.
  if (scope.mode != Scope::kSignature && !IncludeDefinesGate(dialect_, name)) {
    if (!LibraryGateDefinition(dialect_, name)) throw RunTimeError("Unexpected gate provided.");
    needed_library_.insert(name);
  }
  std::string params;
  if (!record.params.empty()) {
    params = NumericParameters(record, name, 4);
  } else if (!record.param_names.empty()) {
    params = SymbolicParameters(record, scope, 4);
  }
  out += ConditionPrefix(record, scope, false) + name + params + " " + QubitList(record, scope, true, name) + ";\n";
}

// Calls itself through WriteRecord for each level of composites written inline, so the depth
// follows the nesting of the circuit and CheckWriterStack is asked on every level.
void QasmWriter::AppendInstructionsAsQasm(const InstructionList& list, const Scope& scope, std::string& out) {
  CheckWriterStack();
  for (const InstructionPtr& record : list) {
    PollInterruption(check_);
    if (!record) continue;
    WriteRecord(*record, scope, out);
  }
}

}  // namespace qasm_detail
