#include "qasm/qasm_tables.h"

#include <algorithm>
#include <array>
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

// Built in this order at start-up: messages, keywords, single-qubit tokens.
// None of the tables is ever destroyed: loaders on other threads may still
// read them while the process's exit handlers run.
const std::vector<std::string>& ErrorMessageTable() {
  static const std::vector<std::string>& table = *new std::vector<std::string>{
    "No error.",
    "An identifier is expected. This error could also be because you are using a reserved keyword as a variable "
    "or a register name, or the variable is not in the current scope.",
    "Duplicate definition.",
    "Insufficient memory.",
    "Left parenthesis expected.",
    "Parameter expected.",
    "Unexpected end of file.",
    "Right parenthesis expected.",
    "Left curly braces expected.",
    "Semicolon expected.",
    "Left square bracket expected.",
    "Right square bracket expected.",
    "Non-negative integer expected.",
    "Quotation mark expected.",
    "Filename expected.",
    "Full stop expected.",
    "Filename extension expected.",
    "The default include file is expected.",
    "Undefined or invalid parameter.",
    "Error in arithmetic expression.",
    "Divide by zero.",
    "Number format Error.",
    "Invalid instruction passed.",
    "The number provided is out of range.",
    "User-defined gate not found.",
    "The parameter list does not match.",
    "Invalid Register Name.",
    "Invalid operator.",
    "Classical register expected.",
    "Quantum register expected.",
    "At least one qubit expected.",
    "The provided file does not comply with the QASM 2.0 standard.",
    "The provided file does not comply with the OpenQASM 3.0 standard.",
    "Check for equality expected.",
    "Error registering the gate with the quantum circuit.",
    "Recursive inclusion of a user-defined gate is not supported at this time.",
    "Unable to create the quantum gate. It may be due to insufficient memory or a malformed instruction.",
    "Invalid classical bit.",
    "Invalid classical register used.",
    "Left square bracket or a semicolon expected.",
    "Identifier or a left square bracket expected. The error could also be due to using a reserved keyword as a "
    "variable, constant, or register name.",
    "Invalid array index.",
    "Invalid data type used.",
    "Comma expected.",
    "Error loading initializer list.",
    "Only float[32] or float[64] supported.",
    "float data type keyword expected.",
    "Left or right square bracket expected.",
    "Feature not supported.",
    "Insufficient data.",
    "Data size mismatch for the given operation.",
    "Right curly bracket expected.",
    "Bit Slicing is not supported for this data type.",
    "Assignment operator expected.",
    "Concatenation or semicolon expected.",
    "Bit register or a CREG expected.",
    "Can not assign to a constant.",
    "A gate definition is expected.",
    "Mismatch of register sizes used in the instruction.",
    "A Quantum Register can not be assigned values.",
    "keyword \"in\" expected.",
    "More than one default statement provided.",
    "The case statement must have at least one element.",
    "Members of the case statement are not unique.",
    "-> expected.",
    "Array expected.",
    "The declared array must have at least one dimension.",
    "Missing data type or unspecified data type.",
    "#dim expected for dynamic arrays.",
    "function not defined.",
    "Insufficient number of parameters provided.",
    "A return statement is not expected here.",
    "The subroutine did not return the expected data type.",
    "Invalid number of qubits passed to the instruction.",
    "There was an error in the qubit list.",
    "The size of the qubit registers must be uniform for broadcasting in user-defined gates.",
    "The preceding gate instruction required additional arguments or it was missing a semicolon at the end or it "
    "was invalid.",
    "A numerical value was expected.",
    "There was an error in the physical qubit definition.",
    "')' symbol was not expected here.",
    "There was an error executing the quantum circuit.",
    "",
    "",
    "This circuit can't be run using the 'OpenQASM.load' or 'OpenQASM.loads' methods or using "
    "'QuantumCircuit.from_qasm_file' or 'QuantumCircuit.from_qasm_str' methods. Use 'BackendV2:run' instead.",
    "pragma expected.",
    "Delay instruction is not supported.",
    "Extern statement is not supported.",
    "Error generating instruction. This may be due to an incorrect register index or an incorrect instruction "
    "format.",
    "Incorrect number of parameters provided.",
    "The given file can't be opened.",
    "The gate modifier sequence is invalid.",
    "Only up to 4 ctrl and negctrl modifiers are supported.",
    "inv gate modifier must be unique.",
    "pow gate modifier must be unique.",
    "The number of qubits does not match the control modifier sequence.",
    "The inverse of this gate is currently not supported.",
    "The control modifier for this gate is currently unsupported.",
    "Assignment operation is not expected for input data types",
    "Input operation is not supported for this data type.",
    "Output operation is not supported for this data type.",
    "Input parameter size mismatch.",
    "Input declared. But parameters were not provided.",
    "There was an internal error in one of the bit registers.",
    "OpenPulse Grammar is not supported.",
    "'continue' statement is not supported in this block.",
    "'break' statement is not supported in this block.",
    "Expression can't be evaluated.",
    "The given identifier matches the name of an existing gate, and it cannot be redeclared.",
    "The given identifier matches the name of an existing subroutine, and it cannot be redeclared.",
    "The given identifier matches the name of a qubit register, and it cannot be redeclared in this location.",
    "'output' bit registers can only be created in the global scope.",
    "Too many slice indices.",
    "Slice index is out of range.",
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
  if (code < 0 || code >= kErrorMessageCount) throw std::out_of_range("Invalid error code.");
  return ErrorMessageTable()[static_cast<std::size_t>(code)];
}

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
