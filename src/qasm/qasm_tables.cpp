#include "qasm/qasm_tables.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

#include "qasm/gate_words.h"

const char kPunctuationSet[] = "\t\r\n !\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~";

namespace {

std::array<TokenId, 256> BuildPunctuationIds() {
  std::array<TokenId, 256> ids;
  ids.fill(-1);
  for (int i = 0; i < kPunctuationCount; ++i) ids[static_cast<unsigned char>(kPunctuationSet[i])] = i;
  return ids;
}

const std::array<TokenId, 256> kPunctuationIds = BuildPunctuationIds();

constexpr uint64_t kBothDialects = kDialectQasm2 | kDialectQasm3;

// Row k of the list has code k, so a message's place in the table is its code.
constexpr int32_t kListedCodes[] = {
#define HFL_QASM_ERROR(Name, code, message) code,
#include "qasm/qasm_errors.def"
};
constexpr bool CodesAreRowNumbers() {
  for (std::size_t k = 0; k < std::size(kListedCodes); ++k) {
    if (kListedCodes[k] != static_cast<int32_t>(k)) return false;
  }
  return true;
}
static_assert(std::size(kListedCodes) == kErrorMessageCount, "qasm_errors.def must have kErrorMessageCount rows");
static_assert(CodesAreRowNumbers(), "qasm_errors.def must list the codes 0, 1, 2, ... in order, each once");

// Built in this order at start-up: messages, keywords, single-qubit tokens.
// None is ever freed: loaders on other threads may still read them while the
// process exits.
const std::vector<std::string>& ErrorMessageTable() {
  static const std::vector<std::string>& table = *new std::vector<std::string>{
#define HFL_QASM_ERROR(Name, code, message) message,
#include "qasm/qasm_errors.def"
  };
  return table;
}

// The keyword rows: the gate words of the gate table and the other words that
// share their id range (to "r", 106) form one block ordered by token id, each
// word's synonyms in their order; "gate" stands just before "h". The rows of
// the other keywords and operators follow in their own order.
const std::vector<KeywordRecord>& KeywordTable() {
  static const std::vector<KeywordRecord>& table = *new std::vector<KeywordRecord>([] {
    struct Placed {
      KeywordRecord row;
      TokenId place;
    };
    std::vector<Placed> block = {
        {{"gate", tok::kGate, kBothDialects}, tok::kH},
        {{"if", tok::kIf, kBothDialects}, tok::kIf},
        {{"opaque", tok::kOpaque, kDialectQasm2}, tok::kOpaque},
        {{"nop", tok::kNop, kBothDialects}, tok::kNop},
        {{"gphase", tok::kGphase, kBothDialects}, tok::kGphase},
    };
    for (const GateWord& word : GateWords()) {
      for (const char* text : word.texts) {
        if (text != nullptr) block.push_back({{text, word.token, kBothDialects}, word.token});
      }
    }
    // Stable: the rows above come before a gate word of the same place.
    std::stable_sort(block.begin(), block.end(), [](const Placed& a, const Placed& b) { return a.place < b.place; });
    std::vector<KeywordRecord> rows;
    for (const Placed& placed : block) rows.push_back(placed.row);
    const KeywordRecord others[] = {
      {"E", tok::kExponent, kBothDialects}, {"e", tok::kExponent, kBothDialects},
      {"OPENQASM", tok::kOpenQasm, kBothDialects}, {"include", tok::kInclude, kBothDialects},
      {"qreg", tok::kQreg, kBothDialects}, {"creg", tok::kCreg, kBothDialects}, {"pi", tok::kPi, kBothDialects},
      {"PI", tok::kPi, kBothDialects}, {"Pi", tok::kPi, kBothDialects}, {"sin", tok::kSin, kBothDialects},
      {"cos", tok::kCos, kBothDialects}, {"tan", tok::kTan, kBothDialects}, {"ln", tok::kLn, kBothDialects},
      {"exp", tok::kExp, kBothDialects}, {"sqrt", tok::kSqrt, kBothDialects}, {"cbrt", tok::kCbrt, kBothDialects},
      {"asin", tok::kAsin, kBothDialects}, {"acos", tok::kAcos, kBothDialects}, {"atan", tok::kAtan, kBothDialects},
      {"arccos", tok::kAcos, kBothDialects}, {"arcsin", tok::kAsin, kBothDialects},
      {"arctan", tok::kAtan, kBothDialects}, {"ceiling", tok::kCeiling, kDialectQasm3},
      {"floor", tok::kFloor, kDialectQasm3}, {"log", tok::kLog, kDialectQasm3}, {"mod", tok::kMod, kDialectQasm3},
      {"popcount", tok::kPopcount, kDialectQasm3}, {"rotr", tok::kRotr, kDialectQasm3},
      {"rotl", tok::kRotl, kDialectQasm3}, {"def", tok::kDef, kDialectQasm3}, {"qubit", tok::kQubit, kDialectQasm3},
      {"bit", tok::kBit, kDialectQasm3}, {"const", tok::kConst, kDialectQasm3}, {"uint", tok::kUint, kDialectQasm3},
      {"int", tok::kInt, kDialectQasm3}, {"float", tok::kFloat, kDialectQasm3},
      {"angle", tok::kAngle, kDialectQasm3}, {"complex", tok::kComplex, kDialectQasm3},
      {"bool", tok::kBool, kDialectQasm3}, {"tau", tok::kTau, kDialectQasm3}, {"euler", tok::kEuler, kDialectQasm3},
      {"array", tok::kArray, kDialectQasm3}, {"duration", tok::kDuration, kDialectQasm3},
      {"stretch", tok::kStretch, kDialectQasm3}, {"let", tok::kLet, kDialectQasm3},
      {"real", tok::kReal, kDialectQasm3}, {"imag", tok::kImag, kDialectQasm3}, {"pow", tok::kPow, kBothDialects},
      {"true", tok::kTrue, kDialectQasm3}, {"false", tok::kFalse, kDialectQasm3},
      {"++", tok::kIncrement, kDialectQasm3}, {"--", tok::kDecrement, kDialectQasm3},
      {"**", tok::kPower, kDialectQasm3}, {"||", tok::kLogicalOr, kDialectQasm3},
      {"&&", tok::kLogicalAnd, kDialectQasm3}, {"==", tok::kEqualEqual, kDialectQasm3},
      {"!=", tok::kNotEqual, kDialectQasm3}, {"+=", tok::kPlusAssign, kDialectQasm3},
      {"-=", tok::kMinusAssign, kDialectQasm3}, {"*=", tok::kTimesAssign, kDialectQasm3},
      {"/=", tok::kDivideAssign, kDialectQasm3}, {"&=", tok::kAndAssign, kDialectQasm3},
      {"|=", tok::kOrAssign, kDialectQasm3}, {"^=", tok::kXorAssign, kDialectQasm3},
      {"<<=", tok::kShiftLeftAssign, kDialectQasm3}, {">>=", tok::kShiftRightAssign, kDialectQasm3},
      {"%=", tok::kModAssign, kDialectQasm3}, {"**=", tok::kPowerAssign, kDialectQasm3},
      {">=", tok::kGreaterEqual, kDialectQasm3}, {"<=", tok::kLessEqual, kDialectQasm3},
      {">>", tok::kShiftRight, kDialectQasm3}, {"<<", tok::kShiftLeft, kDialectQasm3},
      {"<-", tok::kLeftArrow, kDialectQasm3}, {"->", tok::kRightArrow, kDialectQasm3},
      {"print", tok::kPrint, kDialectQasm3}, {"else", tok::kElse, kDialectQasm3},
      {"break", tok::kBreak, kDialectQasm3}, {"continue", tok::kContinue, kDialectQasm3},
      {"end", tok::kEnd, kDialectQasm3}, {"for", tok::kFor, kDialectQasm3}, {"while", tok::kWhile, kDialectQasm3},
      {"switch", tok::kSwitch, kDialectQasm3}, {"case", tok::kCase, kDialectQasm3}, {"in", tok::kIn, kDialectQasm3},
      {"default", tok::kDefault, kDialectQasm3}, {"dim", tok::kDim, kDialectQasm3},
      {"sizeof", tok::kSizeof, kDialectQasm3}, {"readonly", tok::kReadonly, kDialectQasm3},
      {"mutable", tok::kMutable, kDialectQasm3}, {"extern", tok::kExtern, kDialectQasm3},
      {"return", tok::kReturn, kDialectQasm3}, {"/*", tok::kBlockCommentStart, kDialectQasm3},
      {"*/", tok::kBlockCommentEnd, kDialectQasm3}, {"pragma", tok::kPragma, kDialectQasm3},
      {"box", tok::kBox, kDialectQasm3}, {"ctrl", tok::kCtrl, kDialectQasm3},
      {"negctrl", tok::kNegctrl, kDialectQasm3}, {"inv", tok::kInv, kDialectQasm3},
      {"input", tok::kInput, kDialectQasm3}, {"output", tok::kOutput, kDialectQasm3},
      {"defcalgrammar", tok::kDefcalgrammar, kDialectQasm3}, {"cal", tok::kCal, kDialectQasm3},
      {"defcal", tok::kDefcal, kDialectQasm3}, {"", tok::kEmpty, kBothDialects},
    };
    rows.insert(rows.end(), std::begin(others), std::end(others));
    return rows;
  }());
  return table;
}

// The words whose Word column gives a ctrl place, in that order.
const std::vector<TokenId>& SingleQubitTable() {
  static const std::vector<TokenId>& table = *new std::vector<TokenId>([] {
    std::vector<const GateWord*> listed;
    for (const GateWord& word : GateWords()) {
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

// One hash map per dialect holding the first matching row of every text, so a
// lookup gives the answer of the ordered walk in constant time.
std::unordered_map<std::string, TokenId> BuildKeywordIndex(uint64_t dialect_bit) {
  std::unordered_map<std::string, TokenId> index;
  for (const KeywordRecord& row : KeywordTable()) {
    if (row.flags & dialect_bit) index.emplace(row.text, row.token);
  }
  return index;
}

const std::unordered_map<std::string, TokenId>& KeywordIndex(uint64_t dialect_bit) {
  using Index = std::unordered_map<std::string, TokenId>;
  static const Index& qasm2 = *new Index(BuildKeywordIndex(kDialectQasm2));
  static const Index& qasm3 = *new Index(BuildKeywordIndex(kDialectQasm3));
  return dialect_bit == kDialectQasm2 ? qasm2 : qasm3;
}

// Built at start-up in this order, as the module load expects; later calls only read.
[[maybe_unused]] const bool kTablesBuilt = (ErrorMessageTable(), KeywordTable(), SingleQubitTable(),
                                            KeywordIndex(kDialectQasm2), KeywordIndex(kDialectQasm3), true);

}  // namespace

TokenId PunctuationId(int byte) {
  if (byte < 0 || byte > 255) return -1;
  return kPunctuationIds[static_cast<std::size_t>(byte)];
}

const std::vector<KeywordRecord>& QASMKeywords() { return KeywordTable(); }

TokenId LookupKeyword(const std::string& word, uint64_t dialect_bit) {
  if (dialect_bit == kDialectQasm2 || dialect_bit == kDialectQasm3) {
    const auto& index = KeywordIndex(dialect_bit);
    auto found = index.find(word);
    return found == index.end() ? -1 : found->second;
  }
  for (const KeywordRecord& row : KeywordTable()) {
    if ((row.flags & dialect_bit) && row.text == word) return row.token;
  }
  return -1;
}

std::string GetKeywordText(TokenId id) {
  for (const KeywordRecord& row : KeywordTable()) {
    if (row.token == id && (row.flags & kDialectQasm3)) return row.text;
  }
  return "";
}

const std::vector<std::string>& QASMErrorMessages() { return ErrorMessageTable(); }

const std::string& GetErrorMessage(ErrorCode code) {
  const int32_t number = ErrorNumber(code);
  if (number < 0 || number >= kErrorMessageCount) throw std::out_of_range("Invalid error code.");
  return ErrorMessageTable()[static_cast<std::size_t>(number)];
}

std::ostream& operator<<(std::ostream& out, ErrorCode code) { return out << ErrorNumber(code); }

const std::vector<TokenId>& SingleQubitGateTokens() { return SingleQubitTable(); }

bool IsSingleQubitGateToken(TokenId id) {
  const auto& table = SingleQubitTable();
  return std::find(table.begin(), table.end(), id) != table.end();
}

LiteralState NumericLiteralTransition(LiteralState state, TokenId id) {
  using S = LiteralState;
  switch (state) {
    case S::kStart:
      if (id == tok::kPlus || id == tok::kMinus) return S::kAfterSign;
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
    case S::kAfterFraction:
      return id == tok::kExponent ? S::kAfterExponentMark : S::kNone;
    case S::kAfterExponentMark:
      if (id == tok::kPlus || id == tok::kMinus) return S::kAfterExponentSign;
      return id == tok::kNumber ? S::kComplete : S::kNone;
    case S::kAfterExponentSign:
      return id == tok::kNumber ? S::kComplete : S::kNone;
    default:
      return S::kNone;
  }
}
