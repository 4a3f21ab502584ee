#include "qasm/qasm_tables.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

const char kPunctuationSet[] = "\t\r\n !\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~";

namespace {

std::array<TokenId, 256> BuildPunctuationIds() {
  std::array<TokenId, 256> ids;
  ids.fill(-1);
  for (int i = 0; i < kPunctuationCount; ++i) ids[static_cast<unsigned char>(kPunctuationSet[i])] = i;
  return ids;
}

const std::array<TokenId, 256> kPunctuationIds = BuildPunctuationIds();

// Built in this order at start-up: messages, keywords, single-qubit tokens.
const std::vector<std::string>& ErrorMessageTable() {
  static const std::vector<std::string> table = {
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

const std::vector<KeywordRecord>& KeywordTable() {
  static const std::vector<KeywordRecord> table = {
    {"barrier", 45, 3}, {"c3sqrtx", 46, 3}, {"c3x", 47, 3},  {"c4x", 48, 3},     {"ccx", 49, 3},
    {"ch", 50, 3},      {"cp", 51, 3},      {"cphase", 51, 3}, {"crx", 52, 3},   {"cry", 53, 3},
    {"crz", 54, 3},     {"cswap", 55, 3},   {"csx", 56, 3},  {"cu", 57, 3},      {"cu1", 58, 3},
    {"cu3", 59, 3},     {"cs", 60, 3},      {"csdg", 61, 3}, {"ct", 62, 3},      {"cx", 63, 3},
    {"cnot", 63, 3},    {"CX", 64, 3},      {"cy", 65, 3},   {"cz", 66, 3},      {"ecr", 67, 3},
    {"dcx", 68, 3},     {"gate", 43, 3},    {"h", 69, 3},    {"id", 70, 3},      {"if", 71, 3},
    {"measure", 72, 3}, {"opaque", 73, 1},  {"phase", 74, 3}, {"p", 74, 3},      {"rc3x", 75, 3},
    {"rccx", 76, 3},    {"reset", 77, 3},   {"rx", 78, 3},   {"rxx", 79, 3},     {"ry", 80, 3},
    {"rz", 81, 3},      {"rv", 82, 3},      {"ryy", 83, 3},  {"rzx", 84, 3},     {"rzz", 85, 3},
    {"s", 86, 3},       {"sdg", 87, 3},     {"swap", 88, 3}, {"sx", 89, 3},      {"sxdg", 90, 3},
    {"t", 91, 3},       {"tdg", 92, 3},     {"u", 93, 3},    {"U", 94, 3},       {"u0", 95, 3},
    {"u1", 96, 3},      {"u2", 97, 3},      {"u3", 98, 3},   {"x", 99, 3},       {"y", 100, 3},
    {"z", 101, 3},      {"iswap", 102, 3},  {"delay", 103, 3}, {"nop", 104, 3},  {"gphase", 105, 3},
    {"r", 106, 3},      {"E", 38, 3},       {"e", 38, 3},    {"OPENQASM", 39, 3}, {"include", 40, 3},
    {"qreg", 41, 3},    {"creg", 42, 3},    {"pi", 112, 3},  {"PI", 112, 3},     {"Pi", 112, 3},
    {"sin", 113, 3},    {"cos", 114, 3},    {"tan", 115, 3}, {"ln", 116, 3},     {"exp", 117, 3},
    {"sqrt", 118, 3},   {"cbrt", 119, 3},   {"asin", 120, 3}, {"acos", 121, 3},  {"atan", 122, 3},
    {"arccos", 121, 3}, {"arcsin", 120, 3}, {"arctan", 122, 3}, {"ceiling", 123, 2}, {"floor", 124, 2},
    {"log", 125, 2},    {"mod", 126, 2},    {"popcount", 127, 2}, {"rotr", 128, 2}, {"rotl", 129, 2},
    {"def", 130, 2},    {"qubit", 131, 2},  {"bit", 132, 2}, {"const", 133, 2},  {"uint", 134, 2},
    {"int", 135, 2},    {"float", 136, 2},  {"angle", 137, 2}, {"complex", 138, 2}, {"bool", 139, 2},
    {"tau", 140, 2},    {"euler", 141, 2},  {"array", 142, 2}, {"duration", 143, 2}, {"stretch", 144, 2},
    {"let", 145, 2},    {"real", 146, 2},   {"imag", 147, 2}, {"pow", 148, 3},   {"true", 150, 2},
    {"false", 149, 2},  {"++", 151, 2},     {"--", 152, 2},  {"**", 153, 2},     {"||", 154, 2},
    {"&&", 155, 2},     {"==", 156, 2},     {"!=", 157, 2},  {"+=", 158, 2},     {"-=", 159, 2},
    {"*=", 160, 2},     {"/=", 161, 2},     {"&=", 162, 2},  {"|=", 163, 2},     {"^=", 164, 2},
    {"<<=", 165, 2},    {">>=", 166, 2},    {"%=", 167, 2},  {"**=", 168, 2},    {">=", 169, 2},
    {"<=", 170, 2},     {">>", 171, 2},     {"<<", 172, 2},  {"<-", 185, 2},     {"->", 186, 2},
    {"print", 173, 2},  {"else", 174, 2},   {"break", 175, 2}, {"continue", 176, 2}, {"end", 177, 2},
    {"for", 178, 2},    {"while", 179, 2},  {"switch", 180, 2}, {"case", 181, 2}, {"in", 182, 2},
    {"default", 184, 2}, {"dim", 187, 2},   {"sizeof", 188, 2}, {"readonly", 189, 2}, {"mutable", 190, 2},
    {"extern", 191, 2}, {"return", 192, 2}, {"/*", 196, 2},  {"*/", 197, 2},     {"pragma", 198, 2},
    {"box", 199, 2},    {"ctrl", 200, 2},   {"negctrl", 201, 2}, {"inv", 202, 2}, {"input", 203, 2},
    {"output", 204, 2}, {"defcalgrammar", 205, 2}, {"cal", 206, 2}, {"defcal", 207, 2}, {"", 208, 3},
  };
  return table;
}

const std::vector<TokenId>& SingleQubitTable() {
  static const std::vector<TokenId> table = {99, 100, 101, 69, 74, 86, 87, 89, 91, 78, 80, 81, 96, 98, 93};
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
  static const std::unordered_map<std::string, TokenId> qasm2 = BuildKeywordIndex(kDialectQasm2);
  static const std::unordered_map<std::string, TokenId> qasm3 = BuildKeywordIndex(kDialectQasm3);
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
