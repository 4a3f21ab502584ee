// The built-in gates of OpenQASM 3 programs: operand and parameter checks,
// broadcasting over operand positions, and each gate's inverse.
#include <cmath>

#include "circuit/global_phase.h"
#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "operations/inverse_rules.h"
#include "operations/multi_controlled.h"
#include "qasm/gate_words.h"
#include "qasm3/openqasm.h"

namespace {

struct BuiltinShape {
  int operands;    // 0: any number of operands, every listed qubit gets the gate
  int parameters;
};

// The gate words of the gate table take the shape of their method; the words
// of rows without such a method are listed here.
bool ShapeOf(TokenId id, BuiltinShape& shape) {
  if (const GateWord* word = FindGateWord(id); word != nullptr && word->apply != nullptr) {
    shape = word->shape == WordShape::kFixed ? BuiltinShape{0, 0} : BuiltinShape{word->qubits, word->angles};
    return true;
  }
  switch (id) {
    case tok::kReset: case tok::kBarrier:
      shape = {0, 0}; return true;
    case tok::kDelay:
      shape = {1, 1}; return true;
    case tok::kC3x: case tok::kRc3x: case tok::kC3Sqrtx:
      shape = {4, 0}; return true;
    case tok::kC4x:
      shape = {5, 0}; return true;
    default:
      return false;
  }
}

enum class Inverse { kAsWritten, kApplied, kUnsupported };

// The gate-table row of a gate word, whose inverse rule inv @ follows.
bool RowOfWord(TokenId id, operations::InverseRow& row) {
  switch (id) {
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, ...) \
  case token:                                                       \
    row = operations::InverseRow::k##Key;                           \
    return true;
#include "circuit/gate_table.def"
    default: return false;
  }
}

// A gate under inv @: applies its inverse by its row's rule, or says that the
// gate is its own inverse (kAsWritten) or has no inverse here (kUnsupported,
// nothing appended). Reset is no gate: inv @ leaves it as written.
Inverse ApplyInverse(QuantumCircuit& c, TokenId id, const std::vector<double>& p, const std::vector<uint64_t>& q) {
  operations::InverseRow row{};
  if (id == tok::kReset || !RowOfWord(id, row)) return Inverse::kAsWritten;
  switch (operations::InverseFormOf(row)) {
    case operations::InverseForm::kSelf: return Inverse::kAsWritten;
    case operations::InverseForm::kRecords:
      operations::AppendInverseRecords(c, row, q, p, c.instructions);
      return Inverse::kApplied;
    case operations::InverseForm::kCircuitOnly:
    case operations::InverseForm::kNone: break;
  }
  return Inverse::kUnsupported;
}

}  // namespace

// One gate (or its inverse) on the qubits of one operand position.
bool OpenQASM::ApplyBuiltinAt(QuantumCircuit& c, TokenId id, const std::vector<double>& p, bool inv,
                              const std::vector<uint64_t>& q) {
  if (inv) {
    const Inverse inverse = ApplyInverse(c, id, p, q);
    if (inverse == Inverse::kApplied) return true;
    if (inverse == Inverse::kUnsupported) return Fail(QasmError::kInverseUnsupported);
  }
  if (const GateWord* word = FindGateWord(id); word != nullptr && word->apply != nullptr) {
    word->apply(c, p.data(), q.data());
    return true;
  }
  switch (id) {
    case tok::kReset:
      if (q[0] >= c.total_qubits) return Fail(QasmError::kInvalidInstruction);
      gates::reset(c, q[0]);
      return true;
    case tok::kDelay: {
      const double d = std::trunc(p[0]);
      if (!(d >= 0 && d <= 2147483647.0)) return Fail(QasmError::kOutOfRange);
      gates::delay(c, static_cast<int32_t>(d), q[0], "ns");
      return true;
    }
    case tok::kC3x: operations::C3X(c, q[0], q[1], q[2], q[3], ""); return true;
    case tok::kC4x: operations::C4X(c, q[0], q[1], q[2], q[3], q[4], ""); return true;
    case tok::kRc3x: operations::RCCCX(c, q[0], q[1], q[2], q[3], ""); return true;
    case tok::kC3Sqrtx: operations::C3SqrtX(c, q[0], q[1], q[2], q[3], ""); return true;
    default:
      return Fail(QasmError::kInvalidInstruction);
  }
}

ErrorCode OpenQASM::BuiltinBodyWordFault(TokenId id) {
  if (id == tok::kNop || id == tok::kGphase) return QasmError::kNone;
  BuiltinShape shape{};
  // Reset is no gate, and the words without a shape (if, measure, ...) are
  // statements.
  if (id == tok::kReset || !ShapeOf(id, shape)) return QasmError::kInvalidInstruction;
  return QasmError::kNone;
}

ErrorCode OpenQASM::BuiltinBodyCallFault(TokenId id, int64_t parameters, std::size_t operands) {
  // What ApplyBuiltinGate would find at every call, in its order and codes.
  if (id == tok::kGphase) {
    // One angle and no qubit, as at program level.
    if (operands != 0) return QasmError::kWrongQubitCount;
    return parameters >= 0 && parameters != 1 ? QasmError::kWrongParameterCount : QasmError::kNone;
  }
  BuiltinShape shape{};
  if (id == tok::kNop || !ShapeOf(id, shape)) return QasmError::kNone;
  const bool parameters_differ = parameters >= 0 && parameters != shape.parameters;
  if (shape.operands == 0) return parameters_differ ? QasmError::kWrongParameterCount : QasmError::kNone;
  if (operands != static_cast<std::size_t>(shape.operands)) return QasmError::kWrongQubitCount;
  return parameters_differ ? QasmError::kWrongParameterCount : QasmError::kNone;
}

bool OpenQASM::BuiltinCallCounts(TokenId id, int64_t& operands, int64_t& parameters) {
  if (id == tok::kGphase) {
    operands = 0;
    parameters = 1;
    return true;
  }
  if (id == tok::kNop) {
    operands = -1;
    parameters = 0;
    return true;
  }
  BuiltinShape shape{};
  if (!ShapeOf(id, shape)) return false;
  operands = shape.operands == 0 ? -1 : shape.operands;
  parameters = shape.parameters;
  return true;
}

bool OpenQASM::ApplyBuiltinGate(QuantumCircuit* circuit, GateCallRecord& call) {
  if (call.token == tok::kGphase) {
    if (call.operand_sizes != std::vector<int64_t>{0} || !call.qubits.empty())
      return Fail(QasmError::kWrongQubitCount);
    if (call.parameters.size() != 1) return Fail(QasmError::kWrongParameterCount);
    // Phases past the range of a double add modulo a full turn. A body's
    // phase is its call's (ApplyUserGate), a statement's the program's.
    double& phase = call_phase_ != nullptr ? *call_phase_ : circuit->global_phase;
    phase = AddedPhases(phase, call.inverse ? -call.parameters[0] : call.parameters[0]);
    return true;
  }
  BuiltinShape shape{};
  if (!ShapeOf(call.token, shape)) return Fail(QasmError::kInvalidInstruction);
  if (static_cast<int>(call.parameters.size()) != shape.parameters) {
    // Checked after the operands for gates with a fixed operand count.
    if (shape.operands == 0) return Fail(QasmError::kWrongParameterCount);
  }
  if (shape.operands == 0) {
    if (call.token == tok::kBarrier) {
      gates::barrier(*circuit, call.qubits);
      return true;
    }
    for (int64_t q : call.qubits)
      if (!ApplyBuiltinAt(*circuit, call.token, call.parameters, call.inverse, {static_cast<uint64_t>(q)}))
        return false;
    return true;
  }
  const std::size_t k = static_cast<std::size_t>(shape.operands);
  if (call.operand_sizes.size() != k) return Fail(QasmError::kWrongQubitCount);
  const int64_t m = call.operand_sizes.front();
  for (int64_t s : call.operand_sizes)
    if (s != m) return Fail(QasmError::kWrongQubitCount);
  if (m == 0 || static_cast<std::size_t>(m) * k != call.qubits.size())
    return Fail(QasmError::kWrongQubitCount);
  if (static_cast<int>(call.parameters.size()) != shape.parameters)
    return Fail(QasmError::kWrongParameterCount);
  std::vector<uint64_t> position(k);
  for (int64_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < k; ++j)
      position[j] = static_cast<uint64_t>(call.qubits[j * static_cast<std::size_t>(m) + static_cast<std::size_t>(i)]);
    if (!ApplyBuiltinAt(*circuit, call.token, call.parameters, call.inverse, position)) return false;
  }
  return true;
}
