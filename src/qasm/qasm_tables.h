// The vocabulary shared by both QASM front ends beside the words of
// circuit/qasm_words.h (the token numbering and the keyword table): the
// punctuation, the error codes with their messages and the single-qubit gate
// tokens that the OpenQASM 3 ctrl modifier accepts. All of them are process-wide
// constants built before any loader exists and only read afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "circuit/qasm_words.h"

// The codes of errors and warnings, one per row of qasm/qasm_errors.def:
// QasmError::kInvalidOperator is 27, "Invalid operator.".
enum class QasmError : int32_t {
#define HFL_QASM_ERROR(Name, code, message) k##Name = code,
#include "qasm/qasm_errors.def"
};
using ErrorCode = QasmError;
// The number a report shows for the code ("Error E19: ...").
constexpr int32_t ErrorNumber(ErrorCode code) { return static_cast<int32_t>(code); }
// Streams the number, as reports show it.
std::ostream& operator<<(std::ostream& out, ErrorCode code);

// Tab, carriage return, line feed, blank and the printable punctuation, in
// token-id order: a character's index here is its TokenId.
extern const char kPunctuationSet[];
constexpr int kPunctuationCount = 35;
// TokenId of a byte when it is in kPunctuationSet, else -1 (table lookup).
TokenId PunctuationId(int byte);

// Where a token starts in the program: the input that holds it
// (QASMSource::serial; 0 for none), the offset of its first byte in that
// input's text, and the line ends before it. A token records it as it is
// read, so that a report of a fault at the token puts its caret there,
// wherever the reader has gone on to since.
struct SourcePlace {
  uint64_t source = 0;
  std::size_t offset = 0;
  int64_t line = 0;
  bool Known() const { return source != 0; }
  bool operator==(const SourcePlace& other) const {
    return source == other.source && offset == other.offset && line == other.line;
  }
};

struct Token {
  std::string text;
  TokenId id = tok::kNoToken;
  int64_t value = 0;
  // The token as the program writes it, where that is not `text`: a number
  // whose text the tokenizer converted ("0x1F" of 31, "1_000" of 1000), a
  // string literal with its quotes. Empty for every other token.
  std::string written;

  // What the program holds of the token: what goes back to the reader to be
  // read again. The converted text in its place would read as another token
  // ("01" as a number) and leave the reader's offsets in the input wrong.
  const std::string& Written() const { return written.empty() ? text : written; }
  // Unknown for a token no reader read (one a loader makes for itself), a
  // line end and the end of an input.
  SourcePlace place;
  // The place of its last character: a token stands on one line of one
  // input, its written text as it is there.
  SourcePlace EndPlace() const {
    const std::size_t length = Written().size();
    if (!place.Known() || length == 0) return place;
    return {place.source, place.offset + length - 1, place.line};
  }
};

// The 113 messages of qasm/qasm_errors.def; element c is the message of code c.
constexpr int kErrorMessageCount = 113;
const std::vector<std::string>& QASMErrorMessages();
// Message of a code; std::out_of_range outside 0..112.
const std::string& GetErrorMessage(ErrorCode code);

// x, y, z, h, p, s, sdg, sx, t, rx, ry, rz, u1, u3, u: the gates that take one ctrl.
const std::vector<TokenId>& SingleQubitGateTokens();
bool IsSingleQubitGateToken(TokenId id);

// The automaton over token ids that says which token sequences make one
// numeric literal (sign, integer part, point, fraction, exponent).
enum class LiteralState { kStart, kAfterSign, kAfterInteger, kAfterPoint, kAfterFraction, kAfterExponentMark,
                          kAfterExponentSign, kComplete, kNone };
// Next state from state on a token id; kNone when there is no transition.
LiteralState NumericLiteralTransition(LiteralState state, TokenId id);
