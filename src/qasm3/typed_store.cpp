// Typed stores: a value converted into one element of a variable by the
// variable's type and declared width, and the conversions of input strings.
// Widths hold on every store: int[n] and uint[n] wrap to n bits (two's
// complement for int), angle[n] keeps n bits; NaN and infinities never
// become integers, bits or angles, and a float becomes an int or a uint only
// when its integer part is a 64-bit value of that type (integer_values.h).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>

#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/eval/variable_operand.h"
#include "qasm3/openqasm.h"

namespace {

// The width of an angle variable's elements.
uint64_t AngleWidth(const ClassicalVariable& v) {
  return v.width > 0 && v.width <= 64 ? static_cast<uint64_t>(v.width) : 64;
}

uint64_t WidthMask(int64_t width) {
  if (width <= 0 || width >= 64) return ~uint64_t{0};
  return (uint64_t{1} << width) - 1;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// An input's text without the blanks around it; blanks inside stay, so that
// "1 2" is no number rather than 12.
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The number that starts at `p` (a sign, digits, a point, an exponent; no
// blank inside), read as float reads one; `p` is left after it.
bool ReadInputNumber(const std::string& s, std::size_t& p, double& value) {
  const char* begin = s.data() + p;
  const char* end = s.data() + s.size();
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return false;
  }
  const auto r = std::from_chars(begin, end, value);
  if (r.ec != std::errc()) return false;
  p = static_cast<std::size_t>(r.ptr - s.data());
  return true;
}

bool ParseWholeDouble(const std::string& text, double& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  auto r = std::from_chars(begin, end, value);
  return r.ec == std::errc() && r.ptr == end;
}

template <typename T>
bool ParseWholeInteger(const std::string& text, T& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  auto r = std::from_chars(begin, end, value, 10);
  return r.ec == std::errc() && r.ptr == end;
}

std::string Count(int64_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// Where values given as nested lists differ from the shape of the input
// they are for, said as a brace list's report says it; empty when they have
// its shape. A variable that is no array takes one value, a bit register a
// list of its bits.
std::string InputNestingFault(const std::string& nesting, const ClassicalVariable& variable) {
  const std::string who = "Input " + variable.name;
  if (!variable.IsArray() && variable.type != dtype::kBit)
    return who + " has nested lists, where it takes one value.";
  const std::vector<int64_t>& shape = variable.dims;
  std::string fault;
  std::size_t pos = 0;  // at a list's "["
  std::function<bool(std::size_t)> level = [&](std::size_t depth) -> bool {
    ++pos;
    const int64_t size = shape[depth];
    const std::string dimension = "dimension " + std::to_string(depth + 1);
    int64_t count = 0;
    while (pos < nesting.size() && nesting[pos] != ']') {
      if (count == size) {
        fault = who + " has more than " + Count(size, "value") + " in " + dimension + ".";
        return false;
      }
      if (depth + 1 < shape.size()) {
        if (nesting[pos] != '[') {
          fault = who + " has a value where " + dimension + " takes a list.";
          return false;
        }
        if (!level(depth + 1)) return false;
      } else {
        if (nesting[pos] == '[') {
          fault = who + " nests deeper than its " + Count(static_cast<int64_t>(shape.size()), "dimension") + ".";
          return false;
        }
        ++pos;
      }
      ++count;
    }
    if (count != size) {
      fault = who + " has " + Count(count, "value") + " in " + dimension + ", which has " + std::to_string(size) + ".";
      return false;
    }
    ++pos;
    return true;
  };
  level(0);
  return fault;
}

// The number an input's text names, as a literal of the program would be
// read: a whole number exactly (a uint from 2^63 on), anything else a real.
bool ParseInputNumber(const std::string& text, NumericValue& value) {
  int64_t i = 0;
  uint64_t u = 0;
  double x = 0.0;
  if (ParseWholeInteger(text, i)) {
    value = NumericValue::Int(i);
  } else if (ParseWholeInteger(text, u)) {
    value = NumericValue::Uint(u);
  } else if (ParseWholeDouble(text, x)) {
    value = NumericValue::Real(x);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool OpenQASM::StoreDouble(ClassicalVariable& variable, uint64_t i, double value) {
  switch (variable.type) {
    case dtype::kBit:
      if (!std::isfinite(value)) return Fail(QasmError::kOutOfRange);
      variable.storage.SetBit(i, value != 0.0 ? 1 : 0);
      return true;
    case dtype::kInt:
    case dtype::kUint: {
      const bool is_int = variable.type == dtype::kInt;
      uint64_t pattern = 0;
      if (!RealToInteger(value, is_int ? IntegerRange::kSigned : IntegerRange::kUnsigned, pattern))
        return Fail(QasmError::kOutOfRange);
      if (is_int)
        variable.storage.SetInt(i, SignExtend(pattern, static_cast<uint64_t>(variable.width)));
      else
        variable.storage.SetUint(i, pattern & WidthMask(variable.width));
      return true;
    }
    case dtype::kFloat32:
      variable.storage.SetFloat(i, static_cast<float>(value));
      return true;
    case dtype::kFloat64:
      variable.storage.SetDouble(i, value);
      return true;
    case dtype::kComplex32:
      variable.storage.SetComplexFloat(i, std::complex<float>(static_cast<float>(value), 0.0f));
      return true;
    case dtype::kComplex64:
      variable.storage.SetComplexDouble(i, std::complex<double>(value, 0.0));
      return true;
    case dtype::kBool:
      variable.storage.SetBool(i, value != 0.0);
      return true;
    case dtype::kAngle:
      if (!std::isfinite(value)) return FailLimit(QasmError::kOutOfRange, NonFiniteAngleReport(value));
      variable.storage.SetAngle(i, AngleFromRadians(value, variable.width > 0 && variable.width <= 64 ? static_cast<uint64_t>(variable.width) : 64));
      return true;
    default:
      return Fail(QasmError::kInvalidDataType);
  }
}

bool OpenQASM::StoreComplex(ClassicalVariable& variable, uint64_t i, std::complex<double> value) {
  if (variable.type == dtype::kComplex32) {
    variable.storage.SetComplexFloat(
        i, std::complex<float>(static_cast<float>(value.real()), static_cast<float>(value.imag())));
    return true;
  }
  if (variable.type == dtype::kComplex64) {
    variable.storage.SetComplexDouble(i, value);
    return true;
  }
  if (variable.type == dtype::kBool) {
    variable.storage.SetBool(i, value.real() != 0.0 || value.imag() != 0.0);
    return true;
  }
  return StoreDouble(variable, i, value.real());
}

bool OpenQASM::StoreNumeric(ClassicalVariable& variable, uint64_t i, const NumericValue& value) {
  if (value.IsReal()) return StoreDouble(variable, i, value.real);
  switch (variable.type) {
    case dtype::kInt:
      variable.storage.SetInt(i, SignExtend(value.bits, static_cast<uint64_t>(variable.width)));
      return true;
    case dtype::kUint:
      variable.storage.SetUint(i, value.bits & WidthMask(variable.width));
      return true;
    case dtype::kBit:
      variable.storage.SetBit(i, value.bits != 0 || value.wide ? 1 : 0);
      return true;
    case dtype::kBool:
      variable.storage.SetBool(i, value.bits != 0 || value.wide);
      return true;
    default:
      return StoreDouble(variable, i, value.AsDouble());
  }
}

bool OpenQASM::EvaluateAngle(QuantumCircuit* circuit, Token& token, const LocalVariables& locals, uint64_t width,
                             AngleValue& out) {
  OperandBits exact;
  EvalResult<double> r = ::EvaluateRealExpression(*this, circuit, token, locals, exact);
  if (!r.ok) return false;
  try {
    out = AngleToHold(*this, r.value, exact, width);
  } catch (const EvalFailure&) {
    return Fail(error_code);
  }
  return true;
}

bool OpenQASM::EvaluateAndStore(QuantumCircuit* circuit, Token& token, ClassicalVariable& variable, uint64_t i,
                                const LocalVariables& locals) {
  switch (variable.type) {
    case dtype::kAngle: {
      AngleValue a;
      if (!EvaluateAngle(circuit, token, locals, AngleWidth(variable), a)) return false;
      variable.storage.SetAngle(i, a);
      return true;
    }
    case dtype::kComplex32:
    case dtype::kComplex64: {
      ComplexResult c = TryEvaluateComplex(circuit, token, locals);
      return c.ok && StoreComplex(variable, i, c.value);
    }
    case dtype::kBool: {
      BoolResult b = EvaluateBoolExpression(circuit, token, locals);
      if (b.ok) variable.storage.SetBool(i, b.value);
      return b.ok;
    }
    case dtype::kInt:
    case dtype::kUint: {
      NumericResult n = EvaluateNumericExpression(circuit, token, locals);
      return n.ok && StoreNumeric(variable, i, n.value);
    }
    default: {
      RealResult r = EvaluateRealExpression(circuit, token, locals);
      return r.ok && StoreDouble(variable, i, r.value);
    }
  }
}

bool OpenQASM::ConvertElement(QuantumCircuit* circuit, const ClassicalVariable& source, uint64_t i,
                              ClassicalVariable& target, uint64_t j, BitRule rule) {
  Selection sel;
  sel.var = &source;
  sel.mode = Selection::kElement;
  sel.element = i;
  if (source.type == dtype::kBit) RefreshMeasuredBits(circuit, source, {i});
  OperandValue value;
  try {
    value = ReadOperand(*this, sel);
  } catch (const EvalFailure&) {
    return Fail(error_code);
  }
  return StoreOperand(target, j, value, rule);
}

bool OpenQASM::StoreOperand(ClassicalVariable& target, uint64_t j, const OperandValue& value, BitRule rule) {
  switch (target.type) {
    case dtype::kInt:
    case dtype::kUint:
      return StoreNumeric(target, j, value.number);
    case dtype::kFloat32:
    case dtype::kFloat64:
      return StoreDouble(target, j, value.number.AsDouble());
    case dtype::kComplex32:
    case dtype::kComplex64:
      return StoreComplex(target, j, value.complex);
    case dtype::kBool:
      target.storage.SetBool(j, value.truth);
      return true;
    case dtype::kAngle:
      try {
        target.storage.SetAngle(j, AngleToHold(*this, value.number.AsDouble(), value.tag, AngleWidth(target)));
      } catch (const EvalFailure&) {
        return Fail(error_code);
      }
      return true;
    case dtype::kBit: {
      if (rule == BitRule::kTruth) {
        target.storage.SetBit(j, value.truth ? 1 : 0);
        return true;
      }
      // An angle's bits are its steps; any other value is a number.
      if (value.tag.kind == OperandBits::kAngle) {
        target.storage.SetBit(j, static_cast<uint8_t>(value.tag.angle.value & 1));
        return true;
      }
      std::vector<uint8_t> low;
      if (!IntegerBits(value.number, 1, low)) return Fail(error_code);
      target.storage.SetBit(j, low[0]);
      return true;
    }
    default:
      return Fail(QasmError::kInvalidDataType);
  }
}

// "1.5+2im", "(1.5 + 2j)", "-3", "2im", "1e-3-2.5e2im", "(1-0j)" as Python
// writes a complex. Blanks may stand around the parts, the sign between them,
// the suffix and the parentheses, never inside a number.
bool ParseComplexInput(const std::string& text, std::complex<double>& value) {
  const std::string s = Trimmed(text);
  std::size_t p = 0;
  auto skip_blanks = [&] {
    while (p < s.size() && IsBlank(s[p])) ++p;
  };
  const bool parenthesised = !s.empty() && s.front() == '(';
  if (parenthesised) {
    ++p;
    skip_blanks();
  }
  double first = 0.0;
  if (!ReadInputNumber(s, p, first)) return false;
  skip_blanks();
  bool two_parts = false;
  double second = 0.0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    const bool negative = s[p] == '-';
    ++p;
    skip_blanks();
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) return false;
    // "1+im" has the imaginary part 1; the "i" of "inf" begins a number.
    const bool suffix_follows = p < s.size() && (s[p] == 'j' || (s[p] == 'i' && s.compare(p, 3, "inf") != 0));
    second = 1.0;
    if (!suffix_follows && !ReadInputNumber(s, p, second)) return false;
    if (negative) second = -second;
    two_parts = true;
    skip_blanks();
  }
  bool imaginary_suffix = false;
  if (s.compare(p, 2, "im") == 0) {
    p += 2;
    imaginary_suffix = true;
  } else if (p < s.size() && (s[p] == 'j' || s[p] == 'i')) {
    ++p;
    imaginary_suffix = true;
  }
  skip_blanks();
  if (parenthesised) {
    if (p == s.size() || s[p] != ')') return false;
    ++p;
  }
  if (p != s.size()) return false;
  if (two_parts && !imaginary_suffix) return false;
  if (two_parts)
    value = {first, second};
  else
    value = imaginary_suffix ? std::complex<double>(0.0, first) : std::complex<double>(first, 0.0);
  return true;
}

// Values of an input declaration from the load's "inputs".
bool OpenQASM::FillInputValues(ClassicalVariable& variable) {
  const ParameterInput* entry = FindInput(variable.name);
  if (entry == nullptr) return Fail(QasmError::kInputNotProvided);
  // Lists within a list are matched by their shape, as a brace list is.
  if (!entry->nesting.empty()) {
    const std::string fault = InputNestingFault(entry->nesting, variable);
    if (!fault.empty()) return FailLimit(QasmError::kDataSizeMismatch, fault);
  }
  if (static_cast<int64_t>(entry->values.size()) != variable.count)
    return Fail(QasmError::kInputSizeMismatch);
  for (uint64_t i = 0; i < entry->values.size(); ++i) {
    const std::string text = Trimmed(entry->values[i]);
    bool ok = true;
    switch (variable.type) {
      case dtype::kBool: {
        // A number converts as its store does: its truth.
        NumericValue n;
        if (ParseInputNumber(text, n)) {
          variable.storage.SetBool(i, n.IsReal() ? n.real != 0.0 : n.bits != 0);
          break;
        }
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        ok = lower == "true" || lower == "false";
        if (ok) variable.storage.SetBool(i, lower == "true");
        break;
      }
      case dtype::kBit: {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "1" || lower == "true") {
          variable.storage.SetBit(i, 1);
        } else if (lower == "0" || lower == "false") {
          variable.storage.SetBit(i, 0);
        } else {
          ok = false;
        }
        break;
      }
      case dtype::kInt:
      case dtype::kUint: {
        // As the store of the same number: wrapped to the width, a real by
        // its integer part when that is one of the type's 64-bit values.
        NumericValue n;
        ok = ParseInputNumber(text, n);
        if (ok && !StoreNumeric(variable, i, n)) return false;
        break;
      }
      case dtype::kFloat32:
      case dtype::kFloat64:
      case dtype::kAngle: {
        NumericValue n;
        ok = ParseInputNumber(text, n);
        if (ok && !StoreDouble(variable, i, n.AsDouble())) return false;
        break;
      }
      case dtype::kComplex32:
      case dtype::kComplex64: {
        std::complex<double> v;
        ok = ParseComplexInput(text, v);
        if (ok) StoreComplex(variable, i, v);
        break;
      }
      default:
        ok = false;
    }
    if (!ok) return Fail(QasmError::kNumberFormat);
  }
  error_code = QasmError::kNone;
  return true;
}
