// The per-thread data that the module and the C++ runtime make on a thread's
// first use of them, and the start of the module's own threads.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include "circuit/call_stack.h"
#include "circuit/fork_handlers.h"

// Makes that data for the calling thread, once; later calls cost one flag
// test. Called where a thread first runs the module's code: at import, at
// the start of every thread the module starts, and where Python threads call
// in.
void ReserveThreadData();

class KeptRoom;

// What the start of one of the module's threads throws where no thread can
// be had (a limit on the threads or processes reached, or a policy that
// refuses new threads, as a sandbox's filter does): std::system_error
// with pthread_create's error and a message that begins "thread constructor
// failed", as std::thread's does, which Python sees as RuntimeError ("thread
// constructor failed: Resource temporarily unavailable", or "...: Operation
// not permitted" under such a policy). Where the thread's
// stack finds no room, the start throws std::bad_alloc instead, as memory
// that runs out anywhere does.
class ThreadNotStarted : public std::system_error {
 public:
  explicit ThreadNotStarted(int error)
      : std::system_error(error, std::generic_category(), "thread constructor failed") {}
};

// Creates a thread of the module's that runs routine(argument): every thread
// the module starts is created here (StartThread and its kin below, which
// are what new code uses; RunWithStack and RunOnThreadOfItsOwn). Its stack
// is stack_size bytes, from the C library, or `stack` where one is given
// (stack_size bytes that the caller maps and unmaps). It is created with the
// lock held that a fork's prepare hook takes (fork_handlers.h), as the
// local-time lock is: the C library, reusing a cached stack for the new
// thread, frees the dynamic thread-local blocks of that stack's last thread
// outside any lock the fork waits for, and a child forked part way through
// would free them once more when it next reuses that stack. Returns
// pthread_create's error number (ENOMEM where the attributes cannot be made).
int CreateModuleThread(pthread_t& handle, std::size_t stack_size, void* (*routine)(void*), void* argument,
                       void* stack = nullptr);

// The hand-over between a thread that starts another and the new thread (see
// StartThread).
class ThreadStart {
 public:
  // Under an address-space limit, maps room for the new thread's data, and
  // throws std::bad_alloc where there is none.
  explicit ThreadStart(void (*prepare)());
  ~ThreadStart();
  ThreadStart(const ThreadStart&) = delete;
  ThreadStart& operator=(const ThreadStart&) = delete;

  // On the new thread: waits until it may go, then makes its data
  // (ReserveThreadData, then prepare) and says so.
  void Prepare();
  // On the starting thread, once the thread exists: gives the room back and,
  // under a limit, waits until the new thread has made its data.
  void Release();

 private:
  void (*const prepare_)();
  std::unique_ptr<KeptRoom> room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool go_ = false;
  bool ready_ = false;
};

// A thread the module started (StartThread), with a stack of a known size:
// joinable until it is joined or detached, as a std::thread is, and, as
// one, it ends the process when it is destroyed joinable. In a child forked
// after it started, the handle names no thread (the thread stayed with the
// parent): it is Lost, and joining, detaching or dropping it only forgets it.
class ModuleThread {
 public:
  ModuleThread() = default;
  explicit ModuleThread(pthread_t handle) : handle_(handle), joinable_(true), generation_(ForkGeneration()) {}
  ModuleThread(ModuleThread&& other) noexcept
      : handle_(other.handle_), joinable_(other.joinable_), generation_(other.generation_) {
    other.joinable_ = false;
  }
  ModuleThread& operator=(ModuleThread&& other) noexcept;
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;
  ~ModuleThread();

  bool joinable() const { return joinable_; }
  void join();
  void detach();
  // Whether this is the thread that calls it.
  bool IsCallingThread() const;
  // Whether the thread was started before a fork that made this process.
  bool Lost() const { return generation_ != ForkGeneration(); }

 private:
  pthread_t handle_{};
  bool joinable_ = false;
  uint64_t generation_ = 0;
};

namespace thread_detail {

// What a new thread runs, taken over by it.
struct Task {
  virtual ~Task() = default;
  virtual void Run() = 0;
  std::size_t stack_bytes = kModuleThreadStackBytes;  // of stack for its work
  // Whether the thread may start with kModuleThreadStackBytes where a larger
  // stack_bytes finds no room.
  bool smaller_stack_allowed = true;
};

template <typename Body>
struct TaskOf : Task {
  explicit TaskOf(Body&& b) : body(std::move(b)) {}
  void Run() override { body(); }
  Body body;
};

// Starts a thread of task->stack_bytes of stack for its work that runs the
// task and then destroys it. Where a stack larger than
// kModuleThreadStackBytes finds no room, the thread gets that size instead,
// if the task allows it. std::bad_alloc where there is no room for it,
// ThreadNotStarted where there is no thread (the task is then destroyed
// here).
ModuleThread Launch(std::unique_ptr<Task> task);

template <typename F, typename... Args>
ModuleThread Start(std::size_t stack_bytes, bool smaller_stack_allowed, void (*prepare)(), F&& f, Args&&... args) {
  auto start = std::make_shared<ThreadStart>(prepare);
  auto body = [start, f = std::decay_t<F>(std::forward<F>(f)),
               values = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
    start->Prepare();
    std::apply([&](auto&... v) { std::invoke(std::move(f), std::move(v)...); }, values);
  };
  auto task = std::make_unique<TaskOf<decltype(body)>>(std::move(body));
  task->stack_bytes = stack_bytes;
  task->smaller_stack_allowed = smaller_stack_allowed;
  ModuleThread thread = Launch(std::move(task));
  start->Release();
  return thread;
}

}  // namespace thread_detail

// Starts a thread that runs f(args...) once it has made its per-thread data
// (ReserveThreadData, and prepare where given); f and args are copied (or
// moved) into the thread, as std::thread does. Its stack holds stack_bytes
// for its work (where a larger stack than kModuleThreadStackBytes finds no
// room, that size), whatever the limits the process was started under give
// other threads (`ulimit -s unlimited` gives them 2 MB), so a load on it
// never needs a thread of its own. A thread that cannot be started for want
// of room (its stack under an address-space limit) is std::bad_alloc, which
// Python sees as MemoryError, and for want of threads ThreadNotStarted.
// Under a limit the new thread makes its data in room kept for it while
// this one waits: the C library ends the process when it cannot make a
// thread's thread-local blocks, the OpenMP runtime when it cannot register
// a thread, and the starting thread would otherwise go on allocating
// meanwhile.
template <typename F, typename... Args>
ModuleThread StartThreadWithStack(std::size_t stack_bytes, void (*prepare)(), F&& f, Args&&... args) {
  return thread_detail::Start(stack_bytes, true, prepare, std::forward<F>(f), std::forward<Args>(args)...);
}

// The same, for work that must have all of stack_bytes: where they find no
// room, no thread starts (std::bad_alloc), whatever their size.
template <typename F, typename... Args>
ModuleThread StartThreadWithExactStack(std::size_t stack_bytes, void (*prepare)(), F&& f, Args&&... args) {
  return thread_detail::Start(stack_bytes, false, prepare, std::forward<F>(f), std::forward<Args>(args)...);
}

// The same with kModuleThreadStackBytes of stack. A thread of a new kind
// (a worker of the module's own) starts here, as every thread of the module
// does, so that a fork never meets its start half done (CreateModuleThread):
// never with std::thread or pthread_create.
template <typename F, typename... Args>
ModuleThread StartThread(void (*prepare)(), F&& f, Args&&... args) {
  return StartThreadWithStack(kModuleThreadStackBytes, prepare, std::forward<F>(f), std::forward<Args>(args)...);
}
