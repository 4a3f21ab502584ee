// The interpreter's side of expression evaluation: its entries to the
// evaluators, and the hooks through which the evaluators read tokens,
// variables, index parts and measured bits.
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "qasm3/eval/array_evaluator.h"
#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/variable_operand.h"
#include "qasm3/openqasm.h"

// A cast to bits may be as wide as a bit register.
static_assert(InterpreterLimits::kMaxClassicalBits == kMaxCastBits, "one bound on the bits of a value");

// ---- entries ----

RealResult OpenQASM::EvaluateRealExpression(QuantumCircuit* circuit, Token& token, const LocalVariables& locals) {
  // The leading :: is needed here and in the entries below: inside a member function the plain
  // name finds the class's own members and hides the free evaluator.
  EvalResult<double> r = ::EvaluateRealExpression(*this, circuit, token, locals);
  return {r.ok, r.value};
}

namespace {
// Turns an evaluator's number into an IntegerResult. A failed evaluation gives the default result,
// and a wide value is reported as kOutOfRange at the place where the value ended. Real and complex
// values are not refused here: they are flagged in the result, and the caller decides.
IntegerResult IntegerOf(OpenQASM& q, const EvalResult<NumericValue>& r, const OperandBits& exact = OperandBits{}) {
  if (!r.ok) return {};
  const SourcePlace value = q.ValueEnd();
  if (r.value.wide) {
    q.FailLimit(QasmError::kOutOfRange, kPast64BitsReport, value);
    return {};
  }
  return {true, r.value.AsDouble(), r.value.IsReal(), exact.kind == OperandBits::kComplex, value};
}
}  // namespace

// `exact` is filled by the evaluator and serves only to tell IntegerOf whether the expression was
// complex.
IntegerResult OpenQASM::EvaluateInteger(QuantumCircuit* circuit, Token& token) {
  LocalVariables none;
  OperandBits exact;
  const EvalResult<NumericValue> r = ::EvaluateNumericExpression(*this, circuit, token, none, exact);
  return IntegerOf(*this, r, exact);
}

IntegerResult OpenQASM::EvaluateSize(QuantumCircuit* circuit, Token& token) {
  return IntegerOf(*this, ::EvaluateConstantSize(*this, circuit, token));
}

// Gives the index as written, possibly negative; PlaceIndex fits it to a size. On failure `index`
// is left unchanged, while `end` is set as soon as the expression itself has evaluated.
bool OpenQASM::EvaluateIndex(QuantumCircuit* circuit, Token& token, int64_t& index, SourcePlace* end) {
  LocalVariables none;
  NumericResult r = EvaluateNumericExpression(circuit, token, none);
  if (!r.ok) return false;
  if (end != nullptr) *end = ValueEnd();
  // The fault place moves to the value's end only for the two kinds of value refused below, so a
  // good index leaves it alone.
  if (r.value.wide || r.value.IsReal()) fault_place = ValueEnd();
  if (r.value.wide) return FailLimit(QasmError::kOutOfRange, kPast64BitsReport);
  if (r.value.IsReal()) return FailLimit(QasmError::kInvalidArrayIndex, "An index must be an integer.");
  // A uint of 2^63 or more would read as negative through Signed(): 2^64 - 1 would become -1,
  // which PlaceIndex takes as the last element. Replaced by the largest int64_t, it is out of
  // range for every size instead.
  const bool past_int = r.value.kind == NumericValue::kUint && r.value.bits >> 63;
  index = past_int ? std::numeric_limits<int64_t>::max() : r.value.Signed();
  return true;
}

// A negative index counts from the end. With size 4, -1 becomes 3 and is accepted, while -5
// becomes -1 and is refused, as is 4. The adjusted value is written back even when it is refused.
bool OpenQASM::PlaceIndex(int64_t& index, int64_t size, const SourcePlace& at, ErrorCode code) {
  if (index < 0) index += size;
  return (index >= 0 && index < size) || Fail(code, at);
}

NumericResult OpenQASM::EvaluateNumericExpression(QuantumCircuit* circuit, Token& token, const LocalVariables& locals) {
  EvalResult<NumericValue> r = ::EvaluateNumericExpression(*this, circuit, token, locals);
  return {r.ok, r.value};
}

BoolResult OpenQASM::EvaluateBoolExpression(QuantumCircuit* circuit, Token& token, const LocalVariables& locals) {
  EvalResult<bool> r = ::EvaluateBoolExpression(*this, circuit, token, locals);
  return {r.ok, r.value};
}

// An attempt that may fail quietly: an ordinary exception becomes a result that is not ok, and the
// caller's `token` keeps its value. The evaluator works on current_token, so the token is copied
// in first and copied back only on success.
ComplexResult OpenQASM::TryEvaluateComplex(QuantumCircuit* circuit, Token& token, const LocalVariables& locals) {
  ComplexResult r;
  current_token = token;
  try {
    r.value = ::EvaluateComplexExpression(*this, circuit, locals);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A pending interrupt has to reach the caller and must not be taken for an expression that is
    // not complex.
    if (pending_interrupt_) throw;
    return r;
  }
  r.ok = true;
  token = current_token;
  // The token that ended the expression is both returned in `token` and given back to the reader,
  // so the next read yields it again.
  PushBackText(token.Written());
  return r;
}

// Bits of an expression, element 0 least significant; a bit-string literal
// standing alone keeps its length (its last character is element 0).
ArrayEvalResult<uint8_t> OpenQASM::EvaluateBitArrayExpression(QuantumCircuit* circuit, Token& token,
                                                              const LocalVariables& locals) {
  ArrayEvalResult<uint8_t> r;
  // A leading string literal is looked past by one token. If a semicolon, comma or right
  // parenthesis follows, the literal is the whole expression and is converted here: "001" gives
  // {1, 0, 0}. Anything else goes to the general evaluator.
  if (token.id == tok::kIdentifier && token.value == kStringLiteralMark) {
    const Token literal = token;
    ReaderPosition after_literal;
    SaveReaderPosition(&after_literal);
    Token next;
    ReadToken(next);
    // The reader goes back to the literal's end, not by the two tokens'
    // texts given back: what stands between them (blanks, a comment) would
    // go, and a report would show the line without it.
    if (!RestoreReaderPosition(&after_literal)) PushBackText(next.Written());
    if (next.id == tok::kSemicolon || next.id == tok::kComma || next.id == tok::kRightParen) {
      // Refused as the bit-vector evaluator refuses it inside an expression,
      // the caret under the text.
      if (!BitStringLiteralBits(literal.text, r.values)) {
        Fail(QasmError::kInvalidDataType, literal);
        return r;
      }
      // The reader already stands before this token again, so the caller gets it as
      // TryEvaluateComplex hands back its own: current, and still to be read.
      token = next;
      r.ok = 1;
      return r;
    }
    // The literal is given back and read afresh, so that the evaluator starts on it with the rest
    // of the expression still ahead in the reader.
    PushBackText(literal.Written());
    ReadToken(token);
  }
  return ::EvaluateBitArrayExpression(*this, circuit, token, locals);
}

ArrayEvalResult<double> OpenQASM::EvaluateRealArrayExpression(QuantumCircuit* circuit, Token& token,
                                                              const LocalVariables& locals) {
  return ::EvaluateRealArrayExpression(*this, circuit, token, locals);
}

ArrayEvalResult<AngleValue> OpenQASM::EvaluateAngleArrayExpression(QuantumCircuit* circuit, Token& token,
                                                                   const LocalVariables& locals, uint64_t width) {
  return ::EvaluateAngleArrayExpression(*this, circuit, token, locals, width);
}

ArrayEvalResult<std::complex<double>> OpenQASM::EvaluateComplexArrayExpression(QuantumCircuit* circuit, Token& token,
                                                                               const LocalVariables& locals) {
  return ::EvaluateComplexArrayExpression(*this, circuit, token, locals);
}

// ---- hooks ----

bool OpenQASM::ParseNumber(double& value) {
  NumberResult r = ParseNumber(current_token);
  // The value is copied out even when parsing fails, so callers have to look at the returned flag
  // first.
  value = r.value;
  return r.ok;
}

bool OpenQASM::ParseNumberText(double& value, std::string& text) {
  NumberResult r = ParseNumber(current_token, &text);
  value = r.value;
  return r.ok;
}

IndexListResult OpenQASM::ParseIndexList(QuantumCircuit* circuit, int64_t bound, ErrorCode range_error) {
  return ParseIndexList(circuit, current_token, bound, range_error);
}

void OpenQASM::SetLastOperand(uint32_t type, const std::vector<int64_t>& dims) {
  // Type and shape are replaced together, so the record describes the latest operand only;
  // ParseSelection passes shape {1} for one element of an array.
  last_array_type = type;
  last_array_shape.assign(dims.begin(), dims.end());
}

void OpenQASM::RefreshMeasuredBits(QuantumCircuit* circuit, const ClassicalVariable& variable,
                                   const std::vector<uint64_t>& bits) {
  // The read is noted before the early return, so it is recorded even when nothing has been
  // measured.
  NoteReadBits(circuit, variable, bits);
  if (circuit == nullptr || measured_clbits.empty()) return;
  for (uint64_t b : bits) {
    ClassicalBitRef c = ResolveVariableBit(circuit, &variable, b);
    if (!c.ok) continue;
    if (IsRecordedMeasurement(static_cast<uint64_t>(c.clbit))) {
      // One recorded measurement among the bits is enough: the circuit is run once and the search
      // ends.
      RunForClassicalValues(circuit);
      return;
    }
  }
}

void OpenQASM::RefreshMeasuredVariable(QuantumCircuit* circuit, const ClassicalVariable& variable) {
  if (circuit == nullptr) return;
  const ClassicalRegister* own = variable.classical_register.get();
  // The range test below holds only if the variable's bits are one unbroken stretch of its own
  // register in this circuit. An alias, a missing or shorter register, one the circuit does not
  // hold, or a variable that cannot be located goes to the base class's version. The null test
  // must come before own->size.
  if (variable.is_alias || own == nullptr || own->size < variable.count || !CircuitHoldsRegister(*circuit, own) ||
      LocateVariable(&variable).first < 0) {
    EvalContext::RefreshMeasuredVariable(circuit, variable);
    return;
  }
  NoteReadVariable(circuit, variable);
  if (measured_clbits.empty()) return;
  // A register's bits lie together: what was measured is looked up by
  // place, not each of a million bits in turn.
  const uint64_t first = static_cast<uint64_t>(own->start), end = first + static_cast<uint64_t>(variable.count);
  // The loop walks the measured bits, not the variable's. For a register starting at 8 with 4 bits
  // it looks for one in 8 to 11; bit 12 is outside, as `end` is exclusive.
  for (uint64_t b : measured_clbits.Bits()) {
    if (b >= first && b < end) {
      RunForClassicalValues(circuit);
      return;
    }
  }
}

const ClassicalVariable& OpenQASM::MeasureOperand(QuantumCircuit* circuit) {
  std::vector<int64_t> qubits;
  SourcePlace end;
  if (!ResolveQuantumRegister(circuit, current_token, qubits, true, &end))
    throw EvalFailure("Quantum register expected.");
  // Stored before the measurement is made, so the operand's end is known even if that step throws.
  value_end_ = end;
  return MeasureIntoNewVariable(circuit, qubits);
}

// Measures the qubits into a bit variable made for this purpose, with a classical register of the
// same name and size, then runs the circuit so that the bits have values when the reference is
// returned.
const ClassicalVariable& OpenQASM::MeasureIntoNewVariable(QuantumCircuit* circuit, const std::vector<int64_t>& qubits) {
  if (circuit == nullptr) {
    error_code = QasmError::kQuantumRegisterExpected;
    throw std::runtime_error("Expression can't be evaluated.");
  }
  // A fresh name, drawn again while any register or variable has it.
  static thread_local std::mt19937_64 names(std::random_device{}());
  std::string name;
  for (;;) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    name = "meas_";
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[names() % 36]);
    // The name must be free in all three places, since it is given both to a circuit register and
    // to a variable.
    if (!CircuitNameTaken(*circuit, name) && FindVariable(name) == nullptr && !IsRegister(name)) break;
  }
  auto variable = NewVariable(dtype::kBit, name, false, std::vector<int64_t>{static_cast<int64_t>(qubits.size())}, 0);
  // The bits are claimed before the register is added, so a refusal leaves the circuit without a
  // new register.
  if (!variable || !HoldCircuitClbits(qubits.size())) throw std::runtime_error("Expression can't be evaluated.");
  variable->classical_register = AddCircuitRegister(*circuit, static_cast<int64_t>(qubits.size()), name);
  const int64_t start = variable->classical_register->start;
  for (std::size_t k = 0; k < qubits.size(); ++k) {
    // Qubit k of the list goes to bit start + k: with start 5, qubits {2, 0} land in bits 5 and 6,
    // in the order listed and not by qubit number.
    MeasureIntoBit(*circuit, static_cast<uint64_t>(qubits[k]), static_cast<uint64_t>(start) + k);
  }
  // The reference is taken while `variable` still points to the object; after the move below the
  // pointer can no longer be used to reach it.
  ClassicalVariable& kept = *variable;
  AddVariable(0, std::move(variable));
  RunForClassicalValues(circuit);
  return kept;
}

SubroutineCallResult OpenQASM::CallSubroutine(QuantumCircuit* circuit, Token& name) {
  SubroutineCallResult r;
  // The overload called here fills r.returned and reports its outcome as a code, which is passed
  // on to the evaluator unchanged.
  r.code = CallSubroutine(circuit, name, r.returned);
  // The evaluator gives up the value it was making; the statements around
  // it take its failure for the program's end (EndedInValue).
  if (r.code == kStatementEnd) ended_in_value_ = true;
  return r;
}
