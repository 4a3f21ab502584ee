// Work done on behalf of a Python caller: the part that runs without the
// interpreter lock, and the calls that read an object the caller holds (a
// circuit) and then work long on what they read.
//
// Python code may run in the middle of such a call: a signal handler, run by
// a look for Ctrl-C; a print through Python's sys.stdout; other Python
// threads, wherever the lock is let go. Any of them may change the object
// (clear it, give it bits and measure into them, build it again), so a walk
// that held records or registers of it across that point could read freed
// records or finish on a mix of old and new. Such a call therefore reads the
// object in one go, into a copy of its own, looking for Ctrl-C without running
// any Python code meanwhile, and its long work reads only the copy.
#pragma once
#include <exception>
#include <functional>

#include "circuit/interruption_poll.h"

// Runs work on behalf of the caller: the Python binding lets go of the
// interpreter lock around it, so other Python threads run meanwhile (and may
// change what the caller holds). The work calls no Python of its own; its
// exceptions reach the caller with the lock held again.
using UnlockedSection = std::function<void(const std::function<void()>&)>;

// Runs work inside section, or on the spot when there is none.
void RunUnlocked(const UnlockedSection& section, const std::function<void()>& work);

// Thrown by a look for Ctrl-C that runs no Python code, where Ctrl-C has come:
// it stays pending, for its handler to run once nothing of the caller's
// object is held.
class InterruptionDue : public std::exception {
 public:
  const char* what() const noexcept override { return "Ctrl-C came while the object was being read."; }
};

// The checks and the section of a call that reads what its caller holds.
struct CallerWalk {
  // Looked at while the object is read: runs no Python code, and throws
  // InterruptionDue when Ctrl-C has come (or what ends the call at once,
  // such as the interpreter's exit). Empty: none.
  InterruptionCheck still;
  // Looked at while the copy is worked on: runs what is pending (Python's
  // signal handlers), and throws to end the call. Empty: none.
  InterruptionCheck check;
  UnlockedSection unlocked;
};

// Returns read(walk.still), which reads what the work needs of the caller's
// object and must look at the check it is given as it goes. When Ctrl-C
// comes meanwhile, what was read is dropped, walk.check runs the handlers
// (a KeyboardInterrupt ends the call there), and a handler that lets the call
// go on sees it read the object again, as the handler left it.
template <typename Read>
auto ReadStill(const CallerWalk& walk, Read&& read) -> decltype(read(walk.still)) {
  for (;;) {
    try {
      return read(walk.still);
    } catch (const InterruptionDue&) {
      if (!walk.check) throw;
    }
    walk.check();
  }
}
