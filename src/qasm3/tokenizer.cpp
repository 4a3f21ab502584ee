// The OpenQASM 3 tokenizer: words, numbers in four bases, operators of up to
// three characters, string literals and comments, read one token at a time
// from the shared character reader.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "circuit/fork_handlers.h"
#include "circuit/text_helpers.h"
#include "qasm3/openqasm.h"

namespace {

constexpr int kEndMark = -1;
using WordRule = OpenQASM::WordRule;

// Operators: candidates grouped by first character, longest match wins.
struct OperatorCandidate {
  const char* text;
  int length;
  TokenId id;
};

constexpr OperatorCandidate kOperatorCandidates[38] = {
    {"+", 1, tok::kPlus}, {"++", 2, tok::kIncrement}, {"+=", 2, tok::kPlusAssign}, {"-", 1, tok::kMinus},
    {"--", 2, tok::kDecrement}, {"-=", 2, tok::kMinusAssign}, {"->", 2, tok::kRightArrow}, {"*", 1, tok::kAsterisk},
    {"**", 2, tok::kPower}, {"*=", 2, tok::kTimesAssign}, {"*/", 2, tok::kBlockCommentEnd}, {"/", 1, tok::kSlash},
    {"/=", 2, tok::kDivideAssign}, {"/*", 2, tok::kBlockCommentStart}, {"%", 1, tok::kPercent},
    {"%=", 2, tok::kModAssign}, {"=", 1, tok::kEquals}, {"==", 2, tok::kEqualEqual}, {"<", 1, tok::kLess},
    {"<=", 2, tok::kLessEqual}, {"<<", 2, tok::kShiftLeft}, {"<<=", 3, tok::kShiftLeftAssign},
    {"<-", 2, tok::kLeftArrow}, {">", 1, tok::kGreater}, {">=", 2, tok::kGreaterEqual}, {">>", 2, tok::kShiftRight},
    {">>=", 3, tok::kShiftRightAssign}, {"!", 1, tok::kExclamation}, {"!=", 2, tok::kNotEqual},
    {"&", 1, tok::kAmpersand}, {"&&", 2, tok::kLogicalAnd}, {"&=", 2, tok::kAndAssign}, {"|", 1, tok::kBar},
    {"||", 2, tok::kLogicalOr}, {"|=", 2, tok::kOrAssign}, {"^", 1, tok::kCaret}, {"^=", 2, tok::kXorAssign},
    {"~", 1, tok::kTilde},
};

struct OperatorRange {
  int first = -1;
  int count = 0;
};

struct OperatorTable {
  OperatorRange rows[256];
  OperatorTable() {
    auto set = [this](char c, int first, int count) { rows[static_cast<unsigned char>(c)] = {first, count}; };
    set('+', 0, 3);
    set('-', 3, 4);
    set('*', 7, 4);
    set('/', 11, 3);
    set('%', 14, 2);
    set('=', 16, 2);
    set('<', 18, 5);
    set('>', 23, 4);
    set('!', 27, 2);
    set('&', 29, 3);
    set('|', 32, 3);
    set('^', 35, 2);
    set('~', 37, 1);
  }
};

const OperatorTable& Operators() {
  static const OperatorTable table;
  return table;
}
const MadeAtImport operators_made_at_import([] { Operators(); });

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// `all_digits` tells whether the word so far is a decimal number's: digits,
// with underscores after the first. It is kept by the caller as the word
// grows, since looking through the word on every character made reading a
// long number quadratic. Such a word ends where its digits do, so that
// 1_000im and 1_0e5 are a number followed by what comes after it.
bool MayContinueWord(const std::string& word, bool all_digits, int c, WordRule rule) {
  if (!all_digits) return true;
  if (IsDigit(c)) return true;
  if (rule == WordRule::kDigitsOnly) return false;
  if (c == '_') return true;
  if (rule == WordRule::kSeparatedDigits) return false;
  return word == "0" && (c == 'b' || c == 'B' || c == 'o' || c == 'O' || c == 'x' || c == 'X');
}

// Digits with single underscores between them, as a literal's fraction and
// exponent are written ("1_0").
bool IsSeparatedDigits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to || text[from] == '_' || text[to - 1] == '_') return false;
  for (std::size_t i = from; i < to; ++i) {
    if (IsDigit(static_cast<unsigned char>(text[i]))) continue;
    if (text[i] != '_' || text[i + 1] == '_') return false;
  }
  return true;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A word that forms a number gives its decimal text; prefixed literals are
// converted here. Returns false for words that are no number; `overflow` is
// set for a prefixed literal that does not fit 64 bits.
bool ClassifyNumber(const std::string& w, std::string& text, bool& overflow) {
  overflow = false;
  // An underscore stands alone between two digits, as in bit strings.
  if (w.empty() || w.front() == '_' || w.back() == '_' || w.find("__") != std::string::npos) return false;
  int base = 10;
  std::size_t from = 0;
  if (w.size() >= 3 && w[0] == '0') {
    char b = w[1];
    if (b == 'b' || b == 'B') base = 2;
    if (b == 'o' || b == 'O') base = 8;
    if (b == 'x' || b == 'X') base = 16;
    if (base != 10) from = 2;
  }
  if (w[from] == '_') return false;
  std::string digits;
  for (std::size_t i = from; i < w.size(); ++i) {
    if (w[i] == '_') continue;
    if (DigitValue(w[i]) >= base) return false;
    digits.push_back(w[i]);
  }
  if (digits.empty()) return false;
  if (base == 10) {
    text = digits;
    return true;
  }
  uint64_t value = 0;
  for (char d : digits) {
    uint64_t digit = static_cast<uint64_t>(DigitValue(d));
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / static_cast<uint64_t>(base)) overflow = true;
    value = value * static_cast<uint64_t>(base) + digit;
  }
  text = std::to_string(value);
  return true;
}

// One character of a comment, a string literal or an operator: the end of an
// included file ends these as the end of the program does, so none of them
// runs on into the file that included it.
int GetCharWithinInput(OpenQASM& q) {
  if (!q.include_stack.empty() && q.AtEndOfCurrentInput()) return kEndMark;
  return q.ReadChar();
}

// "e5", "E12" or "e1_0": an exponent that the tokenizer read as one word,
// also when the imaginary suffix follows it ("e5im").
bool IsGluedExponent(const Token& t) {
  if (t.id != tok::kIdentifier || t.value == kStringLiteralMark || t.text.size() < 2 ||
      (t.text[0] != 'e' && t.text[0] != 'E'))
    return false;
  std::size_t digits_end = t.text.size();
  if (digits_end > 3 && t.text.compare(digits_end - 2, 2, "im") == 0) digits_end -= 2;
  return IsSeparatedDigits(t.text, 1, digits_end);
}

// A prefixed number with the imaginary suffix ("0x10im") is one word, as
// the prefix lets the word take letters: its number, without the suffix.
bool ClassifyImaginaryNumber(const std::string& w, std::string& text, bool& overflow) {
  if (w.size() < 3 || !IsDigit(static_cast<unsigned char>(w[0])) || w.compare(w.size() - 2, 2, "im") != 0)
    return false;
  return ClassifyNumber(w.substr(0, w.size() - 2), text, overflow);
}

}  // namespace

Token OpenQASM::NextToken(bool plain) { return NextToken(plain ? WordRule::kDigitsOnly : WordRule::kOrdinary); }

Token OpenQASM::NextToken(WordRule rule) {
  // A word ends with the file that holds it, as a comment, a string and an
  // operator do: from its first character on the end of its input is the
  // end (within_file), which is undone where the word ends.
  const bool within_before = within_file;
  // One token for every return (what blanks and comments before it set is
  // set again by what it is).
  Token token;
  token.value = 0;
  for (;;) {
    std::string word;
    bool word_is_digits = true;
    bool have_operator = false;
    for (;;) {
      int c = ReadChar();
      if (c == kEndMark) {
        if (!word.empty()) {
          UngetChar();
          break;
        }
        token.id = tok::kEndOfInput;
        token.text.clear();
        token.place = SourcePlace();
        return token;
      }
      if (c == 0) {
        if (!word.empty()) {
          UngetChar();
          break;
        }
        token.place = LastCharPlace();
        token.id = tok::kEmpty;
        token.text.clear();
        return token;
      }
      TokenId pid = PunctuationId(c);
      if (pid >= 0) {
        if (!word.empty()) {
          UngetChar();
          break;
        }
        if (pid != tok::kBlank && pid != tok::kTab) token.place = c == '\n' ? SourcePlace() : LastCharPlace();
        // Operator recognition.
        const OperatorRange& range = Operators().rows[static_cast<unsigned char>(c)];
        if (range.count == 0) {
          token.id = pid;
          token.text = std::string(1, static_cast<char>(c));
        } else {
          int extra[3];
          for (int& e : extra) e = GetCharWithinInput(*this);
          int best = range.first;  // the one-character candidate
          for (int k = range.first; k < range.first + range.count; ++k) {
            const OperatorCandidate& cand = kOperatorCandidates[k];
            bool match = true;
            for (int i = 1; i < cand.length; ++i)
              if (extra[i - 1] != static_cast<unsigned char>(cand.text[i])) match = false;
            if (match && cand.length > kOperatorCandidates[best].length) best = k;
          }
          // "*//" and "*/*" are a product sign before a comment: a comment is
          // a blank wherever it stands, and outside one "*/" closes nothing.
          if (kOperatorCandidates[best].id == tok::kBlockCommentEnd && (extra[1] == '/' || extra[1] == '*'))
            best = range.first;
          const OperatorCandidate& chosen = kOperatorCandidates[best];
          std::string back;
          for (int i = chosen.length - 1; i < 3; ++i) {
            if (extra[i] == kEndMark) break;  // the end mark reads again by itself
            back.push_back(static_cast<char>(extra[i]));
          }
          PushBackText(back);
          token.id = chosen.id;
          token.text = chosen.text;
        }
        have_operator = true;
        break;
      }
      const bool first = word.empty();
      if (first || MayContinueWord(word, word_is_digits, c, rule)) {
        if (first) {
          token.place = LastCharPlace();
          within_file = true;
        }
        word.push_back(static_cast<char>(c));
        word_is_digits = word_is_digits && (IsDigit(c) || (c == '_' && word.size() > 1));
        continue;
      }
      UngetChar();
      break;
    }
    within_file = within_before;

    if (have_operator) {
      switch (token.id) {
        case tok::kTab:
        case tok::kBlank:
          continue;  // blanks and tabs separate tokens only
        case tok::kQuote: {  // string literal
          ReaderPosition opening;
          SaveReaderPosition(&opening);
          std::string s;
          bool closed = false;
          for (;;) {
            int c = GetCharWithinInput(*this);
            if (c == '"') {
              closed = true;
              break;
            }
            // A string never spans lines: one that its line or its file ends
            // is refused, as it would otherwise take the statements after it.
            if (c == kEndMark || c == '\n') {
              RecordUnclosedToken(QasmError::kQuoteExpected, opening, 1);
              break;
            }
            s.push_back(static_cast<char>(c));
          }
          token.written.reserve(s.size() + 2);
          token.written.push_back('"');
          token.written += s;
          if (closed) token.written.push_back('"');
          token.id = tok::kIdentifier;
          token.text = std::move(s);
          token.value = kStringLiteralMark;
          return token;
        }
        case tok::kSlash: {  // "/" that is no longer operator: maybe a line comment
          int c = GetCharWithinInput(*this);
          if (c == '/') {
            for (;;) {
              int d = GetCharWithinInput(*this);
              if (d == '\n' || d == kEndMark) break;
            }
            continue;
          }
          if (c != kEndMark) UngetChar();
          return token;
        }
        default:
          return token;
      }
    }

    // Classify the word.
    std::string number;
    bool overflow = false;
    bool is_number = ClassifyNumber(word, number, overflow);
    if (!is_number && ClassifyImaginaryNumber(word, number, overflow)) {
      PushBackText("im");
      word.resize(word.size() - 2);
      is_number = true;
    }
    if (is_number) {
      token.id = tok::kNumber;
      if (number != word) token.written = std::move(word);
      token.text = std::move(number);
      if (overflow) token.value = kOverflowingLiteralMark;
      return token;
    }
    // "e" and "E" mark an exponent only inside a number, where the literal's
    // reader asks for them; anywhere else they are names like any other.
    token.id = WordToken(word, QasmDialect::kOpenQasm3);
    token.text = std::move(word);
    // A name reaches Python's text and the writers: one that is not UTF-8
    // is refused where it stands.
    if (token.id == tok::kIdentifier && !DecodeUtf8(token.text)) {
      ReaderPosition after;
      SaveReaderPosition(&after);
      RecordUnclosedToken(QasmError::kIdentifierExpected, after, token.text.size(), "The name is not valid UTF-8.");
    }
    return token;
  }
}

TokenId OpenQASM::NextSignificantToken(Token& token) {
  for (;;) {
    while (token.id == tok::kCarriageReturn || token.id == tok::kLineFeed) token = NextToken(false);
    if (token.id != tok::kBlockCommentStart) return token.id;
    // A block comment is read as characters, so quotes and "//" inside it are
    // only text; comments nest. It must close in the file it opens in.
    ReaderPosition opening;
    SaveReaderPosition(&opening);
    int depth = 1;
    int previous = 0;
    while (depth > 0) {
      int c = GetCharWithinInput(*this);
      if (c == kEndMark) {
        error_code = QasmError::kUnexpectedEndOfFile;
        RecordUnclosedToken(QasmError::kUnexpectedEndOfFile, opening, 2);
        token.id = tok::kEndOfInput;
        token.text.clear();
        return token.id;
      }
      if (previous == '/' && c == '*') {
        ++depth;
        c = 0;
      } else if (previous == '*' && c == '/') {
        --depth;
        c = 0;
      }
      previous = c;
    }
    token = NextToken(false);
  }
}

void OpenQASM::RecordUnclosedToken(ErrorCode code, const ReaderPosition& after, std::size_t length,
                                   const std::string& message) {
  if (unclosed_token.code != QasmError::kNone || !current_input) return;
  UnclosedToken u;
  if (!DescribeOpening(after, length, &u.line_text, &u.column, &u.caret_column)) return;
  u.code = code;
  u.message = message;
  u.line = after.line;
  u.is_file = current_input->is_file;
  u.file_name = current_input->file_name;
  unclosed_token = std::move(u);
}

TokenId OpenQASM::ReadToken(Token& token, bool plain) {
  token = NextToken(plain);
  return NextSignificantToken(token);
}

void OpenQASM::AdvanceToken() {
  value_end_ = current_token.EndPlace();
  current_token = NextToken(false);
  if (current_token.id != tok::kSemicolon) NextSignificantToken(current_token);
}

// The suffix "im" is part of the number it follows, as a word that stands
// right after the literal or after blanks on its line: a line end or a
// comment ends the number before it, and a number takes one suffix. Read
// anywhere else, "im" is no operator (it may name a variable), so `2 im im`,
// `(2 im) im` and `k im` are refused where they stand, as `2imim` is.
bool OpenQASM::ReadTokenAfterNumber(Token& token, SourcePlace* suffix_end) {
  // A line comment takes its line end with it: the suffix is on the number's
  // line, in the number's input.
  const QASMSource* input = current_input.get();
  const int64_t line = input != nullptr ? input->line : 0;
  token = NextToken(false);
  const bool imaginary =
      IsImaginaryWord(token) && current_input.get() == input && (input == nullptr || input->line == line);
  if (imaginary) {
    if (suffix_end != nullptr) *suffix_end = token.EndPlace();
    token = NextToken(false);
  }
  if (token.id != tok::kSemicolon) NextSignificantToken(token);
  return imaginary;
}

bool OpenQASM::AdvancePastNumber() {
  // The literal's reader stops right after its last character (the token
  // after it given back): the reader stands there.
  value_end_ = LastCharPlace();
  return ReadTokenAfterNumber(current_token, &value_end_);
}

std::string OpenQASM::ReadNumericLiteral(Token first, std::string* written) {
  // "1e5" reads as 1 and the word e5: hand the walk "e" and give the digits
  // back, so an exponent without sign belongs to its number too. A fraction
  // and an exponent take single underscores between their digits, as the
  // integer part does, but no base prefix.
  return QASMCommon::ReadNumericLiteral(first, [this]() {
    Token t = NextToken(WordRule::kSeparatedDigits);
    if (t.id == tok::kIdentifier && t.value != kStringLiteralMark && (t.text == "e" || t.text == "E")) {
      t.id = tok::kExponent;
    } else if (IsGluedExponent(t)) {
      PushBackText(t.text.substr(1));
      t.text.resize(1);
      t.id = tok::kExponent;
    }
    return t;
  }, written);
}

// Whether a literal is an integer one (digits alone) whose value needs more than 64 bits.
static bool IntegerLiteralPast64Bits(const std::string& text) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      for (char rest : text)
        if (rest < '0' || rest > '9') return false;
      return true;
    }
    value = value * 10 + digit;
  }
  return false;
}

// Numeric literals are converted here, so here is where an integer
// literal's range is judged: one past 64 bits, in any base, is a number out
// of range wherever it is read, since no integer context can hold it and a
// real one would only round it.
NumberResult OpenQASM::ParseNumber(const Token& first, std::string* literal_text) {
  NumberResult r;
  if (first.value == kOverflowingLiteralMark) {
    error_code = QasmError::kOutOfRange;
    return r;
  }
  std::string text = ReadNumericLiteral(first);
  if (literal_text) *literal_text = text;
  if (IntegerLiteralPast64Bits(text)) {
    error_code = QasmError::kOutOfRange;
    return r;
  }
  double value = 0.0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!text.empty() && *begin == '+') ++begin;  // from_chars takes no leading plus
  auto res = std::from_chars(begin, end, value);
  if (res.ec == std::errc::result_out_of_range && res.ptr == end) {
    // Below the smallest denormal the value is zero; above the largest double it is an error.
    auto e = text.find_first_of("eE");
    if (e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-') {
      value = (text[0] == '-') ? -0.0 : 0.0;
      r.ok = true;
      r.value = value;
      return r;
    }
    error_code = QasmError::kNumberFormat;
    return r;
  }
  if (res.ec != std::errc() || res.ptr != end) {
    error_code = QasmError::kNumberFormat;
    return r;
  }
  r.ok = true;
  r.value = value;
  return r;
}

bool OpenQASM::Fail(ErrorCode code, const Token& token) {
  error_code = code;
  // The token's first character as the program writes it: a quoted text's
  // opening quote, a number's first digit or its base's prefix.
  fault_place = token.place;
  return false;
}

bool OpenQASM::Fail(ErrorCode code) {
  error_code = code;
  return false;
}
