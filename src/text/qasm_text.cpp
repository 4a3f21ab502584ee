#include "text/qasm_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "text/number_text.h"

namespace qasm_text {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAtomicExpression(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '(') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '.' || c == '[' ||
           c == ']';
  });
}

}  // namespace

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string IdentifierText(const std::string& text, const std::string& prefix, bool qasm2) {
  std::string id = text;
  for (char& c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
    if (!ok) c = '_';
  }
  if (id.empty()) return prefix;
  const char first = id[0];
  const bool valid_start = qasm2 ? (first >= 'a' && first <= 'z')
                                 : ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_');
  if (!valid_start) id = prefix + "_" + id;
  return id;
}

std::string Letters(uint64_t index) {
  std::string digits = std::to_string(index);
  for (char& c : digits) c = static_cast<char>('a' + (c - '0'));
  return digits;
}

bool IsQasmNumberLiteral(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < n && IsDigit(text[i])) ++i;
  const std::size_t int_digits = i - int_start;
  if (i == n) {
    // nninteger: 0 or no leading zero
    return int_digits == 1 || (int_digits > 1 && text[int_start] != '0');
  }
  if (text[i] != '.') return false;
  ++i;
  const std::size_t frac_start = i;
  while (i < n && IsDigit(text[i])) ++i;
  if (int_digits == 0 && i == frac_start) return false;
  if (i == n) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t exp_start = i;
  while (i < n && IsDigit(text[i])) ++i;
  return i == n && i > exp_start;
}

std::string ScientificText(double value) { return ScientificNumberText(value, 17); }

bool SplitVectorElement(const std::string& text, std::string* vector_name, uint64_t* index) {
  if (text.size() < 4 || text.back() != ']') return false;
  const std::size_t open = text.rfind('[');
  if (open == std::string::npos || open == 0 || open + 2 > text.size() - 1) return false;
  const std::string digits = text.substr(open + 1, text.size() - open - 2);
  if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), IsDigit)) return false;
  *vector_name = text.substr(0, open);
  *index = std::stoull(digits);
  return true;
}

std::string Term(const std::string& expression) {
  return IsAtomicExpression(expression) ? expression : "(" + expression + ")";
}

std::string Negated(const std::string& expression) { return "-" + Term(expression); }

std::string Scaled(const std::string& expression, int sign, double divisor) {
  if (sign > 0 && divisor == 1.0) return expression;
  std::string text = (sign < 0 ? "-" : "") + Term(expression);
  if (divisor != 1.0) {
    text += "/";
    text += divisor == std::floor(divisor) && divisor < 9007199254740992.0 ? FixedNumberText(divisor, 0)
                                                                           : ScientificText(divisor);
  }
  return text;
}

std::string CommentSafeName(std::string name) {
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }),
             name.end());
  for (std::size_t pos = name.find("*/"); pos != std::string::npos; pos = name.find("*/")) name.erase(pos, 2);
  return name;
}

}  // namespace qasm_text
