// Numbers written for the drawing and the QASM texts, independent of the
// process's locale (a decimal comma would break both).
#pragma once
#include <string>

// printf "%.<precision>e" in the C locale.
std::string ScientificNumberText(double value, int precision);
// printf "%.<precision>f" in the C locale.
std::string FixedNumberText(double value, int precision);
