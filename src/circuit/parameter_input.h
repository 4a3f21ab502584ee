// One parsed entry of the "inputs" of an OpenQASM 3 program or a run: the
// input's name and its values written as text.
#pragma once
#include <string>
#include <vector>

struct ParameterInput {
  std::string param;
  std::vector<std::string> values;
};
