// Reading the "inputs" keyword argument (OpenQASM.load/loads, BackendV2.run).
#pragma once
#include <pybind11/pybind11.h>

#include "python/checked_casters.h"

#include <string>
#include <vector>

#include "circuit/parameter_input.h"

namespace hfl_python {

// Appends one ParameterInput per entry of kwargs["inputs"]; nothing when the
// key is absent. RunTimeError with the fixed format messages for a bad shape;
// entries read before a failure stay appended.
void ParseParameterInputs(const pybind11::dict& kwargs, std::vector<ParameterInput>& inputs);
// The same for the value of that key.
void ReadParameterInputs(const pybind11::handle& given, std::vector<ParameterInput>& inputs);

// Appends str() of every leaf of a nesting of lists and tuples, in order,
// and, when `nesting` is given, the lists' outline (ParameterInput::nesting).
// Nesting deeper than 100 levels (a list that holds itself) is refused.
void FlattenParameterValues(const pybind11::handle& values, std::vector<std::string>& texts, int depth = 0,
                            std::string* nesting = nullptr);

}  // namespace hfl_python
