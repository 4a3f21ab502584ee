// Small token tests and number conversions that the OpenQASM 2.0 loader's
// passes and statements share.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>

#include "qasm/gate_words.h"
#include "qasm/qasm_tables.h"

namespace qasm2_support {

// An identifier, or "e"/"E", which the keyword table takes for the exponent mark.
inline bool IsName(TokenId id) { return IsNameToken(id, QasmDialect::kOpenQasm2); }

// Keyword ids in the gate range that are gates, not statements.
inline bool IsGateWord(TokenId id) {
  return id != tok::kBarrier && InGateWordRange(id) && id != tok::kIf && id != tok::kMeasure && id != tok::kOpaque &&
         id != tok::kReset;
}

// The first token of a written number: digits, a point (.5), or a word of
// digits and letters, as the tokenizer reads 2e-3 (2e, then - and 3).
inline bool IsNumberStart(const Token& token) {
  return token.id == tok::kNumber || token.id == tok::kFullStop ||
         (token.id == tok::kIdentifier && !token.text.empty() && token.text[0] >= '0' && token.text[0] <= '9');
}

// The whole text as a base-10 number of the type; false when it does not fit.
template <typename T>
bool ParseDecimal(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Whether an index read from the program falls outside a register of `size`
// (negative: no such register). The index is any 64-bit number the program
// writes: one too large for the register is out of range whatever its size.
inline bool IndexOutside(uint64_t index, int64_t size) { return size < 0 || index >= static_cast<uint64_t>(size); }

}  // namespace qasm2_support
