// What the module does around a fork of its process, so that a child forked
// while other threads run, load or print (Python's multiprocessing forks by
// default on Linux) finds the module usable. Only the thread that forks goes
// on in the child: a lock that another thread held at the fork stays held
// there for good, and the child's first use of it would wait for ever. A
// lock that a child needs is therefore taken before the fork by the thread
// that forks (the fork waits for its holder to let go), and let go again
// after it, in the parent and in the child alike.
#pragma once
#include <cstdint>

// What one owner of such locks (or of other state a child cannot keep, such
// as threads of its own) does around a fork. Each hook may be null. They run
// in the thread that forks and must not wait for anything that a thread
// holding Python's interpreter lock could keep them from: the thread that
// forks from Python holds it.
struct ForkHandler {
  void (*prepare)() = nullptr;  // in the parent, before the fork: take the locks
  void (*parent)() = nullptr;   // in the parent, after it: let them go
  void (*child)() = nullptr;    // in the child: let them go, and forget the threads the child has not got
};

// Adds a handler for every later fork. Prepare hooks run in the order the
// handlers were added, parent and child hooks in the reverse order, as
// pthread_atfork runs its own. Each owner adds its handler once, before it
// first takes the locks it covers (the module's are added at import);
// at most kMaxForkHandlers in all, which is plenty for the module's own
// (a handler beyond them is refused with std::length_error).
constexpr int kMaxForkHandlers = 16;
void AddForkHandler(const ForkHandler& handler);

// The never-destroyed T of a lock owner, made on first use, with the handler
// that covers its locks added as it is made (before anyone can take them).
// The handler's hooks reach the object through the function that calls this.
// There is one object per type T: each owner makes it of a type of its own.
template <typename T>
T& MadeWithForkHandler(const ForkHandler& handler) {
  static T& made = *[&handler] {
    auto* object = new T;
    AddForkHandler(handler);
    return object;
  }();
  return made;
}

// Has the C library run the handlers at every fork (pthread_atfork), once
// for the process; later calls do nothing. The module calls it at import.
void InstallForkHandlers();

// How many forks lie between the process that installed the handlers and
// this one: 0 there, one more in each child (counted before the child hooks
// run). A thread started in a process of an earlier count stayed with it.
uint64_t ForkGeneration();
