// One parsed entry of the "inputs" of an OpenQASM 3 program or a run: the
// input's name and its values written as text.
#pragma once
#include <string>
#include <vector>

struct ParameterInput {
  std::string param;
  std::vector<std::string> values;
  // How the values were nested when they were given as lists within a list:
  // "[" and "]" around each list and "." for each value ("[[..][..]]" for
  // [[1, 2], [3, 4]]); empty for one value or a flat list of them.
  std::string nesting;
};
