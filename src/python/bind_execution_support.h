// Helpers shared by the execution bindings.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>

#include "execution/run_options.h"
#include "python/interpreter_lock.h"

namespace HalcyonForge {
class Result;
}

namespace hfl_python {

namespace py = pybind11;

// Prints what a queued run kept for the user (a program's warnings) and
// issues the RuntimeWarnings of a run (fewer shot threads than planned, the
// weight its truncation discarded), each once per result, on the caller's
// thread.
void IssueRunWarnings(const std::shared_ptr<HalcyonForge::Result>& result);

// Turns the positional values after the circuit and the keyword arguments of
// BackendV2.run into run options, refusing bad values with their messages
// (the table of run_option_table.cpp).
RunOptions ParseRunOptions(const py::args& args, const py::kwargs& kwargs);

}  // namespace hfl_python
