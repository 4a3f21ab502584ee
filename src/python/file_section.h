// The section in which the writers' bindings open, write and close files.
#pragma once
#include <functional>

#include "circuit/regular_file.h"
#include "python/interpreter_lock.h"

namespace hfl_python {

// Runs a writer's file work without the interpreter lock: a slow disk, or a
// large state file, leaves other Python threads running. The work calls no
// Python; its exceptions reach the caller with the lock held again.
inline FileSection UnlockedFileSection() {
  return [](const std::function<void()>& work) { WithoutInterpreterLock(work); };
}

}  // namespace hfl_python
