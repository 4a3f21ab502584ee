// Long work that Ctrl-C must be able to end (loads, the text and OpenQASM
// writers) calls a check that the Python layer hands it. The check takes
// Python's lock, so it is looked at only now and then.
#pragma once
#include <functional>

// Throws to end the work (Ctrl-C, the interpreter's exit); empty: none.
using InterruptionCheck = std::function<void()>;

// Whether 50 ms have passed on this thread since it last said so.
bool InterruptionPollDue();

// Calls check when it is set and due.
inline void PollInterruption(const InterruptionCheck& check) {
  if (check && InterruptionPollDue()) check();
}
