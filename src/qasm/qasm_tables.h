// The vocabulary shared by both QASM front ends: one numbering of token kinds,
// the keyword table, the error codes with their messages and the single-qubit gate tokens
// that the OpenQASM 3 ctrl modifier accepts. All of them are process-wide
// constants built before any loader exists and only read afterwards.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

using TokenId = int32_t;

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

// Ids 0..34 are the characters of kPunctuationSet, the id being the index.
// 35 identifier, 36 number, 37 end of input, 38..208 keywords and operators.
namespace tok {
constexpr TokenId kTab = 0, kCarriageReturn = 1, kLineFeed = 2, kBlank = 3, kExclamation = 4, kQuote = 5,
                  kHash = 6, kDollar = 7, kPercent = 8, kAmpersand = 9, kApostrophe = 10, kLeftParen = 11,
                  kRightParen = 12, kAsterisk = 13, kPlus = 14, kComma = 15, kMinus = 16, kFullStop = 17,
                  kSlash = 18, kColon = 19, kSemicolon = 20, kLess = 21, kEquals = 22, kGreater = 23,
                  kQuestion = 24, kAt = 25, kLeftBracket = 26, kBackslash = 27, kRightBracket = 28, kCaret = 29,
                  kBackquote = 30, kLeftBrace = 31, kBar = 32, kRightBrace = 33, kTilde = 34;
constexpr TokenId kIdentifier = 35, kNumber = 36, kEndOfInput = 37, kExponent = 38, kOpenQasm = 39,
                  kInclude = 40, kQreg = 41, kCreg = 42, kGate = 43;
// The gate words' ids (kBarrier 45 to kR 106: kCx, kPhase, kUpperU for "U", ...)
// come from the Word columns of the gate table; the other ids of that range:
constexpr TokenId kIf = 71, kOpaque = 73, kNop = 104, kGphase = 105;
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, ...) constexpr TokenId k##Name = token;
#include "circuit/gate_table.def"
constexpr TokenId kNoToken = 108;  // a Token that no tokenizer has filled yet
constexpr TokenId kPi = 112, kSin = 113, kCos = 114, kTan = 115, kLn = 116, kExp = 117, kSqrt = 118, kCbrt = 119,
                  kAsin = 120, kAcos = 121, kAtan = 122, kCeiling = 123, kFloor = 124, kLog = 125, kMod = 126,
                  kPopcount = 127, kRotr = 128, kRotl = 129, kDef = 130, kQubit = 131, kBit = 132, kConst = 133,
                  kUint = 134, kInt = 135, kFloat = 136, kAngle = 137, kComplex = 138, kBool = 139, kTau = 140,
                  kEuler = 141, kArray = 142, kDuration = 143, kStretch = 144, kLet = 145, kReal = 146,
                  kImag = 147, kPow = 148, kFalse = 149, kTrue = 150, kIncrement = 151, kDecrement = 152,
                  kPower = 153, kLogicalOr = 154, kLogicalAnd = 155, kEqualEqual = 156, kNotEqual = 157,
                  kPlusAssign = 158, kMinusAssign = 159, kTimesAssign = 160, kDivideAssign = 161,
                  kAndAssign = 162, kOrAssign = 163, kXorAssign = 164, kShiftLeftAssign = 165,
                  kShiftRightAssign = 166, kModAssign = 167, kPowerAssign = 168, kGreaterEqual = 169,
                  kLessEqual = 170, kShiftRight = 171, kShiftLeft = 172, kPrint = 173, kElse = 174, kBreak = 175,
                  kContinue = 176, kEnd = 177, kFor = 178, kWhile = 179, kSwitch = 180, kCase = 181, kIn = 182,
                  kDefault = 184, kLeftArrow = 185, kRightArrow = 186, kDim = 187, kSizeof = 188,
                  kReadonly = 189, kMutable = 190, kExtern = 191, kReturn = 192, kBlockCommentStart = 196,
                  kBlockCommentEnd = 197, kPragma = 198, kBox = 199, kCtrl = 200, kNegctrl = 201, kInv = 202,
                  kInput = 203, kOutput = 204, kDefcalgrammar = 205, kCal = 206, kDefcal = 207, kEmpty = 208;
}  // namespace tok

// Tab, carriage return, line feed, blank and the printable punctuation, in
// token-id order: a character's index here is its TokenId.
extern const char kPunctuationSet[];
constexpr int kPunctuationCount = 35;
// TokenId of a byte when it is in kPunctuationSet, else -1 (table lookup).
TokenId PunctuationId(int byte);

struct Token {
  std::string text;
  TokenId id = tok::kNoToken;
  int64_t value = 0;
};

// Which tokenizer recognises a keyword row.
constexpr uint64_t kDialectQasm2 = 1;
constexpr uint64_t kDialectQasm3 = 2;

struct KeywordRecord {
  std::string text;
  TokenId token;
  uint64_t flags;
};

// The 170 rows in lookup order (the first match wins).
const std::vector<KeywordRecord>& QASMKeywords();
// TokenId of the first row with exactly this text for the dialect bit, or -1
// when the word is no keyword of that dialect (hashed; same answer as the walk).
TokenId LookupKeyword(const std::string& word, uint64_t dialect_bit);
// Text of the first OpenQASM 3 row of the id; empty when there is none.
std::string GetKeywordText(TokenId id);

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
