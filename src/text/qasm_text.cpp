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

std::string ControlledRootParameters(const std::string& theta, const std::string& phi, const std::string& lambda,
                                     const std::string& gamma, uint64_t root_log2, int sign) {
  // With s = (phi + lambda)/2 and d = (phi - lambda)/2,
  //   U(theta, phi, lambda) = e^{i s} Rz(d) M Rz(-d),  M = Rz(s) Ry(theta) Rz(s)
  //                         = e^{i s} Rz(d) [cos(w) I - i (c sin(s) Z + sin(theta/2) Y)] Rz(-d),
  // c = cos(theta/2) and cos(w) = c cos(s). The sign e = +1 or -1 of c cos(s)
  // (1 + 2 floor(x/2) for x in [-1, 1]) moves into the phase, so that
  // h = arccos(e c cos(s)) lies in [0, pi/2]. The n-th root (n = 2^k) of
  // e M is cos(h/n) I - i g (e c sin(s) Z + e sin(theta/2) Y) with
  // g = sin(h/n) / sin(h) = 1 / prod_{j<k} 2 cos(2^j h/n), whose factors are
  // at least cos(pi/4): A - iB on the diagonal and C = g e sin(theta/2) off
  // it, with A >= cos(pi/4). That is e^{-i eta} U(2 arcsin(C), eta, eta),
  // eta = arctan(B/A); conjugated by Rz(d) it is
  //   V = e^{i (phase - eta)} U(2 arcsin(C), eta + d, eta - d),
  //   phase = (s + pi (1 - e)/2 + gamma)/n,
  // and V^n = e^{i gamma} U(theta, phi, lambda).
  // 2^k as a literal: digits up to 2^52, then a real.
  const auto power_of_two = [](uint64_t k) {
    const double value = std::ldexp(1.0, static_cast<int>(std::min<uint64_t>(k, 1023)));
    return value < 9007199254740992.0 ? FixedNumberText(value, 0) : ScientificText(value);
  };
  const std::string root = power_of_two(root_log2);
  const std::string half_theta = Term(theta) + "/2";
  const std::string s = "(" + Term(phi) + " + " + Term(lambda) + ")/2";
  const std::string d = "(" + Term(phi) + " - " + Term(lambda) + ")/2";
  const std::string c = "cos(" + half_theta + ")";
  const std::string x = c + "*cos(" + s + ")";
  const std::string e = "(1 + 2*floor(" + x + "/2))";
  const std::string h = "arccos(" + e + "*" + x + ")";
  std::string factors;
  for (uint64_t j = 0; j < root_log2; ++j) {
    if (j > 0) factors += "*";
    factors += "2*cos(" + (j == 0 ? std::string() : power_of_two(j) + "*") + h + "/" + root + ")";
  }
  const std::string a = "cos(" + h + "/" + root + ")";
  const std::string b = e + "*" + c + "*sin(" + s + ")/(" + factors + ")";
  const std::string off = e + "*sin(" + half_theta + ")/(" + factors + ")";
  const std::string angle = "2*arcsin(" + off + ")";
  const std::string eta = "arctan(" + b + "/" + a + ")";
  const std::string phase =
      "(" + s + " + pi*(1 - " + e + ")/2" + (gamma.empty() ? std::string() : " + " + Term(gamma)) + ")/" + root;
  if (sign > 0) return "(" + angle + ", " + eta + " + " + d + ", " + eta + " - " + d + ", " + phase + " - " + eta + ")";
  return "(-" + angle + ", " + d + " - " + eta + ", -" + eta + " - " + d + ", " + eta + " - " + phase + ")";
}

std::string CommentSafeName(const std::string& name) {
  // The OpenQASM 3 tokenizer nests block comments, so an opening in the name
  // would leave the header comment open to the end of the text, and a closing
  // would end it early: neither pair may stand in it. Each pair is taken out
  // as it forms, which leaves none (what is kept never holds one), in one pass.
  std::string safe;
  safe.reserve(name.size());
  for (char c : name) {
    if (c == '\n' || c == '\r' || c == '\0') continue;
    if (!safe.empty() && ((safe.back() == '/' && c == '*') || (safe.back() == '*' && c == '/'))) {
      safe.pop_back();
      continue;
    }
    safe.push_back(c);
  }
  return safe;
}

}  // namespace qasm_text
