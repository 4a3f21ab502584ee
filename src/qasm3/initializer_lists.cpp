// Brace initializer lists of arrays: "{...}" read against the array's shape,
// one nested list per dimension down to the values of the last, so that a
// list of another shape is refused with a report that says where it differs
// rather than loaded in whatever order its values come.
#include <string>

#include "qasm3/openqasm.h"

namespace {

std::string Count(int64_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

bool OpenQASM::ReadShapedInitializer(Token& token, const std::vector<int64_t>& shape,
                                     const std::function<bool(Token&, uint64_t)>& value) {
  uint64_t next = 0;  // the flat index of the next value
  // One level: the token is its "{"; it is left on the token after the "}".
  std::function<bool(std::size_t)> level = [&](std::size_t depth) -> bool {
    if (!CheckStackLeft(&token)) return false;
    const int64_t size = shape[depth];
    const std::string dimension = "dimension " + std::to_string(depth + 1) + " of the array";
    ReadToken(token);
    int64_t count = 0;
    while (token.id != tok::kRightBrace) {
      if (token.id == tok::kEndOfInput || token.id == tok::kSemicolon)
        return Fail(QasmError::kRightBraceExpected, token);
      if (count == size)
        return FailLimit(QasmError::kDataSizeMismatch,
                         "The initializer list has more than " + Count(size, "element") + " in " + dimension + ".",
                         token);
      if (depth + 1 < shape.size()) {
        if (token.id != tok::kLeftBrace)
          return FailLimit(QasmError::kDataSizeMismatch,
                           "The initializer list has a value where " + dimension + " takes a list.",
                           token);
        if (!level(depth + 1)) return false;
      } else {
        if (token.id == tok::kLeftBrace)
          return FailLimit(QasmError::kDataSizeMismatch,
                           "The initializer list nests deeper than the array's " + Count(shape.size(), "dimension") +
                               ".",
                           token);
        if (!value(token, next++)) return false;
        ReadToken(token);  // the token that ended the value
      }
      ++count;
      if (token.id == tok::kComma) {
        ReadToken(token);
      } else if (token.id != tok::kRightBrace) {
        return Fail(token.id == tok::kEndOfInput ? QasmError::kUnexpectedEndOfFile : QasmError::kRightBraceExpected,
                    token);
      }
    }
    if (count != size)
      return FailLimit(QasmError::kDataSizeMismatch,
                       "The initializer list has " + Count(count, "element") + " in " + dimension + ", which has " +
                           std::to_string(size) + ".",
                       token);
    ReadToken(token);  // past "}"
    return true;
  };
  if (token.id != tok::kLeftBrace) return Fail(QasmError::kLeftBraceExpected, token);
  if (shape.empty())
    return FailLimit(QasmError::kDataSizeMismatch, "An initializer list needs an array.", token);
  return level(0);
}
