// The give-back (circuit/give_back.h) for Python. It runs on a thread of the
// module's own, woken where the module frees much: nothing of it runs where
// Python calls the module or lets go of one of its objects, so it needs no
// hook in pybind11's function records or deallocators (which other pybind11
// modules share), and a signal that comes after a call is never raised
// because the module was still busy after it.
#include <pybind11/pybind11.h>

#include <chrono>

#include "circuit/give_back.h"
#include "python/registration.h"

namespace hfl_python {

void GiveBackOnItsOwnThread() {
  PrepareGiveBack();
  // Ended before the interpreter goes: what finalisation frees is not
  // looked at, and the process's exit finds no thread of the module's that
  // trims meanwhile.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { StopGiveBack(); }));
}

}  // namespace hfl_python

// For tests: waits until the give-back has answered every wake that came
// before the call and made a turn of its timer (asked for at once, where it
// would come within a second), at most `seconds`; 1 where it has (or is
// off), 0 where the bound passed. It makes no look of its own: the timer's
// turn looks only where the resident size has grown as its rule says. Called through ctypes (which lets go
// of the interpreter lock meanwhile), so that the module's Python interface
// is the users' alone.
extern "C" PYBIND11_EXPORT int HalcyonForgeAwaitGiveBack(double seconds) {
  const auto bound = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  return AwaitGiveBack(bound) ? 1 : 0;
}
