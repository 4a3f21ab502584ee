/*
 * Formats doubles through one shared helper, FormatDouble, the two functions differing only in the
 * std::chars_format passed.
 */
#include "text/number_text.h"

#include "circuit/text_helpers.h"

std::string ScientificNumberText(double value, int precision) {
  return FormatDouble(value, std::chars_format::scientific, precision);
}

std::string FixedNumberText(double value, int precision) {
  return FormatDouble(value, std::chars_format::fixed, precision);
}
