// Classical assignment: "=" and every compound operator, to whole variables,
// elements, slices and bit slices, and the measurement form "c = measure q;".
// Integer arithmetic is exact in 64 bits and every store keeps the declared width.
#include <cmath>
#include <functional>
#include <limits>

#include "circuit/quantum_circuit.h"
#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/variable_operand.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/openqasm.h"

namespace {

bool IsBitwiseOperator(TokenId id) {
  return id == tok::kAndAssign || id == tok::kOrAssign || id == tok::kXorAssign || id == tok::kShiftLeftAssign ||
         id == tok::kShiftRightAssign;
}

}  // namespace

// A value of a list that failed: E44, unless it needs a run of the circuit.
bool OpenQASM::ListValueFailed(const Token& token) {
  return error_code == QasmError::kNeedsBackendRun ? false : Fail(QasmError::kInitializerListError, token);
}

// Values of "{...}" in reading order; nested braces are flattened. The
// outer "}" is left current.
bool OpenQASM::ReadInitializerValues(QuantumCircuit* circuit, Token& token, bool complex_values,
                                     std::vector<std::complex<double>>& values, std::vector<NumericValue>* integers,
                                     std::vector<OperandBits>* exact) {
  LocalVariables none;
  // One level, from its "{" to its "}".
  std::function<bool()> level = [&]() -> bool {
    if (!CheckStackLeft(&token)) return false;
    ReadToken(token);
    auto value = [&](Token& t, std::size_t) {
      if (t.id == tok::kLeftBrace) {
        if (!level()) return false;
        ReadToken(t);
        return true;
      }
      if (t.id == tok::kEndOfInput || t.id == tok::kSemicolon) return Fail(QasmError::kInitializerListError, t);
      if (complex_values) {
        ComplexResult c = TryEvaluateComplex(circuit, t, none);
        if (!c.ok) return ListValueFailed(t);
        values.push_back(c.value);
      } else if (integers) {
        NumericResult n = EvaluateNumericExpression(circuit, t, none);
        if (!n.ok) return ListValueFailed(t);
        integers->push_back(n.value);
        values.push_back(n.value.AsDouble());
      } else {
        OperandBits known;
        EvalResult<double> r = ::EvaluateRealExpression(*this, circuit, t, none, known);
        if (!r.ok) return ListValueFailed(t);
        values.push_back(r.value);
        if (exact) exact->push_back(std::move(known));
      }
      if (values.size() > InterpreterLimits::kMaxArrayElements) return FailElementCount(ValueEnd());
      ReadToken(t);
      return true;
    };
    return ReadList(token, tok::kRightBrace, {}, value, QasmError::kRightBraceExpected,
                    QasmError::kInitializerListError);
  };
  return level();
}

// The measurement form: target bits <- measured qubits, pair by pair.
bool OpenQASM::AssignMeasurement(QuantumCircuit* circuit, ClassicalVariable& target,
                                 const std::vector<uint64_t>& elements, Token& token) {
  ReadToken(token);
  std::vector<int64_t> qubits;
  if (!ResolveQuantumRegister(circuit, token, qubits)) return false;
  if (qubits.size() != elements.size()) return Fail(QasmError::kInsufficientData, token);
  for (std::size_t k = 0; k < qubits.size(); ++k) {
    ClassicalBitRef c = ResolveVariableBit(circuit, &target, elements[k]);
    if (!c.ok) return Fail(QasmError::kInvalidInstruction, token);
    MeasureIntoBit(*circuit, static_cast<uint64_t>(qubits[k]), static_cast<uint64_t>(c.clbit));
  }
  return true;
}

// The binary operator of a compound assignment ("=" itself has none).
static int CompoundOperator(TokenId op) {
  switch (op) {
    case tok::kPlusAssign: return tok::kPlus;
    case tok::kMinusAssign: return tok::kMinus;
    case tok::kTimesAssign: return tok::kAsterisk;
    case tok::kDivideAssign: return tok::kSlash;
    case tok::kModAssign: return tok::kPercent;
    case tok::kAndAssign: return tok::kAmpersand;
    case tok::kOrAssign: return tok::kBar;
    case tok::kXorAssign: return tok::kCaret;
    case tok::kShiftLeftAssign: return tok::kShiftLeft;
    case tok::kShiftRightAssign: return tok::kShiftRight;
    default: return -1;
  }
}

bool OpenQASM::ExecuteAssignment(QuantumCircuit* circuit, Token& token) {
  ClassicalVariable* target = IsName(token) ? LookupVariable(token.text) : nullptr;
  if (target == nullptr) return Fail(QasmError::kIdentifierExpected, token);
  if (target->is_const) return Fail(QasmError::kAssignToConstant, token);
  ClassicalVariable& v = *target;
  const bool integer_like = v.type == dtype::kInt || v.type == dtype::kUint || v.type == dtype::kAngle;
  std::vector<uint64_t> elements;
  std::vector<uint64_t> bit_positions;  // a bit slice of one int, uint or angle element
  bool bit_slice = false;
  bool array_target = v.IsArray();  // the whole of an array, or a sub-array of it
  Token t;
  ReadToken(t);
  try {
    if (t.id == tok::kLeftBracket) {
      if (v.type == dtype::kBit) {
        IndexListResult list = ParseIndexList(circuit, t, v.count);
        if (!list.ok) return false;
        for (int64_t i : list.indices) elements.push_back(static_cast<uint64_t>(i));
      } else if (integer_like && !v.IsArray()) {
        IndexListResult list = ParseIndexList(circuit, t, v.width);
        if (!list.ok) return false;
        elements.push_back(0);
        for (int64_t i : list.indices) bit_positions.push_back(static_cast<uint64_t>(i));
        bit_slice = true;
      } else {
        current_token = t;
        ArrayIndex index = ParseArrayIndex(*this, circuit, v);
        elements = std::move(index.elements);
        array_target = !index.IsElement();
        t = current_token;
        if (t.id == tok::kLeftBracket) {
          if (!integer_like || array_target) return Fail(QasmError::kBitSlicingUnsupported, t);
          IndexListResult list = ParseIndexList(circuit, t, v.width);
          if (!list.ok) return false;
          for (int64_t i : list.indices) bit_positions.push_back(static_cast<uint64_t>(i));
          bit_slice = true;
        } else {
          PushBackText(t.Written());
        }
      }
      ReadToken(t);
    } else {
      if (!ListAllElements(static_cast<uint64_t>(v.count), elements)) return false;
      last_array_shape.assign(v.dims.begin(), v.dims.end());
      last_array_type = v.type;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (pending_interrupt_) throw;
    return false;
  }
  const std::vector<uint64_t> target_shape = last_array_shape;  // of the whole variable or of its slice
  const TokenId op = t.id;
  if (!IsAssignmentOperator(op)) return Fail(QasmError::kInvalidOperator, t);
  ReadToken(t);
  LocalVariables none;

  if (v.type == dtype::kBit || bit_slice) {
    const std::size_t n = bit_slice ? bit_positions.size() : elements.size();
    if (v.type == dtype::kBit && t.id == tok::kMeasure) {
      if (!AssignMeasurement(circuit, v, elements, t)) return false;
      if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
      return true;
    }
    std::vector<uint8_t> bits;
    uint64_t shift = 0;
    if (op == tok::kShiftLeftAssign || op == tok::kShiftRightAssign) {
      // The count is an integer, exact: one of the width or more shifts every bit out.
      NumericResult count = EvaluateNumericExpression(circuit, t, none);
      if (!count.ok) return false;
      try {
        shift = ShiftCount(*this, count.value);
      } catch (const EvalFailure&) {
        return false;
      }
      bits.assign(n, 0);
    } else if (t.id == tok::kLeftBrace) {
      // Each value stores its low bit, as `c[k] = value;` does.
      std::vector<std::complex<double>> values;
      std::vector<NumericValue> numbers;
      if (!ReadInitializerValues(circuit, t, false, values, &numbers)) return false;
      for (const NumericValue& x : numbers) {
        std::vector<uint8_t> low;
        if (!IntegerBits(x, 1, low)) return false;
        bits.push_back(low[0]);
      }
    } else {
      ArrayEvalResult<uint8_t> r = EvaluateBitStore(circuit, t, n, none);
      if (!r.ok) return false;
      bits = std::move(r.values);
    }
    // A shorter bit string reads as a number: its missing high bits are zero.
    if (bits.size() < n) bits.resize(n, 0);
    // Current bits of the targets, changed by the operator, written back.
    std::vector<uint8_t> current(n);
    if (bit_slice) {
      if (op != tok::kEquals && !IsBitwiseOperator(op)) return Fail(QasmError::kInvalidOperator, t);
      uint64_t pattern = v.type == dtype::kInt    ? static_cast<uint64_t>(v.storage.GetInt(elements[0]))
                         : v.type == dtype::kUint ? v.storage.GetUint(elements[0])
                                                  : v.storage.GetAngle(elements[0]).value;
      for (std::size_t k = 0; k < n; ++k) current[k] = (pattern >> (bit_positions[k] % 64)) & 1;
      std::vector<uint8_t> result = current;
      for (std::size_t k = 0; k < n; ++k) {
        switch (op) {
          case tok::kAndAssign: result[k] = current[k] & bits[k]; break;
          case tok::kOrAssign: result[k] = current[k] | bits[k]; break;
          case tok::kXorAssign: result[k] = current[k] ^ bits[k]; break;
          case tok::kEquals: result[k] = bits[k]; break;
          default: return Fail(QasmError::kInvalidOperator, t);
        }
      }
      for (std::size_t k = 0; k < n; ++k) {
        const uint64_t mask = uint64_t{1} << (bit_positions[k] % 64);
        pattern = result[k] ? (pattern | mask) : (pattern & ~mask);
      }
      if (v.type == dtype::kInt) v.storage.SetInt(elements[0], SignExtend(pattern, static_cast<uint64_t>(v.width)));
      else if (v.type == dtype::kUint) v.storage.SetUint(elements[0], MaskToWidth(pattern, static_cast<uint64_t>(v.width)));
      else {
        AngleValue a = v.storage.GetAngle(elements[0]);
        a.value = MaskToWidth(pattern, a.width);
        v.storage.SetAngle(elements[0], a);
      }
    } else {
      // `=` reads nothing of the targets: a measured bit it overwrites needs
      // no run, and holds what is stored from here on. Every other operator
      // reads what they hold.
      if (op != tok::kEquals) {
        RefreshMeasuredBits(circuit, v, elements);
        for (std::size_t k = 0; k < n; ++k) current[k] = ReadBit(&v, elements[k]);
      }
      std::vector<uint8_t> result(n, 0);
      for (std::size_t k = 0; k < n; ++k) {
        switch (op) {
          case tok::kEquals: result[k] = bits[k]; break;
          case tok::kAndAssign: result[k] = current[k] & bits[k]; break;
          case tok::kOrAssign: result[k] = current[k] | bits[k]; break;
          case tok::kXorAssign: result[k] = current[k] ^ bits[k]; break;
          case tok::kShiftLeftAssign: result[k] = (k >= shift) ? current[k - shift] : 0; break;
          case tok::kShiftRightAssign: result[k] = (shift < n && k + shift < n) ? current[k + shift] : 0; break;
          default: return Fail(QasmError::kInvalidOperator, t);
        }
      }
      for (std::size_t k = 0; k < n; ++k) WriteBit(&v, elements[k], result[k], BitWrite::kStore);
      if (!RecordStoredBits(circuit, v, elements)) return false;
    }
  } else if (array_target || t.id == tok::kLeftBrace) {
    // An array takes "=" of a list or of another array as a whole; a scalar
    // or one element of an array takes no list, as no scalar declaration does.
    if (!array_target) return Fail(QasmError::kNotOpenQasm3, t);
    if (op != tok::kEquals) return Fail(QasmError::kInvalidOperator, t);
    if (t.id != tok::kLeftBrace) {
      // Another array, a slice or a concatenation of them.
      if (!StoreArrayExpression(circuit, t, v, elements, target_shape)) return false;
    } else {
      // A list of the target's shape.
      const std::vector<int64_t> shape(target_shape.begin(), target_shape.end());
      auto store = [&](Token& value, uint64_t k) { return EvaluateAndStore(circuit, value, v, elements[k], none); };
      if (!ReadShapedInitializer(t, shape, store)) return false;
      PushBackText(t.Written());
    }
  } else if (op == tok::kEquals) {
    if (!EvaluateAndStore(circuit, t, v, elements[0], none)) return false;
  } else {
    // `x op= y` is `x = x op (y)`, read by the evaluator of x's own context.
    const int binary = CompoundOperator(op);
    if (binary < 0) return Fail(QasmError::kInvalidOperator, t);
    Selection left;
    left.var = &v;
    left.mode = Selection::kElement;
    left.element = elements[0];
    const bool complex = v.type == dtype::kComplex32 || v.type == dtype::kComplex64;
    const bool real = v.type == dtype::kFloat32 || v.type == dtype::kFloat64 || v.type == dtype::kAngle;
    const CompoundContext context =
        complex ? CompoundContext::kComplex : real ? CompoundContext::kReal : CompoundContext::kInteger;
    EvalResult<OperandValue> r = EvaluateCompound(*this, circuit, t, none, binary, left, context);
    if (!r.ok) return false;
    if (!StoreOperand(v, elements[0], r.value, BitRule::kLowBit)) return false;
  }
  ReadToken(t);
  if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
  token = t;
  return true;
}
