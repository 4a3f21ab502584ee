/*
 * Answers lookups from tables that do not change once built and steps a stateless automaton over
 * number tokens. Punctuation ids sit in a 256-entry array indexed by byte. Messages and gate
 * tokens sit in function-local statics, which tables_made_at_import touches during start-up and
 * which the public functions reach through the same accessors.
 */
#include "qasm/qasm_tables.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "circuit/fork_handlers.h"
#include "qasm/gate_words.h"

const char kPunctuationSet[] = "\t\r\n !\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~";

namespace {

std::array<TokenId, 256> BuildPunctuationIds() {
  std::array<TokenId, 256> ids;
  ids.fill(-1);
  // The cast keeps the index non-negative where char is signed. Tab gets 0 and '!' gets 4. The
  // count leaves out the string's closing NUL, so byte 0 keeps -1, as does the underscore, which
  // the set does not hold.
  for (int i = 0; i < kPunctuationCount; ++i) ids[static_cast<unsigned char>(kPunctuationSet[i])] = i;
  return ids;
}

const std::array<TokenId, 256> kPunctuationIds = BuildPunctuationIds();

// Row k of the list has code k, so a message's place in the table is its code.
constexpr int32_t kListedCodes[] = {
#define HFL_QASM_ERROR(Name, code, message) code,
#include "qasm/qasm_errors.def"
};
// Evaluated at compile time: rows coded 0, 2, 1 stop the build at k = 1 instead of pairing codes
// with the wrong messages.
constexpr bool CodesAreRowNumbers() {
  for (std::size_t k = 0; k < std::size(kListedCodes); ++k) {
    if (kListedCodes[k] != static_cast<int32_t>(k)) return false;
  }
  return true;
}
static_assert(std::size(kListedCodes) == kErrorMessageCount, "qasm_errors.def must have kErrorMessageCount rows");
static_assert(CodesAreRowNumbers(), "qasm_errors.def must list the codes 0, 1, 2, ... in order, each once");

// Built at import (see tables_made_at_import below). None is ever freed: loaders on other threads may still read them while the
// process exits.
const std::vector<std::string>& ErrorMessageTable() {
  static const std::vector<std::string>& table = *new std::vector<std::string>{
#define HFL_QASM_ERROR(Name, code, message) message,
#include "qasm/qasm_errors.def"
  };
  return table;
}

// The words whose Word column gives a ctrl place, in that order.
const std::vector<TokenId>& SingleQubitTable() {
  static const std::vector<TokenId>& table = *new std::vector<TokenId>([] {
    std::vector<const GateWord*> listed;
    for (const GateWord& word : GateWords()) {
      // An order of 0 or less keeps a word off the list.
      if (word.ctrl_order > 0) listed.push_back(&word);
    }
    std::sort(listed.begin(), listed.end(),
              [](const GateWord* a, const GateWord* b) { return a->ctrl_order < b->ctrl_order; });
    std::vector<TokenId> tokens;
    for (const GateWord* word : listed) tokens.push_back(word->token);
    return tokens;
  }());
  return table;
}

// Built at import, before any loader exists; later calls only read.
const MadeAtImport tables_made_at_import([] {
  ErrorMessageTable();
  SingleQubitTable();
});

}  // namespace

TokenId PunctuationId(int byte) {
  // The reader's kEnd (-1) and kLineEnd (-2) are no bytes; cast to an unsigned index they would
  // land far outside the table.
  if (byte < 0 || byte > 255) return -1;
  return kPunctuationIds[static_cast<std::size_t>(byte)];
}

const std::vector<std::string>& QASMErrorMessages() { return ErrorMessageTable(); }

const std::string& GetErrorMessage(ErrorCode code) {
  const int32_t number = ErrorNumber(code);
  // Must precede the unchecked [] below: 112 is the last valid number, 113 throws.
  if (number < 0 || number >= kErrorMessageCount) throw std::out_of_range("Invalid error code.");
  return ErrorMessageTable()[static_cast<std::size_t>(number)];
}

std::ostream& operator<<(std::ostream& out, ErrorCode code) { return out << ErrorNumber(code); }

const std::vector<TokenId>& SingleQubitGateTokens() { return SingleQubitTable(); }

bool IsSingleQubitGateToken(TokenId id) {
  const auto& table = SingleQubitTable();
  return std::find(table.begin(), table.end(), id) != table.end();
}

// "-1.5e+3" passes through kAfterSign, kAfterInteger, kAfterPoint, kAfterFraction,
// kAfterExponentMark and kAfterExponentSign to kComplete. A sign counts only at the start or right
// after the exponent mark, so the plus in "1+2" gives kNone.
LiteralState NumericLiteralTransition(LiteralState state, TokenId id) {
  using S = LiteralState;
  switch (state) {
    case S::kStart:
      if (id == tok::kPlus || id == tok::kMinus) return S::kAfterSign;
      // An unsigned literal starts with the same tokens that may follow a sign; a second sign
      // gives kNone.
      [[fallthrough]];
    case S::kAfterSign:
      if (id == tok::kFullStop) return S::kAfterPoint;
      if (id == tok::kNumber) return S::kAfterInteger;
      if (id == tok::kExponent) return S::kAfterExponentMark;
      return S::kNone;
    case S::kAfterInteger:
      if (id == tok::kFullStop) return S::kAfterPoint;
      if (id == tok::kExponent) return S::kAfterExponentMark;
      return S::kNone;
    case S::kAfterPoint:
      if (id == tok::kNumber) return S::kAfterFraction;
      if (id == tok::kExponent) return S::kAfterExponentMark;
      return S::kNone;
    // A second point has no transition here, so "1.2.3" stops before it.
    case S::kAfterFraction:
      return id == tok::kExponent ? S::kAfterExponentMark : S::kNone;
    case S::kAfterExponentMark:
      if (id == tok::kPlus || id == tok::kMinus) return S::kAfterExponentSign;
      return id == tok::kNumber ? S::kComplete : S::kNone;
    case S::kAfterExponentSign:
      return id == tok::kNumber ? S::kComplete : S::kNone;
    // kComplete and kNone accept no further token.
    default:
      return S::kNone;
  }
}
