/*
 * Implements named parameters and vectors of them, and decides which texts count as numbers rather
 * than names. The constructor and later size changes both go through Resize, which keeps length
 * equal to the number of entries; GetItem and Index take their bounds from length. Entries are
 * shared objects, while GetItem and Params hand out copies.
 */
#include "circuit/parameters.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/text_helpers.h"

namespace {
constexpr int64_t kMaxParameterVectorLength = int64_t{1} << 24;
}  // namespace

Parameter::Parameter(const std::string& name) : name(CheckedName(name)) {}

bool ParameterTextNumber(const std::string& text, double* value) {
  // std::strtod skips leading blanks by itself, so they are refused here; trailing ones fail the
  // end test below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // "0.5" passes, while "2x" stops early, and "inf", "nan" and an overflowing "1e999" are not
  // finite, so these count as names.
  if (end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

void CheckParameterName(const std::string& name) {
  double value = 0.0;
  if (ParameterTextNumber(name, &value)) {
    throw std::invalid_argument("The parameter name \"" + name + "\" reads as a number; give the parameter a name.");
  }
}

ParameterVector::ParameterVector(const std::string& vector_name, int64_t vector_length)
    : name(CheckedName(vector_name)) {
  if (vector_length < 0) throw std::invalid_argument("Invalid length passed.");
  Resize(vector_length);
}

Parameter ParameterVector::GetItem(int32_t i) const {
  // With length 3, -1 gives "vector" and 3 gives "Invalid index passed."; an empty vector gives
  // the latter even for -1.
  if (length > i && length > 0) {
    if (i < 0) throw std::out_of_range("vector");
    return Parameter(entries.at(static_cast<std::size_t>(i))->name);
  }
  throw std::out_of_range("Invalid index passed.");
}

std::vector<Parameter> ParameterVector::Params() const {
  std::vector<Parameter> copies;
  copies.reserve(entries.size());
  for (const auto& entry : entries) copies.push_back(*entry);
  return copies;
}

int64_t ParameterVector::Index(const Parameter& value) const {
  const std::string& s = value.name;
  const RunTimeError invalid("Invalid Parameter passed to the function.");
  const std::size_t open = s.find('[');
  if (open == std::string::npos) throw invalid;
  if (s.compare(0, open, name) != 0 || open != name.size()) throw invalid;
  const std::size_t close = s.find(']', open + 1);
  if (close == std::string::npos) throw invalid;
  // For a vector named theta, "theta[2]" has open 5 and close 7, leaving "2".
  const std::string digits = s.substr(open + 1, close - open - 1);
  // The usual text-to-int reading: leading blanks and a sign allowed, stops at the first non-digit.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(digits.c_str(), &end, 10);
  // Covers no digits at all, as in "theta[]", and values beyond long or int.
  if (end == digits.c_str() || errno == ERANGE || number < INT_MIN || number > INT_MAX) throw invalid;
  if (number < 0 || number >= length) throw invalid;
  return number;
}

void ParameterVector::Resize(int64_t n) {
  if (n < 0) throw std::out_of_range("vector");
  // Every entry is an object of its own (about 80 bytes); past this length a
  // typo would exhaust the machine's memory before any error could be raised.
  if (n > kMaxParameterVectorLength) throw std::invalid_argument("Invalid length passed.");
  if (n < length) {
    // Drops only this vector's references; an entry shared elsewhere lives on.
    entries.resize(static_cast<std::size_t>(n));
  } else {
    try {
      entries.reserve(static_cast<std::size_t>(n));
      for (int64_t i = length; i < n; ++i) entries.push_back(std::make_shared<Parameter>(EntryName(i)));
    } catch (...) {
      // Out of memory part way: keep the vector as it was.
      entries.resize(static_cast<std::size_t>(length));
      throw;
    }
  }
  // Set last, so a throw above leaves it matching the entries that remain.
  length = n;
}

std::string ParameterVector::ToString() const {
  std::string text = name + ", [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ", ";
    text += entries[i]->name;
  }
  return text + "]";
}

std::string ParameterVector::Repr() const {
  return "ParameterVector(name = " + name + ", length = " + std::to_string(length) + ")";
}
