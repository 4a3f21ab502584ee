#include "circuit/qasm_words.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "circuit/fork_handlers.h"

namespace {

constexpr uint64_t kBothDialects = kDialectQasm2 | kDialectQasm3;

constexpr bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The Word columns of the gate table: each word's token, its texts (synonyms
// in keyword-table order, the second may be null) and whether OpenQASM 2.0
// has it as a word of the language (Core).
struct WordRow {
  TokenId token;
  bool core;
  const char* texts[2];
};

constexpr WordRow kWordRows[] = {
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, qasm2, ctrl_order, Controlled, ...) \
  {token, SameText(#qasm2, "Core"), {__VA_ARGS__}},
#include "circuit/gate_table.def"
};

// The include files that define each gate name: the Inc and Def entries of
// the QASM column. A Std entry names a composite label, no gate of a file.
struct FileName {
  const char* name;
  int files;  // bit 0: qelib1.inc, bit 1: stdgates.inc
  bool composite;
};

constexpr FileName kFileNames[] = {
#define HFL_GATE_QASM_NAME(Key, name, files, definition_order, qasm2, qasm3, composite_angles, composite_qubits) \
  {name, files, composite_qubits != 0},
#include "circuit/gate_table.def"
};

constexpr int FilesOf(const char* name) {
  int files = 0;
  for (const FileName& entry : kFileNames) {
    if (!entry.composite && SameText(entry.name, name)) files |= entry.files;
  }
  return files;
}

// A composite label written as a call of an include file's gate names a gate
// of qelib1.inc (OpenQASM 3 writes the call only where stdgates.inc has it too).
constexpr bool CompositesAreQelib1Gates() {
  for (const FileName& entry : kFileNames) {
    if (entry.composite && !(FilesOf(entry.name) & 1)) return false;
  }
  return true;
}
static_assert(CompositesAreQelib1Gates(), "a Std entry names a gate qelib1.inc lacks");

// The keyword rows: the gate words and the other words that share their id
// range (to "r", 106) form one block ordered by token id, each word's
// synonyms in their order; "gate" stands just before "h". The rows of the
// other keywords and operators follow in their own order. Never freed:
// loaders on other threads may still read it while the process exits.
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
    for (const WordRow& word : kWordRows) {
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
      {"real", tok::kReal, kDialectQasm3}, {"imag", tok::kImag, kDialectQasm3}, {"pow", tok::kPow, kDialectQasm3},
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

// Built at import, before any loader exists; later calls only read.
const MadeAtImport tables_made_at_import([] {
  KeywordTable();
  KeywordIndex(kDialectQasm2);
});

}  // namespace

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

TokenId WordToken(const std::string& word, QasmDialect dialect) {
  TokenId keyword = LookupKeyword(word, DialectBit(dialect));
  if (dialect == QasmDialect::kOpenQasm3) {
    if (keyword == tok::kExponent) keyword = -1;
    if (word == "\xCF\x80") keyword = tok::kPi;
    if (word == "\xCF\x84") keyword = tok::kTau;
    if (word == "\xE2\x84\x87") keyword = tok::kEuler;
  }
  return keyword >= 0 ? keyword : tok::kIdentifier;
}

bool IsNameToken(TokenId id, QasmDialect dialect) {
  return id == tok::kIdentifier || (dialect == QasmDialect::kOpenQasm2 && id == tok::kExponent);
}

namespace {

// The keywords of the OpenQASM 3 grammar. Most are keywords of this reader
// too; "void", "durationof" and "im" are names to it (a program may call a
// variable im), but a peer's reader refuses them where a name stands.
constexpr const char* kGrammarKeywords[] = {
    "OPENQASM", "include", "defcalgrammar", "def", "cal", "defcal", "gate", "extern", "box", "let", "break",
    "continue", "if", "else", "end", "return", "for", "while", "in", "switch", "case", "default", "nop", "pragma",
    "input", "output", "const", "readonly", "mutable", "qreg", "qubit", "creg", "bool", "bit", "int", "uint",
    "float", "angle", "complex", "array", "void", "duration", "stretch", "gphase", "inv", "pow", "ctrl",
    "negctrl", "durationof", "delay", "reset", "measure", "barrier", "true", "false", "im",
};

bool IsGrammarKeyword(const std::string& word) {
  static const std::unordered_set<std::string>& words =
      *new std::unordered_set<std::string>(std::begin(kGrammarKeywords), std::end(kGrammarKeywords));
  return words.count(word) != 0;
}

const MadeAtImport grammar_keywords_made_at_import([] { IsGrammarKeyword(std::string()); });

}  // namespace

const char* const* OpenQasm3GrammarKeywords(std::size_t* count) {
  *count = std::size(kGrammarKeywords);
  return kGrammarKeywords;
}

bool IsReservedWord(const std::string& word, QasmDialect dialect) {
  return !IsNameToken(WordToken(word, dialect), dialect) ||
         (dialect == QasmDialect::kOpenQasm3 && IsGrammarKeyword(word));
}

const char* StandardIncludeFile(QasmDialect dialect) {
  return dialect == QasmDialect::kOpenQasm2 ? "qelib1.inc" : "stdgates.inc";
}

bool IncludeDefinesGate(QasmDialect dialect, const std::string& name) {
  return (FilesOf(name.c_str()) & (dialect == QasmDialect::kOpenQasm2 ? 1 : 2)) != 0;
}

bool IsLanguageWord(TokenId id, QasmDialect dialect) {
  if (dialect == QasmDialect::kOpenQasm3) {
    return id == tok::kUpperU || id == tok::kGphase || id == tok::kBarrier || id == tok::kMeasure ||
           id == tok::kReset || id == tok::kDelay || id == tok::kNop;
  }
  return std::any_of(std::begin(kWordRows), std::end(kWordRows),
                     [&](const WordRow& word) { return word.core && word.token == id; });
}
