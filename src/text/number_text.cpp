#include "text/number_text.h"

#include <charconv>
#include <cmath>

namespace {

std::string Format(double value, std::chars_format format, int precision) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // fixed notation of the largest double needs 309 digits
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string ScientificNumberText(double value, int precision) {
  return Format(value, std::chars_format::scientific, precision);
}

std::string FixedNumberText(double value, int precision) { return Format(value, std::chars_format::fixed, precision); }
