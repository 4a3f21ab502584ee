// How the bindings run work without the interpreter lock, and the walks of
// what a caller holds (circuit/caller_walk.h).
#pragma once
#include <functional>

#include "circuit/caller_walk.h"
#include "python/interpreter_lock.h"

namespace hfl_python {

// Runs work without the interpreter lock: other Python threads run
// meanwhile. The work calls no Python of its own; its exceptions reach the
// caller with the lock held again.
inline UnlockedSection Unlocked() {
  return [](const std::function<void()>& work) { WithoutInterpreterLock(work); };
}

// A call that copies what its caller holds, with the lock and without running
// Python code, and works on the copy without the lock, looking for Ctrl-C.
inline CallerWalk UnlockedWalk() { return {CheckInterruptStill, CheckInterrupt, Unlocked()}; }

}  // namespace hfl_python
