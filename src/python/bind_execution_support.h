// Helpers shared by the execution bindings.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>

#include "execution/run_options.h"

namespace HalcyonForge {
class Result;
}

namespace hfl_python {

namespace py = pybind11;

// Raises the pending KeyboardInterrupt (or other signal error) of the
// interpreter; called between the slices of a wait that runs without the
// interpreter lock.
void CheckInterrupt();

// Issues the RuntimeWarning of a run whose truncation discarded weight, once
// per result, on the caller's thread.
void WarnIfTruncated(const std::shared_ptr<HalcyonForge::Result>& result);

// Turns the positional values after the circuit and the keyword arguments of
// BackendV2.run into run options, refusing bad values with their messages
// (the table of run_option_table.cpp).
RunOptions ParseRunOptions(const py::args& args, const py::kwargs& kwargs);

}  // namespace hfl_python
