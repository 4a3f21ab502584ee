#include <pybind11/pybind11.h>

#include "circuit/output_sink.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

// Writes text and then end to sys.stdout, as print does; nothing when there is
// no sys.stdout (late in finalisation). Called with the lock held. The
// references are held by hand: a stream's write may let the lock go, and a
// thread that CPython ends there must unwind no Python reference (see
// WithInterpreterLock).
void WriteToStdout(const std::string& text, const char* end) {
  PyObject* file = PySys_GetObject("stdout");  // borrowed
  if (file == nullptr || file == Py_None) return;
  Py_INCREF(file);
  PyObject* line = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  int status = line == nullptr ? -1 : PyFile_WriteObject(line, file, Py_PRINT_RAW);
  Py_XDECREF(line);
  if (status == 0 && *end != '\0') status = PyFile_WriteString(end, file);
  Py_DECREF(file);
  if (status != 0) throw py::error_already_set();
}

}  // namespace

void InstallPythonOutputSink() {
  SetOutputSink([](const std::string& text) {
    WithInterpreterLock([&] { WriteToStdout(text, "\n"); });
  });
  // Progress lines carry their own line ends and overwrite each other.
  SetTextSink([](const std::string& text) {
    WithInterpreterLock([&] { WriteToStdout(text, ""); });
  });
}

}  // namespace hfl_python
