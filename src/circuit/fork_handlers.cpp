#include "circuit/fork_handlers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace {

// Fixed room, so that the hooks, which run inside fork(), neither allocate
// nor lock: a slot is written before its flag says it is ready.
ForkHandler handlers[kMaxForkHandlers];
std::atomic<bool> ready[kMaxForkHandlers];
std::atomic<int> reserved{0};
std::atomic<uint64_t> generation{0};

// The handlers whose prepare hook the forking thread ran (one bit each): a
// handler added meanwhile has nothing to let go after the fork.
thread_local uint32_t prepared = 0;

void PrepareAll() {
  prepared = 0;
  const int count = std::min(reserved.load(), kMaxForkHandlers);
  for (int i = 0; i < count; ++i) {
    if (!ready[i].load(std::memory_order_acquire)) continue;
    if (handlers[i].prepare) handlers[i].prepare();
    prepared |= uint32_t{1} << i;
  }
}

void AfterFork(void (*ForkHandler::*hook)()) {
  for (int i = kMaxForkHandlers - 1; i >= 0; --i)
    if ((prepared >> i & 1u) && handlers[i].*hook) (handlers[i].*hook)();
  prepared = 0;
}

void ParentAll() { AfterFork(&ForkHandler::parent); }
void ChildAll() {
  generation.fetch_add(1);
  AfterFork(&ForkHandler::child);
}

}  // namespace

void AddForkHandler(const ForkHandler& handler) {
  const int slot = reserved.fetch_add(1);
  if (slot >= kMaxForkHandlers) throw std::length_error("Too many fork handlers.");
  handlers[slot] = handler;
  ready[slot].store(true, std::memory_order_release);
}

void InstallForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(PrepareAll, ParentAll, ChildAll); });
}

uint64_t ForkGeneration() { return generation.load(); }
