// Token ids the evaluators dispatch on (the shared QASM token numbering).
#pragma once

namespace evaltok {
// Names token ids as plain ints, each with a different value, so they can be case labels of one
// switch. The gaps are numbers this list gives no name, and a value can't change here alone
// without leaving the shared numbering. Some names, such as kLeftParen, also exist in tok, so
// opening both namespaces in one scope makes them ambiguous.
constexpr int kBang = 4, kPercent = 8, kAmpersand = 9, kLeftParen = 11, kRightParen = 12, kStar = 13,
              kPlus = 14, kComma = 15, kMinus = 16, kSlash = 18, kColon = 19, kSemicolon = 20, kLess = 21,
              kGreater = 23, kLeftBracket = 26, kRightBracket = 28, kCaret = 29, kLeftBrace = 31, kPipe = 32,
              kRightBrace = 33, kTilde = 34, kIdentifier = 35, kNumber = 36, kEndOfInput = 37, kMeasure = 72,
              kPi = 112, kSin = 113, kCos = 114, kTan = 115, kLn = 116, kExp = 117, kSqrt = 118, kCbrt = 119,
              kAsin = 120, kAcos = 121, kAtan = 122, kCeiling = 123, kFloor = 124, kLog = 125, kMod = 126,
              kPopcount = 127, kRotr = 128, kRotl = 129, kBit = 132, kUint = 134, kInt = 135, kFloat = 136,
              kAngle = 137, kComplex = 138, kBool = 139, kTau = 140, kEuler = 141, kReal = 146, kImag = 147,
              kFalse = 149, kTrue = 150, kPlusPlus = 151, kStarStar = 153, kOrOr = 154, kAndAnd = 155,
              kEqualEqual = 156, kNotEqual = 157, kGreaterEqual = 169, kLessEqual = 170, kShiftRight = 171,
              kShiftLeft = 172, kSizeof = 188;
}  // namespace evaltok
