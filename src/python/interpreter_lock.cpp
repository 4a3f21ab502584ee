#include "python/interpreter_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace hfl_python {

namespace {

std::atomic<std::thread::id> main_thread_id{};

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

void RecordMainThread() { main_thread_id.store(std::this_thread::get_id()); }

void ParkIfFinalizing() {
  if (!InterpreterFinalizing() || std::this_thread::get_id() == main_thread_id.load()) return;
  // The process is about to exit; this thread must never run Python again.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void RestoreThread(PyThreadState* state) {
  ParkIfFinalizing();
  PyEval_RestoreThread(state);
}

}  // namespace hfl_python
