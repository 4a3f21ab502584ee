// What the interpreter reads without running it: the body of a branch not
// taken or a loop that does not turn, when it is one statement without
// braces, with the condition of an `if` or `while` and the header and values
// of a `for` it holds; and what the circuit does not take where it runs: the
// timing statements (`delay`, `duration`, `stretch`, their constants, and
// `extern`), a box's duration and a gate body's delay duration. Each is read
// with the grammar of the statement that runs, up to its own ";": passing
// over to the next ";" took the next statement with it wherever one part
// was missing, and loaded forms that no reader accepts. Nothing in them is
// evaluated or looked up: a duration has no value here, and a body not
// taken runs nothing.
#include <algorithm>

#include "circuit/qasm_words.h"
#include "circuit/text_helpers.h"
#include "qasm/gate_words.h"
#include "qasm3/comma_list.h"
#include "qasm3/eval/eval_context.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

namespace {

bool IsPrefixOperator(TokenId id) {
  return id == tok::kMinus || id == tok::kPlus || id == tok::kExclamation || id == tok::kTilde;
}

bool IsBinaryOperator(TokenId id) {
  switch (id) {
    case tok::kLogicalOr:
    case tok::kLogicalAnd:
    case tok::kBar:
    case tok::kCaret:
    case tok::kAmpersand:
    case tok::kEqualEqual:
    case tok::kNotEqual:
    case tok::kLess:
    case tok::kGreater:
    case tok::kGreaterEqual:
    case tok::kLessEqual:
    case tok::kShiftLeft:
    case tok::kShiftRight:
    case tok::kPlus:
    case tok::kMinus:
    case tok::kIncrement:
    case tok::kAsterisk:
    case tok::kSlash:
    case tok::kPercent:
    case tok::kPower:
      return true;
    default:
      return false;
  }
}

// Words that call a built-in function: `sin(x)`, `popcount(b)`, `sizeof(a)`.
// `pow` is a modifier's word alone: an expression refuses it, as where it runs.
bool IsFunctionWord(TokenId id) {
  return (id >= tok::kSin && id <= tok::kRotl) || id == tok::kReal || id == tok::kImag || id == tok::kSizeof;
}

// A built-in gate's word where a statement may start with it.
bool IsGateWord(TokenId id) {
  return InGateWordRange(id) && id != tok::kIf && id != tok::kOpaque && id != tok::kMeasure && id != tok::kReset;
}

bool IsConstantWord(TokenId id) {
  return id == tok::kPi || id == tok::kTau || id == tok::kEuler || id == tok::kTrue || id == tok::kFalse;
}

// The types a cast or a declaration writes.
bool IsScalarTypeWord(TokenId id) {
  return id == tok::kBit || id == tok::kInt || id == tok::kUint || id == tok::kFloat || id == tok::kAngle ||
         id == tok::kComplex || id == tok::kBool || id == tok::kDuration || id == tok::kStretch;
}

// The types of an array's elements where a declaration runs; an array
// passed by reference takes bits too, as a subroutine's parameter does.
bool IsElementTypeWord(TokenId id, bool by_reference) {
  return id == tok::kInt || id == tok::kUint || id == tok::kFloat || id == tok::kAngle || id == tok::kComplex ||
         id == tok::kBool || (by_reference && id == tok::kBit);
}

// The types a constant declares where it runs.
bool IsConstantTypeWord(TokenId id) { return id == tok::kArray || IsScalarTypeWord(id); }

// An integer written in another base ("0x10", "0b11", "0o7").
bool IsBasedNumber(const Token& t) {
  const std::string& word = t.Written();
  if (t.id != tok::kNumber || word.size() < 3 || word[0] != '0') return false;
  const char base = word[1];
  return base == 'b' || base == 'B' || base == 'o' || base == 'O' || base == 'x' || base == 'X';
}

bool IsTimeUnitText(const std::string& text) {
  return text == "ns" || text == "us" || text == "\xC2\xB5s" || text == "ms" || text == "s" || text == "dt";
}

// The unit a duration literal takes right after its number (`10ns`, `1.5us`),
// with the exponent the number's word left to it when it has no sign
// (`1.5e3ns`, read as 1.5 and `e3ns`). Seconds are written with the S
// gate's word, which the tokenizer reads as that keyword wherever it stands.
bool IsTimeUnit(const Token& t) {
  if (t.id == tok::kS) return true;
  if (t.id != tok::kIdentifier || t.value == kStringLiteralMark) return false;
  if (IsTimeUnitText(t.text)) return true;
  if (t.text.size() < 3 || (t.text[0] != 'e' && t.text[0] != 'E')) return false;
  const std::size_t unit = t.text.find_first_not_of("0123456789_", 1);
  return unit > 1 && unit != std::string::npos && IsTimeUnitText(t.text.substr(unit));
}

// The grammar of statements read without running. Each reader starts at
// the first token of its part and leaves the token after it current (a
// statement: its ";"); a fault stores its code and caret and gives false.
// Nesting is bounded as an evaluated expression's is (NestingGuard), whose
// failure throws. What it reads ends with the file its statement starts
// in: every reading runs inside a statement, which the statement loops hold
// to its file (WithinFile).
class UnrunReader {
 public:
  // What reads a timing statement keeps its codes where the statement runs:
  // this reader is that statement's reader there.
  UnrunReader(OpenQASM& q, OpenQASM::Unrun how)
      : q_(q), how_(how),
        expression_code_(how == OpenQASM::Unrun::kReached ? QasmError::kExpressionError : QasmError::kNotOpenQasm3) {}

  bool Statement(Token& t) {
    // What a timing statement holds is refused alike where it would run and
    // where it does not: the rule is the statement's, not the run's.
    const bool timing =
        t.id == tok::kDelay || t.id == tok::kDuration || t.id == tok::kStretch || t.id == tok::kExtern;
    if (timing && how_ != OpenQASM::Unrun::kReached) return UnrunReader(q_, OpenQASM::Unrun::kReached).Statement(t);
    switch (t.id) {
      case tok::kSemicolon:
        return true;
      case tok::kMeasure:
        Read(t);
        if (!Operand(t, QasmError::kQuantumRegisterExpected)) return false;
        if (t.id == tok::kRightArrow) {
          Read(t);
          if (!IsName(t)) return Fail(QasmError::kClassicalRegisterExpected, t);
          if (!Target(t)) return false;
        } else if (t.id != tok::kSemicolon) {
          return Fail(QasmError::kArrowExpected, t);
        }
        return Semicolon(t);
      case tok::kReset:
        Read(t);
        return Operand(t, QasmError::kQuantumRegisterExpected) && Semicolon(t);
      case tok::kDelay:
        Read(t);
        return Duration(t) && Operands(t);
      case tok::kDuration:
      case tok::kStretch:
        Read(t);
        if (!DurationName(t)) return false;
        if (t.id == tok::kEquals) {
          Read(t);
          if (!DurationExpression(t)) return false;
        }
        return Semicolon(t);
      case tok::kExtern:
        return Extern(t);
      case tok::kConst:
        Read(t);
        // A constant duration is a timing statement, as `duration` is.
        if ((t.id == tok::kDuration || t.id == tok::kStretch) && how_ != OpenQASM::Unrun::kReached)
          return UnrunReader(q_, OpenQASM::Unrun::kReached).Constant(t);
        return Constant(t);
      case tok::kArray:
      case tok::kBit:
      case tok::kInt:
      case tok::kUint:
      case tok::kFloat:
      case tok::kAngle:
      case tok::kComplex:
      case tok::kBool: {
        // A bit's value reads a quoted value as bits.
        const Strings strings = t.id == tok::kBit ? Strings::kBits : Strings::kNumber;
        const bool array = t.id == tok::kArray;
        if (!(array ? ArrayType(t, false) : DeclaredType(t)) || !DeclaredName(t)) return false;
        if (t.id == tok::kEquals) {
          Read(t);
          if (!WithStrings(strings, [&] { return DeclaredValue(t, array); })) return false;
        } else if (t.id != tok::kSemicolon) {
          return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
        }
        return Semicolon(t);
      }
      case tok::kLet:
        Read(t);
        if (!Name(t)) return false;
        if (t.id != tok::kEquals) return Fail(QasmError::kAssignmentExpected, t);
        Read(t);
        return AliasValue(t);
      case tok::kPrint:
        Read(t);
        if (t.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, t);
        Read(t);
        return CommaList(t, tok::kRightParen, QasmError::kRightParenExpected, {},
                         [this](Token& item) { return PrintItem(item); }) &&
               Semicolon(t);
      case tok::kReturn:
        Read(t);
        if (t.id == tok::kSemicolon) return true;
        return Expression(t) && Semicolon(t);
      case tok::kBreak:
      case tok::kContinue:
      case tok::kEnd:
        Read(t);
        return Semicolon(t);
      case tok::kIdentifier:
        // A quoted text names no target, where the statement runs as here.
        if (t.value == kStringLiteralMark) return Fail(QasmError::kIdentifierExpected, t);
        return NameStatement(t);
      default:
        if (IsGateModifierWord(t.id) || (InGateWordRange(t.id) && t.id != tok::kIf && t.id != tok::kOpaque))
          return GateCall(t);
        break;
    }
    // What no statement starts with, in a body as anywhere else.
    return Fail(QasmError::kInvalidInstruction, t);
  }

  bool Expression(Token& t) {
    if (!Unary(t)) return false;
    while (IsBinaryOperator(t.id)) {
      Read(t);
      if (!Unary(t)) return false;
    }
    return true;
  }

  // "(" expression ")", the token after it current.
  bool Parenthesised(Token& t) {
    if (t.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, t);
    Read(t);
    return Expression(t) && Closes(t, tok::kRightParen, QasmError::kRightParenExpected);
  }

  // "[" expression "]". A fault in the expression is reported with
  // `recode` where the reader that runs reports every fault of its value so.
  bool Designator(Token& t, ErrorCode recode = QasmError::kNone) {
    if (t.id != tok::kLeftBracket) return Fail(QasmError::kLeftBracketExpected, t);
    Read(t);
    if (!Expression(t)) return Recode(recode);
    return Closes(t, tok::kRightBracket, QasmError::kRightBracketExpected);
  }

  // An expression that is a duration: its numbers take a time unit, and its
  // names, never looked up, may be a built-in gate's. Anywhere else a unit
  // is refused where it stands, by the part the number ends.
  bool DurationExpression(Token& t) {
    return AsDuration([&] { return Expression(t); });
  }

  // "[" duration "]": a delay's, a box's.
  bool DurationDesignator(Token& t) {
    return AsDuration([&] { return Designator(t); });
  }

  template <typename Reading>
  bool AsDuration(Reading&& reading) {
    return With(duration_, true, reading);
  }

  // Reads with one of the reader's settings changed for the reading.
  template <typename Setting, typename Reading>
  bool With(Setting& setting, Setting value, Reading&& reading) {
    const Setting outer = setting;
    setting = value;
    const bool read = reading();
    setting = outer;
    return read;
  }

  // A delay's duration, or the parameter list of the gate-call form that
  // gate bodies apply (`delay(5) q;`), whose values are a gate's parameters.
  bool Duration(Token& t) { return t.id == tok::kLeftParen ? Arguments(t) : DurationDesignator(t); }

  // "(" expressions ")", as many as `length` takes; their number into
  // *count, when given.
  bool Arguments(Token& t, ListLength length = {}, int64_t* count = nullptr) {
    return ExpressionList(t, tok::kRightParen, QasmError::kRightParenExpected, length, count);
  }

  // What print prints, as it reads it: a quoted text alone as it is
  // written; an array, a register or a selection of bits whole (an index
  // part, nothing after it); any other value as an expression, of bits
  // where it starts with a bit's name. The names are those declared where
  // the statement is read.
  bool PrintItem(Token& t) {
    if (t.id == tok::kIdentifier && t.value == kStringLiteralMark) {
      Read(t);
      return true;
    }
    const ClassicalVariable* v = IsName(t) ? q_.LookupVariable(t.text) : nullptr;
    if (v != nullptr && (v->IsArray() || v->count > 1 || (v->type == dtype::kBit && NextIs(tok::kLeftBracket))))
      return Target(t);
    return WithStrings(v != nullptr && v->type == dtype::kBit ? Strings::kBits : Strings::kNumber,
                       [&] { return Expression(t); });
  }

  // A call's arguments, a subroutine's when it names one: values, and
  // qubits, which a physical qubit names too, where the subroutine takes a
  // qubit (any argument may, of one whose definition is further down).
  bool CallArguments(Token& t, const std::string& name) {
    if (!q_.NamesSubroutine(name)) return Arguments(t);
    const SubroutineDefinition* def = q_.FindSubroutine(name);
    Read(t);
    std::size_t k = 0;
    return CommaList(t, tok::kRightParen, QasmError::kRightParenExpected, {}, [this, def, &k](Token& item) {
      const bool known = def != nullptr && k < def->parameters.size();
      const bool qubit = def == nullptr || (known && def->parameters[k].kind == 0);
      ++k;
      if (item.id == tok::kDollar && qubit) return Operand(item, QasmError::kPhysicalQubitError, true);
      // A qubit parameter of a subroutine above takes a qubit operand alone;
      // one of a subroutine further down may be any argument.
      if (known && qubit) return Operand(item, QasmError::kInvalidParameter);
      if (qubit && IsName(item) && q_.IsRegister(item.text)) return Target(item);
      return Expression(item);
    });
  }

  // What `let` names, up to its ";": sources joined by "++", each a
  // physical qubit or a name and its index parts.
  bool AliasValue(Token& t) {
    for (;;) {
      // Each source is a physical qubit, or a register's or a bit's name
      // with its index parts (a variable of another type is none).
      if (t.id != tok::kDollar && !IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
      if (t.id != tok::kDollar) {
        const ClassicalVariable* v = q_.IsRegister(t.text) ? nullptr : q_.LookupVariable(t.text);
        if (v != nullptr && v->type != dtype::kBit) return Fail(QasmError::kIdentifierExpected, t);
      }
      if (!(t.id == tok::kDollar ? Operand(t, QasmError::kPhysicalQubitError) : Target(t))) return false;
      if (t.id == tok::kSemicolon) return true;
      if (t.id != tok::kIncrement) return Fail(QasmError::kConcatenationOrSemicolonExpected, t);
      Read(t);
    }
  }

  // Whose index part is read. An operand's (a value's too) refuses a set of
  // no index and a range without its last part, as an operand's does where
  // it runs; a loop's values leave both to the loop that reads them, which
  // refuses them by what the name is (an array takes no set at all, E21).
  enum class Indexed { kOperand, kLoopValues };

  // "[" index items "]": expressions, ranges a:b or a:b:c that may leave
  // out a and b (and c, with its colon: `q[0:]`, `q[::2]`, never `q[0:1:]`),
  // or one set "{...}".
  // A register's index part (a qubit register's or an alias's, a bit
  // register's, an integer's bits: `register_bits`) refuses an index missing
  // after the first as the reader of its bits does, as a "]" it expects.
  // In a value (`in_value`), a fault of its first index is a value's (E18).
  bool IndexPart(Token& t, Indexed whose = Indexed::kOperand, bool register_bits = false, bool in_value = false) {
    const bool operand = whose == Indexed::kOperand;
    Read(t);
    if (t.id == tok::kLeftBrace) {
      // An empty set is refused at the "]" after it, as where it runs.
      const bool empty = NextIs(tok::kRightBrace);
      if (!Set(t)) return false;
      if (empty && operand && t.id == tok::kRightBracket) return Fail(QasmError::kOutOfRange, t);
    } else {
      // An index is a number, in a bit's value too (`c["1"]`).
      std::size_t k = 0;
      auto item = [&](Token& i) {
        // After the first, an index the reader of bits cannot read is
        // refused as a "]" it expects, under the index.
        const Token first = i;
        const bool later = register_bits && k++ > 0;
        if (!WithStrings(Strings::kNumber, [&] { return IndexItem(i, operand); })) {
          if (later) return RecodeAt(QasmError::kRightBracketExpected, first);
          return Recode(register_bits && in_value ? QasmError::kInvalidParameter : QasmError::kNone);
        }
        if (later && i.id != tok::kComma && i.id != tok::kRightBracket)
          return Fail(QasmError::kRightBracketExpected, first);
        return true;
      };
      return CommaList(t, tok::kRightBracket, QasmError::kRightBracketExpected, {1}, item);
    }
    if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
    Read(t);
    return true;
  }

  // An index, or a range a:b or a:b:c, of an index part.
  bool IndexItem(Token& i, bool operand) {
    bool written = false;
    if (!EndsIndexItem(i.id)) {
      if (!Expression(i)) return false;
      written = true;
    }
    for (int colons = 0; i.id == tok::kColon && colons < 2; ++colons) {
      written = true;
      Read(i);
      if (!EndsIndexItem(i.id)) {
        if (!Expression(i)) return false;
      } else if (colons == 1 && operand) {
        return EmptyRangePart(i);
      }
    }
    return written || Fail(expression_code_, i);
  }

  // A loop's range, "[" a "]", "[" a:b "]" or "[" a:b:c "]", from its "["
  // to the token after its "]": one range with every part written.
  bool LoopRange(Token& t) {
    for (int colons = 0; colons == 0 || (t.id == tok::kColon && colons < 3); ++colons) {
      Read(t);
      if (EndsIndexItem(t.id)) return EmptyRangePart(t);
      if (!Expression(t)) return false;
    }
    if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
    Read(t);
    return true;
  }

  // "{" expressions "}", the token after it current; `unclosed` where a
  // token neither separates nor closes them.
  bool Set(Token& t, ErrorCode unclosed = QasmError::kRightBraceExpected) {
    return ExpressionList(t, tok::kRightBrace, unclosed);
  }

  // From the opening token: expressions separated by commas and the closing
  // token, the token after it current; their number into *count, when given.
  bool ExpressionList(Token& t, TokenId close, ErrorCode unclosed, ListLength length = {},
                      int64_t* count = nullptr) {
    if (count != nullptr) *count = 0;
    Read(t);
    return CommaList(t, close, unclosed, length, [this, count](Token& item) {
      if (count != nullptr) ++*count;
      return Expression(item);
    });
  }

  // const type name = value;  from the type on, with the types a constant
  // declares where it runs; a duration's value is a duration.
  bool Constant(Token& t) {
    if (!IsConstantTypeWord(t.id)) return Fail(QasmError::kDataTypeExpected, t);
    if (t.id == tok::kDuration || t.id == tok::kStretch) {
      if (!ScalarType(t) || !DurationName(t)) return false;
      if (t.id != tok::kEquals) return Fail(QasmError::kAssignmentExpected, t);
      Read(t);
      return DurationExpression(t) && Semicolon(t);
    }
    const Strings strings = t.id == tok::kBit ? Strings::kBits : Strings::kNumber;
    const bool array = t.id == tok::kArray;
    if (!(array ? ArrayType(t, false) : DeclaredType(t)) || !DeclaredName(t)) return false;
    if (t.id != tok::kEquals && t.id != tok::kSemicolon) return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
    if (t.id != tok::kEquals) return Fail(QasmError::kAssignmentExpected, t);
    Read(t);
    return WithStrings(strings, [&] { return DeclaredValue(t, array); }) && Semicolon(t);
  }

  // for <type> <name> in, from `for` on, the first token of the values
  // current: the types and the codes of the loop that runs.
  bool LoopHeader(Token& t) {
    Read(t);
    switch (t.id) {
      case tok::kBit:
      case tok::kBool:
        Read(t);
        break;
      case tok::kInt:
      case tok::kUint:
      case tok::kFloat:
      case tok::kAngle:
        Read(t);
        if (t.id == tok::kLeftBracket && !Designator(t, QasmError::kNonNegativeIntegerExpected)) return false;
        break;
      case tok::kComplex:
        if (!ScalarType(t)) return false;
        break;
      default:
        return Fail(QasmError::kInvalidParameter, t);
    }
    if (!IsName(t)) return Fail(QasmError::kInvalidInstruction, t);
    Read(t);
    if (t.id != tok::kIn) return Fail(QasmError::kInExpected, t);
    Read(t);
    return true;
  }

  // A switch's clauses, from its "{" to its "}", left current: `case` and
  // its values, or `default`, each with a block passed over by its braces,
  // with the codes of the switch that runs. Repeated values are a matter of
  // values, which the switch that runs alone compares.
  bool SwitchBody(Token& t) {
    if (t.id != tok::kLeftBrace) return Fail(QasmError::kLeftBraceExpected, t);
    bool have_default = false;
    Read(t);
    while (t.id != tok::kRightBrace) {
      if (t.id == tok::kCase) {
        Read(t);
        if (t.id == tok::kLeftBrace) return Fail(QasmError::kEmptyCase, t);
        if (!ListUpTo(t, tok::kLeftBrace, QasmError::kLeftBraceExpected, {1},
                      [this](Token& value) { return Expression(value); }))
          return false;
      } else if (t.id == tok::kDefault) {
        if (have_default) return Fail(QasmError::kRepeatedDefault, t);
        have_default = true;
        Read(t);
        if (t.id != tok::kLeftBrace) return Fail(QasmError::kLeftBraceExpected, t);
      } else {
        return Fail(QasmError::kRightBraceExpected, t);
      }
      if (!q_.SkipBlock(t)) return false;
      Read(t);
    }
    return true;
  }

  // A gate call's operands, up to its ";": a delay's, which name qubits
  // where the statement runs, and where nothing in them may act.
  bool GateOperands(Token& t) { return Operands(t); }

  // A name and its index parts.
  bool Target(Token& t, Indexed whose = Indexed::kOperand) {
    if (!IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
    const bool register_bits = RegisterBits(t.text);
    Read(t);
    while (t.id == tok::kLeftBracket)
      if (!IndexPart(t, whose, register_bits)) return false;
    return true;
  }

  // Whether the name's index parts select a register's qubits or bits, or
  // an integer's bits, where the statement is read (an array's select its
  // elements).
  bool RegisterBits(const std::string& name) {
    if (q_.IsRegister(name)) return true;
    const ClassicalVariable* v = q_.LookupVariable(name);
    return v != nullptr && !v->IsArray() &&
           (v->type == dtype::kBit || v->type == dtype::kInt || v->type == dtype::kUint || v->type == dtype::kAngle);
  }

 private:
  static bool EndsIndexItem(TokenId id) {
    return id == tok::kColon || id == tok::kComma || id == tok::kRightBracket;
  }

  // A part of a range left out where the range needs it: a loop's range
  // needs every part, an index part its last after a second colon. Where
  // the statement runs the part is read as a value, which finds none there.
  bool EmptyRangePart(const Token& t) { return Fail(QasmError::kNotOpenQasm3, t); }

  // From the first item on (or the closing token): items separated by
  // commas, as the list that runs reads them, up to the closing token, left
  // current.
  template <typename Item>
  bool ListUpTo(Token& t, TokenId close, ErrorCode unclosed, ListLength length, Item item) {
    return ReadCommaList(
        t, close, length, [this](Token& next) { Read(next); }, [&item](Token& first, std::size_t) { return item(first); },
        [this, unclosed](Token& at, ListFault fault) {
          return Fail(fault == ListFault::kSeparatorExpected ? QasmError::kCommaExpected : unclosed, at);
        });
  }

  // The same list and its closing token, the token after it current.
  template <typename Item>
  bool CommaList(Token& t, TokenId close, ErrorCode unclosed, ListLength length, Item item) {
    if (!ListUpTo(t, close, unclosed, length, item)) return false;
    Read(t);
    return true;
  }

  // Whether the token after the current one is `id`; the reader stays.
  bool NextIs(TokenId id) {
    LookAhead ahead(q_);
    Token next;
    q_.ReadToken(next);
    return next.id == id;
  }

  void Read(Token& t) {
    last_end_ = t.EndPlace();
    last_id_ = t.id;
    q_.ReadToken(t);
  }
  // The code of a fault found in an expression, given where the reader that
  // runs gives its own for every fault of the value it reads; the place
  // stays. No code (kNone) keeps the fault's, and so does the end of the
  // input.
  bool Recode(ErrorCode code) {
    if (code != QasmError::kNone && q_.error_code != QasmError::kUnexpectedEndOfFile) q_.error_code = code;
    return false;
  }
  // The same, for a reader that runs and reports the fault under the first
  // token of what it reads.
  bool RecodeAt(ErrorCode code, const Token& first) {
    if (q_.error_code == QasmError::kUnexpectedEndOfFile) return false;
    return q_.Fail(code, first);
  }
  // What a quoted value is where it is read: bits (a bit's value), or a
  // number (a gate's parameter, a condition, an index, any value of another
  // type). A print's text alone is neither (PrintItem).
  enum class Strings { kBits, kNumber };
  template <typename Reading>
  bool WithStrings(Strings rule, Reading&& reading) {
    return With(strings_, rule, reading);
  }
  // The code of a token that starts no value, in what the reading reads.
  template <typename Reading>
  bool WithExpressionCode(ErrorCode code, Reading&& reading) {
    return With(expression_code_, code, reading);
  }
  // The end of the input fails as the statement that runs fails there.
  bool Fail(ErrorCode code, const Token& t) {
    return q_.Fail(t.id == tok::kEndOfInput ? QasmError::kUnexpectedEndOfFile : code, t);
  }
  bool Semicolon(const Token& t) { return t.id == tok::kSemicolon || Fail(QasmError::kSemicolonExpected, t); }
  bool Name(Token& t) {
    if (!IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
    Read(t);
    return true;
  }
  // The name a declaration declares after its type, refused as the type's
  // reader refuses what follows it: a type's word may take its "[" there.
  bool DeclaredName(Token& t) {
    if (!IsName(t))
      return Fail(last_id_ == tok::kRightBracket ? QasmError::kIdentifierExpected
                                                 : QasmError::kIdentifierOrLeftBracketExpected,
                  t);
    Read(t);
    return true;
  }
  // A duration's or a stretch's name declares nothing that a statement
  // reads: a built-in gate's word does too.
  bool DurationName(Token& t) {
    if (!IsGateWord(t.id)) return Name(t);
    Read(t);
    return true;
  }

  // Whether the token starts what would act where the statement is reached
  // but not run; it is then refused (E22) under the token.
  bool Acts(const Token& t) {
    if (how_ != OpenQASM::Unrun::kReached) return false;
    Fail(QasmError::kInvalidInstruction, t);
    return true;
  }

  // A level of nesting, as an evaluated expression's prefix operator,
  // parenthesis or call is (its operand's own level is none). Index parts
  // select from what a name names alone: after a literal, a parenthesis, a
  // call or a cast the "[" ends the value, as where it runs (`1[0]`).
  bool Unary(Token& t) {
    NestingGuard guard(q_);
    if (IsPrefixOperator(t.id)) {
      Read(t);
      return Unary(t);
    }
    std::string named;
    if (!Primary(t, &named)) return false;
    const bool register_bits = !named.empty() && t.id == tok::kLeftBracket && RegisterBits(named);
    while (!named.empty() && t.id == tok::kLeftBracket)
      if (!IndexPart(t, Indexed::kOperand, register_bits, true)) return false;
    return true;
  }

  // A value's first operand; into *named, the name it is (no call).
  bool Primary(Token& t, std::string* named = nullptr) {
    if (t.id == tok::kNumber) {
      const Token number = t;
      if (duration_) {
        q_.ReadNumericLiteral(t);
      } else {
        // A literal is converted where it runs: one past 64 bits is out of
        // range under it, one that is no number (`1e`, `1.5e+`) is refused
        // where it stops being one, where the reader stands.
        const NumberResult read = q_.ParseNumber(number);
        if (!read.ok && q_.error_code == QasmError::kOutOfRange) return Fail(QasmError::kOutOfRange, number);
        if (!read.ok) return q_.FailHere(QasmError::kNumberFormat);
      }
      last_end_ = q_.LastCharPlace();
      if (q_.ReadTokenAfterNumber(t) || !duration_ || !IsTimeUnit(t)) return true;
      // A duration literal is a decimal number and its unit, glued to it
      // (`0x10ns` is one word: refused below) or not.
      if (IsBasedNumber(number)) return Fail(QasmError::kNumberFormat, number);
      Read(t);
      return true;
    }
    if (t.id == tok::kLeftParen) return Parenthesised(t);
    if (t.id == tok::kMeasure) return Measurement(t);
    if (IsConstantWord(t.id)) {
      Read(t);
      return true;
    }
    if (t.id == tok::kIdentifier) {
      if (t.value == kStringLiteralMark) {
        if (!duration_ && !IsBitStringLiteral(t.text)) return NoBitString(t);
        Read(t);
        return true;
      }
      // A word that starts with a digit is a number the tokenizer could not
      // read, as a duration in another base (`0x10ns`): no name either,
      // which a value that runs finds undefined (`0x`, `1_`).
      if (t.text[0] >= '0' && t.text[0] <= '9')
        return Fail(duration_ ? QasmError::kNumberFormat : QasmError::kInvalidParameter, t);
      // A subroutine would not run here, and `durationof` is refused
      // wherever it stands, as in an expression that runs.
      const bool subroutine = q_.NamesSubroutine(t.text);
      if (subroutine && Acts(t)) return false;
      if (t.text == "durationof") return Fail(QasmError::kInvalidParameter, t);
      // A register of qubits is no value.
      if (!subroutine && !duration_ && q_.IsRegister(t.text)) return Fail(QasmError::kInvalidParameter, t);
      const std::string name = t.text;
      Read(t);
      // A subroutine's name in a value is its call, with its arguments; a
      // variable's takes none.
      if (subroutine && t.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, t);
      if (t.id == tok::kLeftParen && (subroutine || q_.LookupVariable(name) == nullptr)) return CallArguments(t, name);
      if (named != nullptr) *named = name;
      return true;
    }
    if (IsFunctionWord(t.id)) return FunctionCall(t);
    if (duration_ && IsGateWord(t.id)) {  // a name, never looked up
      Read(t);
      return true;
    }
    if (IsScalarTypeWord(t.id)) {  // a cast
      // A duration has no value outside a duration, as where it runs.
      if ((t.id == tok::kDuration || t.id == tok::kStretch) && !duration_)
        return Fail(QasmError::kNotOpenQasm3, t);
      const Strings strings = t.id == tok::kBit ? Strings::kBits : Strings::kNumber;
      if (!ScalarType(t)) return false;
      return WithStrings(strings, [&] { return Parenthesised(t); });  // one value, no list
    }
    return Fail(expression_code_, t);
  }

  // A built-in function's call, from its word to the token after its ")":
  // as many arguments as the function takes (BuiltinArguments), read as
  // every list is; sizeof's first is the name of what it measures.
  bool FunctionCall(Token& t) {
    const TokenId word = t.id;
    Read(t);
    if (t.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, t);
    Read(t);
    bool first = true;
    return CommaList(t, tok::kRightParen, QasmError::kRightParenExpected, BuiltinArguments(word), [&](Token& item) {
      const bool measured = first && word == tok::kSizeof;
      first = false;
      return measured ? SizeofOperand(item) : Expression(item);
    });
  }

  // What sizeof measures: registers joined by "++", an index part each.
  bool SizeofOperand(Token& t) {
    if (!IsName(t)) return Fail(QasmError::kArrayExpected, t);
    if (!Target(t)) return false;
    while (t.id == tok::kIncrement) {
      Read(t);
      if (!IsName(t)) return Fail(QasmError::kBitRegisterExpected, t);
      if (!Target(t)) return false;
    }
    return true;
  }

  // The closing token of what was read, `unclosed` where another stands;
  // the token after it current.
  bool Closes(Token& t, TokenId close, ErrorCode unclosed) {
    if (t.id != close) return Fail(unclosed, t);
    Read(t);
    return true;
  }

  // A quoted value that is no bit string: refused under its opening quote
  // where bits are read, where a number is read as no number under its
  // closing one (an empty one is no number at all).
  bool NoBitString(const Token& t) {
    if (strings_ == Strings::kBits) return Fail(QasmError::kInvalidDataType, t);
    return q_.Fail(t.text.empty() ? QasmError::kNumberFormat : QasmError::kInvalidParameter, t.EndPlace());
  }

  bool Measurement(Token& t) {
    if (Acts(t)) return false;
    Read(t);
    return Operand(t, QasmError::kQuantumRegisterExpected);
  }

  // A declaration's value, as the declaration that runs reads it: a
  // scalar's is an expression (a brace list starts none: E32 under its
  // "{"); an array's a name's array or a brace list, whose reader reports
  // every fault in it as E44: one in a value under the value's first token,
  // one between the values where it stands.
  bool DeclaredValue(Token& t, bool array) {
    if (!array || t.id != tok::kLeftBrace) return Expression(t);
    return Initializer(t, true) || Recode(QasmError::kInitializerListError);
  }

  // A value stored by an assignment, whose target's type is not read here:
  // a brace list or an expression (a measurement is one of its operands:
  // `measure q[0] + 1`). In an array declaration's list (`array_list`) a
  // value's fault is E44 under the value's first token.
  bool Initializer(Token& t, bool array_list = false) {
    if (t.id != tok::kLeftBrace) {
      const Token first = t;
      return Expression(t) || (array_list && RecodeAt(QasmError::kInitializerListError, first));
    }
    NestingGuard guard(q_);
    Read(t);
    return CommaList(t, tok::kRightBrace, QasmError::kRightBraceExpected, {},
                     [this, array_list](Token& item) { return Initializer(item, array_list); });
  }

  // A qubit operand: a name and its index parts, or "$" and what the
  // statement that runs reads after it: the digits of a number, read by the
  // reader of the statement that runs itself (`reset $1;`, `let a = $0 ++
  // q;`), or, in a gate call's operands and a subroutine's arguments, an
  // expression (`x $k;`).
  bool Operand(Token& t, ErrorCode code, bool dollar_expression = false) {
    if (t.id == tok::kDollar) {
      if (!dollar_expression) {
        if (!q_.ReadPhysicalQubitDigits(t)) return false;
        Read(t);
        return true;
      }
      Read(t);
      if (t.id == tok::kEndOfInput) return Fail(QasmError::kPhysicalQubitError, t);
      return Expression(t) || q_.FailEvaluation(QasmError::kPhysicalQubitError);
    }
    if (!IsName(t)) return Fail(code, t);
    // A classical variable names no qubit.
    if (!q_.IsRegister(t.text) && q_.LookupVariable(t.text) != nullptr) return Fail(code, t);
    return Target(t);
  }

  // A gate call's operands, up to its ";" (none: the ";" at once); their
  // number into *count, when given.
  bool Operands(Token& t, std::size_t* count = nullptr) {
    if (count != nullptr) *count = 0;
    return ReadCommaList(
        t, tok::kSemicolon, {}, [this](Token& next) { Read(next); },
        [this, count](Token& first, std::size_t) {
          if (count != nullptr) ++*count;
          return Operand(first, QasmError::kIncompleteGateInstruction, true);
        },
        [this](Token& at, ListFault) { return q_.Fail(QasmError::kIncompleteGateInstruction, at); });
  }

  // Modifiers, the gate's word or name, its parameters and its operands.
  bool GateCall(Token& t) {
    const bool modified = IsGateModifierWord(t.id);
    while (IsGateModifierWord(t.id)) {
      Read(t);
      if (t.id == tok::kLeftParen) {
        // Whatever fails in a modifier's count or exponent is reported so
        // where it runs, at the place of the fault.
        Read(t);
        if (!Expression(t)) return Recode(QasmError::kInvalidParameter);
        if (!Closes(t, tok::kRightParen, QasmError::kRightParenExpected)) return false;
      }
      if (t.id != tok::kAt) return Fail(QasmError::kInvalidModifierSequence, t);
      Read(t);
    }
    const TokenId word = t.id;
    const bool gate_word = IsGateWord(word);
    if (!gate_word && !IsName(t)) return Fail(QasmError::kInvalidInstruction, t);
    // Every gate but these takes a qubit at least; a name no gate has yet
    // may be of none.
    const bool takes_none = (!gate_word && !q_.IsGateName(t.text)) || word == tok::kGphase || word == tok::kBarrier ||
                            word == tok::kNop;
    // A word of the language (U, gphase, barrier) names one gate, which no
    // program defines again: its counts are its grammar, refused with the
    // codes of the call that runs, where the call that runs reports them.
    const bool language = !modified && IsLanguageWord(word, QasmDialect::kOpenQasm3);
    const SourcePlace word_place = t.place;
    Read(t);
    int64_t parameters = 0;
    if (t.id == tok::kLeftParen && !GateParameters(t, &parameters)) return false;
    if (t.id == tok::kSemicolon && !takes_none) return Fail(QasmError::kQubitListError, t);
    std::size_t operands = 0;
    if (!Operands(t, &operands)) return false;
    if (!language) return true;
    const ErrorCode fault = OpenQASM::BuiltinBodyCallFault(word, parameters, operands);
    if (fault == QasmError::kNone) return true;
    int64_t takes_parameters = -1, takes_operands = -1;
    OpenQASM::BuiltinCallCounts(word, takes_operands, takes_parameters);
    const SourcePlace at = q_.CountFaultPlace(word_place, fault, takes_parameters, takes_operands,
                                              static_cast<std::size_t>(parameters), operands);
    return q_.Fail(fault, at.Known() ? at : last_end_);
  }

  // A gate call's parameters, from its "(": a value that is no expression
  // is reported as a parameter's.
  bool GateParameters(Token& t, int64_t* count = nullptr) {
    return WithExpressionCode(QasmError::kExpressionError, [&] { return Arguments(t, {}, count); });
  }

  // A statement that starts with a name: a gate call, a subroutine call or
  // an assignment. What the name is decides, as where the statement runs: a gate's is its
  // call, a subroutine's its call and the ";", a variable's an assignment to
  // it, and a register's or an alias's no statement (E1 under it). A name
  // declared nowhere yet is read as either statement.
  bool NameStatement(Token& t) {
    const Token name = t;
    const bool subroutine = q_.NamesSubroutine(name.text);
    if (subroutine && Acts(name)) return false;
    if (!subroutine && q_.IsGateName(name.text)) return GateCall(t);
    const ClassicalVariable* v = subroutine ? nullptr : q_.LookupVariable(name.text);
    if (!subroutine && v == nullptr && q_.IsRegister(name.text)) return Fail(QasmError::kIdentifierExpected, name);
    Read(t);
    if (subroutine) {
      if (t.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, t);
      return CallArguments(t, name.text) && Semicolon(t);
    }
    if (t.id == tok::kLeftParen && v == nullptr) return GateParameters(t) && (t.id == tok::kSemicolon || Operands(t));
    const bool indexed = t.id == tok::kLeftBracket;
    const bool register_bits = indexed && RegisterBits(name.text);
    while (t.id == tok::kLeftBracket)
      if (!IndexPart(t, Indexed::kOperand, register_bits)) return false;
    if (v != nullptr && !IsAssignmentOperator(t.id)) return Fail(QasmError::kInvalidOperator, t);
    if (IsAssignmentOperator(t.id)) {
      const TokenId op = t.id;
      Read(t);
      // What the store reads is the target's: a bit's value, or a bit of an
      // integer, reads bits (but for a shift's count), and a bit's
      // `measure` is the measurement it stores, its operand alone. The
      // target's declaration is where the statement is read, if it is yet.
      const bool integer_like =
          v != nullptr && (v->type == dtype::kInt || v->type == dtype::kUint || v->type == dtype::kAngle);
      const bool bit = v != nullptr && v->type == dtype::kBit;
      if (bit && t.id == tok::kMeasure) {
        if (Acts(t)) return false;
        Read(t);
        return Operand(t, QasmError::kQuantumRegisterExpected) && Semicolon(t);
      }
      const bool shift = op == tok::kShiftLeftAssign || op == tok::kShiftRightAssign;
      const bool bits = !shift && (bit || (integer_like && indexed && !v->IsArray()));
      // A bit's brace list reports every fault of its values as E44, as an
      // array declaration's list does.
      const bool bit_list = bit && t.id == tok::kLeftBrace;
      // A scalar takes no list, as no scalar declaration does.
      if (v != nullptr && !bit && !v->IsArray() && !(integer_like && indexed) && t.id == tok::kLeftBrace)
        return Fail(QasmError::kNotOpenQasm3, t);
      return WithStrings(bits ? Strings::kBits : Strings::kNumber, [&] { return Initializer(t, bit_list); }) &&
             Semicolon(t);
    }
    if (indexed) return Fail(QasmError::kAssignmentExpected, t);
    return Operands(t);
  }

  // A scalar type: its word and its width (`int[8]`, `complex[float[64]]`,
  // `duration`), from the word on.
  bool ScalarType(Token& t) {
    if (t.id == tok::kComplex) {
      Read(t);
      if (t.id != tok::kLeftBracket) return true;
      Read(t);
      if (t.id != tok::kFloat) return Fail(QasmError::kFloatKeywordExpected, t);
      if (!ScalarType(t)) return false;
      if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
      Read(t);
      return true;
    }
    if (!IsScalarTypeWord(t.id)) return Fail(QasmError::kDataTypeExpected, t);
    Read(t);
    return t.id != tok::kLeftBracket || Designator(t, width_code_);
  }

  // The type a declaration declares: a fault in its width is reported as a
  // width's, as where the declaration runs.
  bool DeclaredType(Token& t) {
    return With(width_code_, ErrorCode{QasmError::kNonNegativeIntegerExpected}, [&] { return ScalarType(t); });
  }

  // array[element type, sizes], from `array` on, with the element types of
  // the declaration that runs (refused E42 under the word); an array passed
  // by reference may give its number of dimensions instead (`#dim = 2`).
  bool ArrayType(Token& t, bool by_reference) {
    Read(t);
    if (t.id != tok::kLeftBracket) return Fail(QasmError::kLeftBracketExpected, t);
    Read(t);
    if (!IsElementTypeWord(t.id, by_reference)) return Fail(QasmError::kInvalidDataType, t);
    if (!ScalarType(t)) return false;
    if (t.id != tok::kComma) return Fail(QasmError::kCommaExpected, t);
    Read(t);
    if (t.id == tok::kHash) {
      // A declaration's sizes are numbers, as where it runs.
      if (!by_reference) return Fail(QasmError::kNonNegativeIntegerExpected, t);
      Read(t);
      if (t.id != tok::kDim) return Fail(QasmError::kDimExpected, t);
      Read(t);
      if (t.id != tok::kEquals) return Fail(QasmError::kAssignmentExpected, t);
      Read(t);
      if (!Expression(t)) return false;
    } else {
      // A size's fault is a width's, as where the declaration runs, and a
      // size is followed by a comma or the "]".
      return CommaList(t, tok::kRightBracket, QasmError::kCommaExpected, {1},
                       [this, by_reference](Token& item) {
                         return Expression(item) ||
                                Recode(by_reference ? QasmError::kNone : QasmError::kNonNegativeIntegerExpected);
                       });
    }
    if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
    Read(t);
    return true;
  }

  // extern name(types) [-> type]; its list may end with a comma, as a
  // definition's does.
  bool Extern(Token& t) {
    Read(t);
    if (!Name(t)) return false;
    if (t.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, t);
    Read(t);
    if (!CommaList(t, tok::kRightParen, QasmError::kRightParenExpected, {},
                   [this](Token& item) { return ExternType(item, false); }))
      return false;
    if (t.id == tok::kRightArrow) {
      Read(t);
      if (!ExternType(t, true)) return false;
    }
    return Semicolon(t);
  }

  // An extern passes classical values: scalars, and as arguments a `creg`
  // and arrays by reference, `readonly` or `mutable`; it returns a scalar.
  // A qubit, an array without either word and an array or a `creg`
  // returned are refused as a subroutine's qubit or array result is (E42).
  bool ExternType(Token& t, bool returned) {
    const bool argument_only = t.id == tok::kCreg || t.id == tok::kReadonly || t.id == tok::kMutable;
    if (t.id == tok::kQubit || t.id == tok::kArray || (returned && argument_only))
      return Fail(QasmError::kInvalidDataType, t);
    if (t.id == tok::kCreg) {
      Read(t);
      return t.id != tok::kLeftBracket || Designator(t);
    }
    if (t.id != tok::kReadonly && t.id != tok::kMutable) return ScalarType(t);
    Read(t);
    if (t.id != tok::kArray) return Fail(QasmError::kArrayExpected, t);
    return ArrayType(t, true);
  }

  OpenQASM& q_;
  const OpenQASM::Unrun how_;
  bool duration_ = false;  // reading a duration's expression
  // What the reader that runs reports for a token that starts no value: a
  // statement's value E32, a gate's parameter E19.
  ErrorCode expression_code_;
  ErrorCode width_code_ = QasmError::kNone;  // a width's fault, where its reader recodes it
  Strings strings_ = Strings::kNumber;
  SourcePlace last_end_;  // the last character of the token read last
  TokenId last_id_ = tok::kNoToken;  // and that token
};

// Runs a reading whose nesting bound (or the stack behind it) may throw.
template <typename Reading>
bool Bounded(Reading&& reading) {
  try {
    return reading();
  } catch (const EvalFailure&) {
    return false;  // the bound's report is stored
  }
}

}  // namespace

bool OpenQASM::PassOverStatement(Token& token, Unrun how) {
  UnrunReader reader(*this, how);
  return Bounded([&] { return reader.Statement(token); });
}

bool OpenQASM::PassOverCondition(Token& token) {
  UnrunReader reader(*this, Unrun::kUntaken);
  return Bounded([&] {
    // The condition's parentheses are a level of their own, as where it runs.
    NestingGuard guard(*this);
    return reader.Parenthesised(token);
  });
}

bool OpenQASM::PassOverLoopValues(Token& token) {
  UnrunReader reader(*this, Unrun::kUntaken);
  return Bounded([&] {
    if (token.id == tok::kLeftBracket) return reader.LoopRange(token);
    // A loop's values are refused as where the loop runs.
    if (token.id == tok::kLeftBrace) return reader.Set(token, QasmError::kInvalidParameter);
    return reader.Target(token, UnrunReader::Indexed::kLoopValues);
  });
}

bool OpenQASM::PassOverDesignator(Token& token) {
  // A duration, which has no value here: what would act in it would be lost,
  // whether the box runs or not.
  UnrunReader reader(*this, Unrun::kReached);
  return Bounded([&] { return reader.DurationDesignator(token); });
}

bool OpenQASM::ExecuteTimingStatement(QuantumCircuit* circuit, Token& token) {
  // Pass 1 reads the statement for its end alone; pass 2 warns, once for
  // each statement, not on every loop turn or call that runs it.
  if (circuit != nullptr && FirstWarningHere())
    Warn(token.id == tok::kExtern ? QasmError::kExternUnsupported : QasmError::kDelayUnsupported);
  if (token.id != tok::kDelay || circuit == nullptr) return PassOverStatement(token, Unrun::kReached);
  // A delay's operands are those of a gate call, found as a call finds them,
  // once they are read as the rest of the statement is: what would act in
  // them (a measurement in an index, a call) acts nowhere else either.
  UnrunReader reader(*this, Unrun::kReached);
  ReadToken(token);
  if (!Bounded([&] { return reader.Duration(token); })) return false;
  const Token first = token;
  ReaderPosition operands;
  SaveReaderPosition(&operands);
  if (!Bounded([&] { return reader.GateOperands(token); })) return false;
  if (!RestoreReaderPosition(&operands)) return Fail(QasmError::kInvalidInstruction, first);
  token = first;
  GateCallRecord call;
  return ReadGateOperands(circuit, token, call);
}

bool OpenQASM::ExecuteTimingConstant(QuantumCircuit* circuit, Token& token) {
  if (circuit != nullptr && FirstWarningHere()) Warn(QasmError::kDelayUnsupported);
  UnrunReader reader(*this, Unrun::kReached);
  return Bounded([&] { return reader.Constant(token); });
}

bool OpenQASM::PassOverSwitchBody(Token& token) {
  UnrunReader reader(*this, Unrun::kUntaken);
  return Bounded([&] { return reader.SwitchBody(token); });
}

bool OpenQASM::PassOverLoopHeader(Token& token) {
  UnrunReader reader(*this, Unrun::kUntaken);
  return Bounded([&] { return reader.LoopHeader(token); });
}
