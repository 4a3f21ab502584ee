#include "python/interpreter_lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "circuit/caller_walk.h"
#include "circuit/fork_handlers.h"
#include "circuit/thread_data.h"

namespace hfl_python {

namespace {

std::atomic<std::thread::id> main_thread_id{};

// The exit: begun once by the exit hook, on the thread that goes on to
// finalise. Never destroyed: parked threads and late sections read it while
// the process's static objects go.
struct ExitState {
  std::atomic<bool> begun{false};
  std::atomic<std::thread::id> exiting_thread{};
  std::mutex mutex;
  std::condition_variable changed;
  int threads_in_sections = 0;  // under mutex
};

// Depth of WithoutInterpreterLock on this thread (a poll callback's Python
// code may run another inside one).
thread_local int section_depth = 0;

ExitState& Exit();

// Around a fork (fork_handlers.h). The child's sections are its forking
// thread's alone: the others' threads stayed with the parent, and its exit
// must not wait for them.
void HoldExitState() { Exit().mutex.lock(); }
void ReleaseExitState() { Exit().mutex.unlock(); }
void ReleaseExitStateInChild() {
  Exit().threads_in_sections = section_depth > 0 ? 1 : 0;
  Exit().mutex.unlock();
}

ExitState& Exit() {
  return MadeWithForkHandler<ExitState>({HoldExitState, ReleaseExitState, ReleaseExitStateInChild});
}
const MadeAtImport exit_state_made_at_import([] { Exit(); });

bool ExitBegunOnAnotherThread() {
  ExitState& exit = Exit();
  return exit.begun.load() && exit.exiting_thread.load() != std::this_thread::get_id();
}

bool IsFinalisingThread() {
  ExitState& exit = Exit();
  const std::thread::id self = std::this_thread::get_id();
  return exit.begun.load() ? exit.exiting_thread.load() == self : main_thread_id.load() == self;
}

// Whether a thread that would take the lock now must park instead.
bool ParkingDue() {
  if (ExitBegunOnAnotherThread()) return true;
  return InterpreterFinalizing() && !IsFinalisingThread();
}

void CountOut() {
  ExitState& exit = Exit();
  std::lock_guard<std::mutex> lock(exit.mutex);
  --exit.threads_in_sections;
  exit.changed.notify_all();
}

}  // namespace

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void RecordMainThread() { main_thread_id.store(std::this_thread::get_id()); }

namespace {

// Whether the calling thread holds the interpreter lock (the thread state
// that holds it is this thread's own).
bool HoldsInterpreterLock() {
#if PY_VERSION_HEX >= 0x030D0000
  PyThreadState* const holder = PyThreadState_GetUnchecked();
#else
  PyThreadState* const holder = _PyThreadState_UncheckedGet();
#endif
  return holder != nullptr && holder == PyGILState_GetThisThreadState();
}

}  // namespace

void ParkForGood() {
  // A parked thread no longer holds up the exit.
  if (section_depth > 0) {
    section_depth = 0;
    CountOut();
  }
  // Nor does it keep the interpreter lock: the exit may begin just as a
  // thread that holds it looks for Ctrl-C or prints (a writer's last look
  // before its new file takes the old one's name, a drawing), and the
  // exiting thread, which let the lock go while it waited for the others'
  // work, waits to take it back.
  if (HoldsInterpreterLock()) PyEval_SaveThread();
  // The process is about to exit; its end takes this thread with it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void ParkIfFinalizing() {
  if (ParkingDue()) ParkForGood();
}

void RestoreThread(PyThreadState* state) {
  ParkIfFinalizing();
  // Finalisation may have begun since the check: see WithInterpreterLock.
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    if (HandlingForcedUnwind()) ParkForGood();
    throw;
  }
}

namespace {

// The peak resident size, in MB, from which the main thread's next check
// finds Ctrl-C (0: never); see HalcyonForgeInterruptAtPeak.
std::atomic<long> interrupt_at_peak_mb{0};

// The peak resident size of this process image, in MB (VmHWM; the peak
// that getrusage gives a child includes its parent's, inherited at the
// fork).
long PeakResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word != "VmHWM:") continue;
    long kb = 0;
    status >> kb;
    return kb >> 10;
  }
  return 0;
}

void InterruptIfArmed() {
  const long mark = interrupt_at_peak_mb.load(std::memory_order_relaxed);
  if (mark == 0 || std::this_thread::get_id() != main_thread_id.load() || PeakResidentMB() < mark) return;
  interrupt_at_peak_mb.store(0);
  PyErr_SetInterruptEx(SIGINT);
}

}  // namespace

void CheckInterrupt() {
  ThrowIfExiting();
  WithInterpreterLock([] {
    InterruptIfArmed();
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
  });
}

void CheckInterruptStill() {
  ThrowIfExiting();
  WithInterpreterLock([] {
    InterruptIfArmed();
    if (PyOS_InterruptOccurred() == 0) return;
    // Taking the interrupt cleared it: it is handed back, for its handler to
    // run at the next CheckInterrupt.
    PyErr_SetInterruptEx(SIGINT);
    throw InterruptionDue();
  });
}

namespace {

void TakeWithoutInterpreterLock(ReleasingMutex& mutex) {
  auto wait = [&mutex] {
    while (!mutex.TakeWithin(std::chrono::milliseconds(50))) CheckInterrupt();
  };
  if (!PyGILState_Check()) {
    wait();
    return;
  }
  PyThreadState* state = PyEval_SaveThread();
  EnterUnlockedSection();
  try {
    wait();
  } catch (...) {
    // See WithoutInterpreterLock.
    if (HandlingForcedUnwind()) ParkForGood();
    LeaveUnlockedSection();
    RestoreThread(state);
    throw;
  }
  LeaveUnlockedSection();
  // A thread that parks keeps nothing that the exiting thread may still
  // wait for.
  if (ParkingDue()) {
    mutex.unlock();
    ParkForGood();
  }
  RestoreThread(state);
}

}  // namespace

void WaitForMutex(ReleasingMutex& mutex) {
  // A thread that Python never ran on (a job's worker, a shot thread) has
  // neither a lock to let go nor Ctrl-C to look for.
  if (PyGILState_GetThisThreadState() == nullptr) {
    mutex.TakeWhenFree();
    return;
  }
  for (;;) {
    TakeWithoutInterpreterLock(mutex);
    // A Ctrl-C that came as the holder let go (or while the lock was taken
    // back) ends the wait as one that came before: the mutex goes back, and
    // the caller, which changes what the mutex guards only once it has it,
    // has changed nothing. This is the last look: only a Ctrl-C that comes
    // during the caller's change is raised after it, as Python raises a
    // signal when a call returns.
    try {
      CheckInterruptStill();
      return;
    } catch (const InterruptionDue&) {
      mutex.unlock();
    } catch (...) {
      mutex.unlock();
      throw;
    }
    // Raised here, its handler run with the mutex let go; a handler that
    // raises nothing lets the wait go on.
    CheckInterrupt();
  }
}

void ThrowIfExiting() {
  if (ExitBegunOnAnotherThread()) throw ExitInProgress();
}

void EnterUnlockedSection() {
  // A load or a run can be the first call of a Python thread that reaches
  // no class method's caster first (the loaders' own classes have none).
  ReserveThreadData();
  if (section_depth++ == 0) {
    ExitState& exit = Exit();
    std::lock_guard<std::mutex> lock(exit.mutex);
    ++exit.threads_in_sections;
  }
  if (ExitBegunOnAnotherThread()) ParkForGood();
}

void LeaveUnlockedSection() {
  if (section_depth > 0 && --section_depth == 0) CountOut();
}

void EndUnlockedWorkForExit(std::chrono::milliseconds bound) {
  ExitState& exit = Exit();
  exit.exiting_thread.store(std::this_thread::get_id());
  exit.begun.store(true);
  const int own = section_depth > 0 ? 1 : 0;
  std::unique_lock<std::mutex> lock(exit.mutex);
  exit.changed.wait_for(lock, bound, [&] { return exit.threads_in_sections <= own; });
}

}  // namespace hfl_python

// For tests: Ctrl-C as the module's own checks for it see it, at the first
// check on the main thread (always inside a call) once the peak resident
// size of this process image (VmHWM) has reached mark_mb MB; 0 disarms. A signal sent from
// outside can come just after the call has returned, however late it is
// sent. Called through ctypes, so that the module's Python interface is the
// users' alone.
extern "C" PYBIND11_EXPORT void HalcyonForgeInterruptAtPeak(long mark_mb) {
  hfl_python::interrupt_at_peak_mb.store(mark_mb);
}
