#include "circuit/thread_data.h"

#include <sys/mman.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "circuit/address_space.h"
#include "circuit/call_stack.h"
#include "circuit/fork_handlers.h"
#include "circuit/give_back.h"

namespace {

// The module is a shared object loaded after its process started, and so is
// the C++ runtime it brings: the C library makes their thread-local blocks
// for a thread only when it first touches them, and ends the process ("cannot
// allocate memory for thread-local data") when that allocation fails. The
// runtime's exception data is touched by a thread's first throw, which is
// often the very bad_alloc of a thread that has just run out of memory; so
// each thread makes both here, while memory is still to be had. Reading this
// flag makes the module's own block.
thread_local bool reserved = false;

// Room for a new thread's data: its thread-local blocks and exception data,
// the OpenMP runtime's data for a thread that registers with it (a few tens
// of kB), each allocation a page or more where the thread cannot have an
// arena of its own.
constexpr size_t kThreadDataRoom = size_t(1) << 20;

// Held by the thread that creates one of the module's threads, and by the
// thread that forks, from its prepare hook to the fork's end.
struct ThreadCreation {
  std::mutex mutex;
};

void HoldThreadCreation();
void ReleaseThreadCreation();

ThreadCreation& TheThreadCreation() {
  return MadeWithForkHandler<ThreadCreation>({HoldThreadCreation, ReleaseThreadCreation, ReleaseThreadCreation});
}
const MadeAtImport thread_creation_made_at_import([] { TheThreadCreation(); });

void HoldThreadCreation() { TheThreadCreation().mutex.lock(); }
void ReleaseThreadCreation() { TheThreadCreation().mutex.unlock(); }

}  // namespace

int CreateModuleThread(pthread_t& handle, std::size_t stack_size, void* (*routine)(void*), void* argument,
                       void* stack) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return ENOMEM;
  int error = stack != nullptr ? pthread_attr_setstack(&attributes, stack, stack_size)
                               : pthread_attr_setstacksize(&attributes, stack_size);
  if (error == 0) {
    std::lock_guard<std::mutex> creating(TheThreadCreation().mutex);
    error = pthread_create(&handle, &attributes, routine, argument);
  }
  pthread_attr_destroy(&attributes);
  return error;
}

void ReserveThreadData() {
  if (reserved) return;
  try {
    throw std::exception();
  } catch (const std::exception&) {
  }
  reserved = true;
}

ThreadStart::ThreadStart(void (*prepare)())
    : prepare_(prepare), room_(std::make_unique<KeptRoom>(kThreadDataRoom)), go_(!AddressSpaceLimited()) {
  if (!go_) ShareHeapsUnderLimit();
}

ThreadStart::~ThreadStart() = default;

void ThreadStart::Prepare() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return go_; });
  }
  ReserveThreadData();
  if (prepare_) prepare_();
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = true;
  changed_.notify_all();
}

void ThreadStart::Release() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (go_) return;  // no limit: nothing kept, nothing to wait for
  room_->GiveBack();
  go_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return ready_; });
}

ModuleThread& ModuleThread::operator=(ModuleThread&& other) noexcept {
  if (this != &other) {
    if (joinable_ && !Lost()) std::terminate();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    generation_ = other.generation_;
    other.joinable_ = false;
  }
  return *this;
}

ModuleThread::~ModuleThread() {
  if (joinable_ && !Lost()) std::terminate();
}

void ModuleThread::join() {
  if (!joinable_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  if (Lost()) {
    // No thread of this process to wait for (pthread_join would wait for ever).
    joinable_ = false;
    return;
  }
  if (IsCallingThread()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  const int error = pthread_join(handle_, nullptr);
  if (error != 0) throw std::system_error(error, std::generic_category());
  joinable_ = false;
}

void ModuleThread::detach() {
  if (!joinable_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  if (Lost()) {
    joinable_ = false;
    return;
  }
  const int error = pthread_detach(handle_);
  if (error != 0) throw std::system_error(error, std::generic_category());
  joinable_ = false;
}

bool ModuleThread::IsCallingThread() const {
  return joinable_ && !Lost() && pthread_equal(handle_, pthread_self()) != 0;
}

namespace thread_detail {

namespace {

void* RunTask(void* argument) {
  {
    std::unique_ptr<Task> task(static_cast<Task*>(argument));
    // Where the system does not say how large the stack is, it is the one
    // asked for below.
    AssumeStackOfKnownSize(task->stack_bytes);
    // As for a std::thread, an exception that leaves the task ends the process.
    [&]() noexcept { task->Run(); }();
  }
  // What the thread's work freed, and what it was handed to free, goes back.
  GiveBackAsThreadEnds();
  return nullptr;
}

// The stack of a thread with `bytes` for the work on top of what the C
// library keeps at the stack's top.
std::size_t StackSize(std::size_t bytes) {
  const std::size_t page = 4096;
  return (bytes + ThreadStackOverhead() + page - 1) / page * page;
}

// A thread with `bytes` of stack for the work; its error number.
int CreateWithStack(std::size_t bytes, Task* task, pthread_t& handle) {
  return CreateModuleThread(handle, StackSize(bytes), RunTask, task);
}

// Why a thread with `bytes` of stack for the work could not be created.
// The C library reports a stack that it cannot map as EAGAIN, as it does a
// limit on threads: where a stack as large maps now, memory was not what
// was missing. A policy that refuses new threads (a sandbox's filter of
// system calls answers EPERM) leaves none to be had, whatever the memory.
[[noreturn]] void ThrowNotCreated(int error, std::size_t bytes) {
  if (error == EPERM) throw ThreadNotStarted(error);
  if (error == EAGAIN) {
    const std::size_t size = StackSize(bytes);
    void* room = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (room != MAP_FAILED) {
      munmap(room, size);
      throw ThreadNotStarted(error);
    }
  }
  if (error == EAGAIN || error == ENOMEM) throw std::bad_alloc();
  throw std::system_error(error, std::generic_category(), "pthread_create");
}

}  // namespace

ModuleThread Launch(std::unique_ptr<Task> task) {
  pthread_t handle;
  int error = CreateWithStack(task->stack_bytes, task.get(), handle);
  // A stack larger than the module's usual one is room the work may use,
  // not room it needs: without it the thread starts as the module's others.
  if ((error == EAGAIN || error == ENOMEM) && task->smaller_stack_allowed &&
      task->stack_bytes > kModuleThreadStackBytes) {
    task->stack_bytes = kModuleThreadStackBytes;
    error = CreateWithStack(task->stack_bytes, task.get(), handle);
  }
  if (error != 0) ThrowNotCreated(error, task->stack_bytes);
  task.release();  // the thread's now
  return ModuleThread(handle);
}

}  // namespace thread_detail
