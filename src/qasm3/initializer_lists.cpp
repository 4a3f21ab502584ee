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
    auto element = [&](Token& t, std::size_t) {
      if (t.id == tok::kEndOfInput || t.id == tok::kSemicolon) return Fail(QasmError::kRightBraceExpected, t);
      if (count == size)
        return FailLimit(QasmError::kDataSizeMismatch,
                         "The initializer list has more than " + Count(size, "element") + " in " + dimension + ".", t);
      if (depth + 1 < shape.size()) {
        if (t.id != tok::kLeftBrace)
          return FailLimit(QasmError::kDataSizeMismatch,
                           "The initializer list has a value where " + dimension + " takes a list.", t);
        if (!level(depth + 1)) return false;
      } else {
        if (t.id == tok::kLeftBrace)
          return FailLimit(QasmError::kDataSizeMismatch,
                           "The initializer list nests deeper than the array's " + Count(shape.size(), "dimension") +
                               ".",
                           t);
        if (!value(t, next++)) return false;
        ReadToken(t);  // the token that ended the value
      }
      ++count;
      return true;
    };
    if (!ReadList(token, tok::kRightBrace, {}, element, QasmError::kRightBraceExpected)) return false;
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
