// The stack of the calling thread: how much of it is left below the current
// frame, and work that needs a stack of a known size run where it has one.
// The loaders recurse once per level of nesting a program writes, and a
// Python thread may have been given as little as 32 kB
// (threading.stack_size), which a deep program would run off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "circuit/interruption_poll.h"

// Frames of a build with AddressSanitizer carry red zones, and those of an
// unoptimised build keep every local apart: the same recursion takes
// several times the stack it takes in a release build. A build with
// ThreadSanitizer (-O1, a call into its runtime at every access) took up to
// 1.46 times a release build's stack per level of the deepest loads (GCC 12;
// Clang 14 no more than a release build), about what an unoptimised build
// takes (1.58): it takes that build's scale, NDEBUG set or not.
#if defined(__SANITIZE_ADDRESS__)
#define HFL_STACK_SCALE 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HFL_STACK_SCALE 4
#endif
#endif
#ifndef HFL_STACK_SCALE
#if defined(__SANITIZE_THREAD__)
#define HFL_STACK_SCALE 2
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HFL_STACK_SCALE 2
#endif
#endif
#endif
#ifndef HFL_STACK_SCALE
#ifdef NDEBUG
#define HFL_STACK_SCALE 1
#else
#define HFL_STACK_SCALE 2
#endif
#endif
constexpr std::size_t kStackScale = HFL_STACK_SCALE;

// The stack of the deepest work that asks for one (a load: see
// kLoadStackBytes), which the module's own threads are given besides the
// frames of that work's callers: the job, shot and run threads never hand
// such work over to yet another thread.
constexpr std::size_t kDeepWorkStackBytes = (std::size_t{4} << 20) * kStackScale;
constexpr std::size_t kModuleThreadStackBytes = kDeepWorkStackBytes + (std::size_t{512} << 10) * kStackScale;
// What the deepest nesting that the loaders' bounds allow can take, with
// room to spare: 200 nested subroutine calls, each 1000 blocks deep around
// an expression of 256 levels, took 270 MB in a release build. A thread
// given more stack than this could not use it (a main thread under `ulimit
// -s unlimited` has terabytes).
constexpr std::size_t kDeepestLoadStackBytes = (std::size_t{512} << 20) * kStackScale;

namespace call_stack_detail {
// The lowest address the calling thread's frames may reach, above its guard
// page: 0 before it is measured, 1 where the system does not say.
extern thread_local std::uintptr_t stack_floor;
std::uintptr_t FindStackFloor();
}  // namespace call_stack_detail

// Bytes of the calling thread's stack left below the caller's frame; 0 where
// the system does not say how large the thread's stack is, so that work that
// needs a stack goes where it has one of a known size.
inline std::size_t StackLeft() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t floor = call_stack_detail::stack_floor;
  if (floor == 0) floor = call_stack_detail::FindStackFloor();
  if (floor == 1) return 0;
  return here > floor ? here - floor : 0;
}

// Measures the calling thread's stack afresh when its limit has changed
// since the last measure (one system call otherwise): the main thread's
// stack grows up to RLIMIT_STACK, which a program may lower or raise while
// it runs. RunWithStack calls it first.
void MeasureStack();

// The stack for work handed to a thread of its own that is to nest as deeply
// as it could on the calling thread: what that thread has left below the
// caller's frame (measured afresh, MeasureStack), with a little more for the
// frames the new thread has above its work, at least `least` and at most
// kDeepestLoadStackBytes.
std::size_t StackToLend(std::size_t least);

namespace call_stack_detail {
void LimitFloor(std::uintptr_t floor);
}  // namespace call_stack_detail

// Holds the calling thread's work, for the rest of the thread's life, to
// `bytes` of stack below the caller's frame, as StackLeft counts it (a
// thread with less keeps what it has): work that is to nest exactly as deeply
// as the same work did on another thread, where StackLeft gave `bytes` in the
// same frame.
inline void LimitStackLeft(std::size_t bytes) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here > bytes) call_stack_detail::LimitFloor(here - bytes);
}

// On a thread that was started with `bytes` of stack for its work: StackLeft
// counts `bytes` below the caller's frame, also where the system does not say
// how large the stack is, and where the C library handed the thread a cached
// stack of up to four times the size asked for (how deep the work may nest
// never depends on which threads ran before).
void AssumeStackOfKnownSize(std::size_t bytes);

// For tests: whether the system is taken to say nothing of any thread's
// stack size (as where /proc is not mounted, for the main thread).
void SimulateUnknownStackSize(bool unknown);

// Whether the calling thread's stack is sure to be there as deep as
// StackLeft counts: a thread's is mapped whole when it starts. The main
// thread's grows as it is used, up to its limit (RLIMIT_STACK, which
// StackLeft counts), and under an address-space limit it may find no room to
// grow long before: going deeper then ends the process with SIGSEGV. So
// there it counts only while the limit leaves room for the rest of the
// stack and kMainStackRoomMargin besides (a `ulimit -v` of gigabytes does;
// a few MB beyond what is mapped does not).
constexpr std::size_t kMainStackRoomMargin = std::size_t{64} << 20;
bool StackMappedWhole();

// Bytes of a new thread's stack that its work cannot use: the C library keeps
// the static thread-local blocks of every library loaded (hundreds of kB
// for a sanitizer's runtime) at the top of each thread's stack. Measured once,
// on a thread of a known stack.
std::size_t ThreadStackOverhead();

// Runs work on the calling thread when `bytes` of its stack are left (and
// sure to be there: StackMappedWhole), and otherwise on a thread of its own
// with a stack of `bytes` while the calling thread waits. There `*check`,
// when given, is replaced by one that ends the work once the original,
// called on the calling thread every 50 ms while it waits, has thrown; what
// it threw is then what this throws. Whatever else work throws is thrown
// here as itself, and what work prints goes where the calling thread's
// prints go (into its HeldOutput too, and what a sink throws into its
// SinkFailureWatch). Where no thread can be started (no room under an
// address-space limit, no threads left), work runs on the calling thread
// all the same, where its stack is mapped whole: its own checks of
// StackLeft must then refuse what does not fit. On a stack that is not (the
// main thread's under an address-space limit) this throws std::bad_alloc
// instead, without running work. `prepare`, when given, makes what the new
// thread needs beyond its thread-local data before the work starts (as
// StartThread's does: PrepareRunThread where the work may run an engine).
void RunWithStack(std::size_t bytes, const std::function<void()>& work, InterruptionCheck* check = nullptr,
                  void (*prepare)() = nullptr);

// RunWithStack's work on a thread of its own, whatever stack the calling
// thread has left: work that takes much memory, so that the blocks it frees
// go back to the heap when its thread ends, instead of staying in the small
// block cache the C library keeps for each thread (an out-of-memory failure
// is thrown here as a new std::bad_alloc, once the thread has ended, which
// wakes the give-back: GiveBackAsThreadEnds).
void RunOnThreadOfItsOwn(std::size_t bytes, const std::function<void()>& work, InterruptionCheck* check = nullptr,
                         void (*prepare)() = nullptr);

// For tests: whether RunWithStack and RunOnThreadOfItsOwn may start a thread
// (on by default).
void AllowStackThreads(bool allowed);
