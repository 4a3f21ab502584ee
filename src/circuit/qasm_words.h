// The words of the two OpenQASM dialects, read alike by the readers (qasm/,
// qasm3/) and the writers (text/): one numbering of token kinds, the keyword
// table, which words each dialect reads as something other than a name, which
// gates the standard include files define and which words only the language
// itself gives a meaning. A writer renames every name its dialect's reader
// would take for something else, so what it writes loads again as written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TokenId = int32_t;

enum class QasmDialect { kOpenQasm2, kOpenQasm3 };

// Which tokenizer recognises a keyword row.
constexpr uint64_t kDialectQasm2 = 1;
constexpr uint64_t kDialectQasm3 = 2;
constexpr uint64_t DialectBit(QasmDialect dialect) {
  return dialect == QasmDialect::kOpenQasm2 ? kDialectQasm2 : kDialectQasm3;
}

// Ids 0..34 are the characters of kPunctuationSet (qasm/qasm_tables.h), the id
// being the index. 35 identifier, 36 number, 37 end of input, 38..208
// keywords and operators.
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

struct KeywordRecord {
  std::string text;
  TokenId token;
  uint64_t flags;  // kDialectQasm2, kDialectQasm3 or both
};

// The 170 rows in lookup order (the first match wins): the gate words of the
// gate table and the other words of their id range, then the other keywords
// and operators.
const std::vector<KeywordRecord>& QASMKeywords();
// TokenId of the first row with exactly this text for the dialect bit, or -1
// when the word is no keyword of that dialect (hashed; same answer as the walk).
TokenId LookupKeyword(const std::string& word, uint64_t dialect_bit);
// Text of the first OpenQASM 3 row of the id; empty when there is none.
std::string GetKeywordText(TokenId id);

// The token a dialect's tokenizer makes of a word that is no number: its
// keyword's id, or tok::kIdentifier. OpenQASM 3 reads "e" and "E" as names
// (they mark an exponent only inside a number) and π, τ and ℇ as pi, tau
// and euler.
TokenId WordToken(const std::string& word, QasmDialect dialect);
// Whether a dialect's readers take a token for a name: an identifier, and in
// OpenQASM 2.0 also "e" or "E", which its tokenizer gives the exponent's id.
bool IsNameToken(TokenId id, QasmDialect dialect);
// Whether a dialect's texts may not use the word as a name: this reader
// takes it for something else (its keywords, the built-in gates `cx`, `rv`,
// ..., functions `acos`, `sizeof`, ... and constants `pi`, `PI`, ...), or, in
// OpenQASM 3, the language's grammar keeps it as a keyword (`void`, `im`).
// Every name a writer gives (parameter, register or gate definition) is none
// of these.
bool IsReservedWord(const std::string& word, QasmDialect dialect);
// The keywords of the OpenQASM 3 grammar, *count of them.
const char* const* OpenQasm3GrammarKeywords(std::size_t* count);

// The dialect's standard include file: "qelib1.inc" or "stdgates.inc".
const char* StandardIncludeFile(QasmDialect dialect);
// Whether that file defines the gate name (the Inc and Def entries of the
// gate table's QASM column).
bool IncludeDefinesGate(QasmDialect dialect, const std::string& name);
// Whether a gate word is the language's own in the dialect, which no gate
// definition may take: OpenQASM 2.0's U, CX, barrier, measure and reset (the
// Core words of the gate table); OpenQASM 3's gates U and gphase and its
// statements barrier, measure, reset, delay and nop.
bool IsLanguageWord(TokenId id, QasmDialect dialect);
