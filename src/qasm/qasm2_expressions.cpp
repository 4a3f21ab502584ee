// Parameter expressions of OpenQASM 2.0 gate calls: numbers, pi, + - * / %,
// signs, parentheses, the elementary functions and, in gate bodies, the
// gate's parameter names. Evaluated while parsed; no tree is built.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>

#include "qasm/gate_words.h"
#include "qasm/qasm2_loader.h"
#include "qasm/qasm2_support.h"

namespace {

[[noreturn]] void Raise(const char* text) { throw std::runtime_error(text); }

// The decimal number that text spells whole; false when it spells none (an
// exponent mark without digits, "2e", is no number) or it overflows the
// double range. Locale-independent. An underflow reads as 0.
bool ConvertDouble(const std::string& text, double* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
  auto [ptr, ec] = std::from_chars(begin, end, *value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range both ways: tell an underflow (negative exponent) from an overflow.
    std::size_t mark = text.find_first_of("eE");
    if (mark != std::string::npos && mark + 1 < text.size() && text[mark + 1] == '-') {
      *value = text[0] == '-' ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  return ec == std::errc() && ptr == end;
}

}  // namespace

void qasm2::Advance() {
  current_token = NextToken(false);
  SkipLineBreaks(current_token);
}

std::string qasm2::ReadNumericLiteral(const Token& token) {
  return QASMCommon::ReadNumericLiteral(token, [this]() { return NextToken(true); });
}

std::string qasm2::ReadWrittenNumber() {
  if (current_token.id == tok::kIdentifier) {
    // A literal with an exponent and no point (2e-3) reads as one word;
    // read it again with digits and letters apart.
    PushBackText(current_token.text);
    current_token = NextToken(true);
  }
  return ReadNumericLiteral(current_token);
}

qasm2::ExpressionResult qasm2::EvaluateExpression(const Token& first, const std::vector<std::string>& names,
                                                  const std::vector<double>& values) {
  GateDefinition parameters;
  for (const std::string& name : names) parameters.AddParameterName(name);
  return EvaluateWithParameters(first, &parameters, values);
}

qasm2::ExpressionResult qasm2::EvaluateWithParameters(const Token& first, const GateDefinition* parameters,
                                                      const std::vector<double>& values) {
  current_token = first;
  double value = 0.0;
  try {
    value = EvaluateSum(parameters, values);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {false, value};
  }
  PushBackText(current_token.text);
  return {true, value};
}

double qasm2::EvaluateSum(const GateDefinition* parameters, const std::vector<double>& values) {
  double value = EvaluateTerm(parameters, values);
  while (current_token.id == tok::kPlus || current_token.id == tok::kMinus) {
    const bool minus = current_token.id == tok::kMinus;
    Advance();
    double operand = EvaluateTerm(parameters, values);
    value = minus ? value - operand : value + operand;
  }
  return value;
}

double qasm2::EvaluateTerm(const GateDefinition* parameters, const std::vector<double>& values) {
  double value = EvaluateUnary(parameters, values);
  while (current_token.id == tok::kAsterisk || current_token.id == tok::kSlash ||
         current_token.id == tok::kPercent) {
    const TokenId op = current_token.id;
    Advance();
    double operand = EvaluateUnary(parameters, values);
    if (op == tok::kAsterisk) {
      value *= operand;
    } else if (op == tok::kSlash) {
      value /= operand;
    } else {
      value = std::remainder(value, operand);
    }
  }
  return value;
}

double qasm2::EvaluateUnary(const GateDefinition* parameters, const std::vector<double>& values) {
  // Signs, parentheses and function calls nest through here: bound the depth
  // so that a hostile expression fails instead of exhausting the stack.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth{expression_depth_};
  // The outermost level is no nesting.
  if (expression_depth_ > kMaxExpressionDepth + 1) {
    NoteLimit(QasmError::kExpressionError,
              "The expression exceeds " + std::to_string(kMaxExpressionDepth) + " levels of nesting.");
    Raise("Expression nested too deeply");
  }
  if (StackLeft() < kLoadStackReserve) {
    const std::string report = StackDepthReport();
    NoteLimit(QasmError::kExpressionError, report);
    Raise(report.c_str());
  }
  if (current_token.id == tok::kMinus) {
    Advance();
    return -EvaluateUnary(parameters, values);
  }
  if (current_token.id == tok::kPlus) {
    Advance();
    return EvaluateUnary(parameters, values);
  }
  return EvaluatePrimary(parameters, values);
}

double qasm2::EvaluatePrimary(const GateDefinition* parameters, const std::vector<double>& values) {
  // The inner expression of a parenthesis or a function call.
  auto parenthesised = [&]() {
    ExpressionResult inner = EvaluateWithParameters(current_token, parameters, values);
    if (!inner.ok) Raise("Error in arithmetic expression.\n");
    Advance();
    if (current_token.id != tok::kRightParen) {
      error_code = QasmError::kRightParenExpected;
      fault_place = current_token.place;
      Raise("Missing )");
    }
    Advance();
    return inner.value;
  };
  auto number = [&]() {
    std::string text = ReadWrittenNumber();
    double value = 0.0;
    if (!ConvertDouble(text, &value)) {
      error_code = QasmError::kNumberFormat;
      Raise("Error in converting double.\n");
    }
    Advance();
    return value;
  };

  const TokenId id = current_token.id;
  switch (id) {
    case tok::kLeftParen:
      Advance();
      return parenthesised();
    case tok::kIdentifier: {
      if (qasm2_support::IsNumberStart(current_token)) return number();
      const std::string& text = current_token.text;
      const int64_t found = parameters ? parameters->ParameterPosition(text) : -1;
      if (found < 0 || static_cast<std::size_t>(found) >= values.size()) {
        error_code = QasmError::kInvalidParameter;
        fault_place = current_token.place;
        Raise("Invalid parameter");
      }
      Advance();
      return values[static_cast<std::size_t>(found)];
    }
    case tok::kNumber:
    case tok::kFullStop:  // .5
      return number();
    case tok::kPi:
      Advance();
      return 3.141592653589793;
    case tok::kSin: case tok::kCos: case tok::kTan: case tok::kLn: case tok::kExp: case tok::kSqrt:
    case tok::kCbrt: case tok::kAsin: case tok::kAcos: case tok::kAtan: {
      Advance();
      if (current_token.id != tok::kLeftParen) {
        error_code = QasmError::kLeftParenExpected;
        fault_place = current_token.place;
        Raise("Missing (");
      }
      Advance();
      double x = parenthesised();
      switch (id) {
        case tok::kSin: return std::sin(x);
        case tok::kCos: return std::cos(x);
        case tok::kTan: return std::tan(x);
        case tok::kLn: return std::log(x);
        case tok::kExp: return std::exp(x);
        case tok::kSqrt: return std::sqrt(x);
        case tok::kCbrt: return std::cbrt(x);
        case tok::kAsin: return std::asin(x);
        case tok::kAcos: return std::acos(x);
        default: return std::atan(x);
      }
    }
    default:
      // Gate words and "e" may name parameters too (gate g(x, e) a { rx(x) a; }).
      if (InGateWordRange(id) || id == tok::kExponent) {
        const int64_t found = parameters ? parameters->ParameterPosition(current_token.text) : -1;
        if (found >= 0 && static_cast<std::size_t>(found) < values.size()) {
          Advance();
          return values[static_cast<std::size_t>(found)];
        }
      }
      // A token no expression has there is reported under it; a value
      // that cannot be taken where the reader stands, after it.
      error_code = QasmError::kInvalidParameter;
      fault_place = current_token.place;
      Raise("Unexpected token");
  }
}

bool qasm2::EvaluateParameterText(const std::string& text, const GateDefinition& definition,
                                  const std::vector<double>& values, std::vector<double>* out,
                                  const std::vector<TextPiece>* pieces) {
  // A reader of its own for the stored text: the input being loaded, its
  // counters and its report line stay exactly as they are.
  struct SwapReader {
    qasm2& loader;
    std::unique_ptr<QASMSource> input;
    std::deque<std::unique_ptr<QASMSource>> stack;
    LineText line_text;
    bool at_line_start;
    Token token;
    SwapReader(qasm2& l, const std::string& source)
        : loader(l),
          input(std::move(l.current_input)),
          stack(std::move(l.include_stack)),
          line_text(std::move(l.line_text)),
          at_line_start(l.at_line_start),
          token(std::move(l.current_token)) {
      l.include_stack.clear();
      l.line_text.clear();
      l.current_input = std::make_unique<QASMSource>(QASMSource::FromText(source));
    }
    ~SwapReader() {
      loader.current_input = std::move(input);
      loader.include_stack = std::move(stack);
      loader.line_text = std::move(line_text);
      loader.at_line_start = at_line_start;
      loader.current_token = std::move(token);
    }
  } swap(*this, text);

  // A place the evaluation gives is one in the stored text, whose reader
  // ends with this call: it is the program's where a piece of the text holds
  // it, and else none (the report then stands where the program's reader does).
  fault_place = SourcePlace();
  const uint64_t text_serial = current_input->serial;
  auto place_fault = [&]() {
    const SourcePlace at = fault_place;
    fault_place = SourcePlace();
    if (pieces == nullptr || at.source != text_serial) return;
    for (const TextPiece& piece : *pieces) {
      if (at.offset >= piece.offset && at.offset < piece.offset + piece.length && piece.place.Known()) {
        fault_place = {piece.place.source, piece.place.offset + (at.offset - piece.offset), piece.place.line};
        return;
      }
    }
  };
  Advance();
  while (current_token.id != tok::kEndOfInput) {
    ExpressionResult result = EvaluateWithParameters(current_token, &definition, values);
    Advance();
    if (!result.ok) {
      if (error_code == QasmError::kNone) error_code = QasmError::kExpressionError;
      place_fault();
      return false;
    }
    out->push_back(result.value);
    // Expressions are separated by commas, as in a statement's own list: two
    // expressions side by side, or a comma with nothing after it, are faults.
    if (current_token.id == tok::kComma) {
      Advance();
      if (current_token.id == tok::kEndOfInput) {
        error_code = QasmError::kExpressionError;
        place_fault();
        return false;
      }
    } else if (current_token.id != tok::kEndOfInput) {
      error_code = QasmError::kInvalidParameter;
      place_fault();
      return false;
    }
  }
  return true;
}
