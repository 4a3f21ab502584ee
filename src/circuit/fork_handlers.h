// What the module does around a fork of its process, so that a child forked
// while other threads run, load or print (Python's multiprocessing forks by
// default on Linux) finds the module usable. Only the thread that forks goes
// on in the child: a lock that another thread held at the fork stays held
// there for good, and the child's first use of it would wait for ever. A
// lock that a child needs is therefore taken before the fork by the thread
// that forks (the fork waits for its holder to let go), and let go again
// after it, in the parent and in the child alike.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>

// When a handler's prepare hook takes its locks, against the others'. A
// thread that holds a lock may go on to take one that the fork takes later,
// never one it takes earlier: otherwise the fork, holding the later one,
// would wait for the thread, which waits for it.
enum class ForkLockOrder : int {
  // Locks held while an object's locks are taken (the list of job queues,
  // whose holder looks at a queue).
  kBeforeObjects,
  // The locks of objects of which there are many (ObjectForkLocks below).
  kObjects,
  // Locks under which nothing else is taken: the module's process-wide ones
  // (the start of a thread, the give-back's wakes, the local time, ...),
  // which threads take while they hold an object's lock.
  kLast,
};

// What one owner of such locks (or of other state a child cannot keep, such
// as threads of its own) does around a fork. Each hook may be null. They run
// in the thread that forks and must not wait for anything that a thread
// holding Python's interpreter lock could keep them from: the thread that
// forks from Python holds it.
struct ForkHandler {
  void (*prepare)() = nullptr;  // in the parent, before the fork: take the locks
  void (*parent)() = nullptr;   // in the parent, after it: let them go
  void (*child)() = nullptr;    // in the child: let them go, and forget the threads the child has not got
  ForkLockOrder order = ForkLockOrder::kLast;
};

// Adds a handler for every later fork. Prepare hooks run by their order,
// and in the order the handlers were added within one; parent and child
// hooks in the reverse order, as pthread_atfork runs its own. Each owner
// adds its handler once, before it first takes the locks it covers (the
// module's are added at import or at their first use); at most
// kMaxForkHandlers in all, which is plenty for the module's own (a handler
// beyond them is refused with std::length_error).
constexpr int kMaxForkHandlers = 16;
void AddForkHandler(const ForkHandler& handler);

// The never-destroyed T of a lock owner, made on first use (at import: see
// MadeAtImport), with the handler that covers its locks added as it is made
// (before anyone can take them).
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

// A function's static is made by the function's first call, under a guard
// that the C++ runtime holds meanwhile. A fork while another thread makes it
// leaves that guard held for good in the child, whose first call then waits
// for ever. So every such static of the module (the lock owners above, the
// word lists the readers of program text look words up in, the settings
// every run reads) is made at import instead, before any thread of the module
// runs: the file that owns it declares, at namespace scope, a MadeAtImport
// whose `make` calls the function, and InstallForkHandlers calls each
// `make` (after the load of the module has made every namespace-scope
// object, so a `make` may use any of them).
class MadeAtImport {
 public:
  explicit MadeAtImport(void (*make)());
  MadeAtImport(const MadeAtImport&) = delete;
  MadeAtImport& operator=(const MadeAtImport&) = delete;

 private:
  friend void InstallForkHandlers();
  void (*const make_)();
  const MadeAtImport* const next_;  // the one the load of the module made before this one
};

// Makes what each MadeAtImport names, then has the C library run the
// handlers at every fork (pthread_atfork), once for the process; later calls
// do nothing. The module calls it at import, and so does the start of the
// engine's pool of workers (engine/worker_pool.h) in every program.
void InstallForkHandlers();

// How many forks lie between the process that installed the handlers and
// this one: 0 there, one more in each child (counted before the child hooks
// run). A thread started in a process of an earlier count stayed with it.
uint64_t ForkGeneration();

// The kinds of object, of which there may be many, whose locks the
// module's threads take (a job's worker, its shot threads, a provider's
// usage-report sender): a backend's job queue, a job, a result, a
// provider's usage-report queue. A child may reach them through objects it
// got from its parent (a provider, a backend, a job), so a fork takes them
// as it takes the process-wide ones, kind by kind in this order. A thread
// that holds the lock of an object of one kind takes only locks of later
// kinds (and ForkLockOrder::kLast ones), and makes or destroys only
// objects of later kinds: the fork holds each kind's list of objects from
// the moment it takes that kind's locks. Under a ForkLockOrder::kLast lock
// no such object is made or destroyed.
enum class ObjectLockKind : int { kJobQueue, kJob, kResult, kUsageReports };
inline constexpr int kObjectLockKinds = 4;

// Puts an object's locks on its kind's list for as long as it lives: each
// fork takes them before it forks and lets them go after it. A lock whose
// holder may wait for Python's interpreter lock (which the thread that
// forks holds) cannot be waited for: it is given instead, with the
// object's condition variables (whose waiters stayed with the parent, and
// would keep the child from ever destroying them), to the child made
// afresh. Declared after the members it names, so that it is made after
// them and goes before them.
class ObjectForkLocks {
 public:
  ObjectForkLocks(ObjectLockKind kind, std::initializer_list<std::mutex*> held,
                  std::initializer_list<std::condition_variable*> conditions = {},
                  std::initializer_list<std::mutex*> made_afresh = {});
  ~ObjectForkLocks();
  ObjectForkLocks(const ObjectForkLocks&) = delete;
  ObjectForkLocks& operator=(const ObjectForkLocks&) = delete;

  // Around a fork, for the fork's own hooks.
  void Hold();
  void Release();
  void ReleaseInChild();
  ObjectForkLocks* Next() const { return next_; }

 private:
  static constexpr std::size_t kMost = 2;
  const int kind_;
  std::mutex* held_[kMost] = {};
  std::condition_variable* conditions_[kMost] = {};
  std::mutex* made_afresh_[kMost] = {};
  ObjectForkLocks* previous_ = nullptr;
  ObjectForkLocks* next_ = nullptr;
};
