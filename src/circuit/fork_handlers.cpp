#include "circuit/fork_handlers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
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

constexpr int kOrders = static_cast<int>(ForkLockOrder::kLast) + 1;

int OrderOf(int slot) { return static_cast<int>(handlers[slot].order); }

void PrepareAll() {
  prepared = 0;
  const int count = std::min(reserved.load(), kMaxForkHandlers);
  for (int order = 0; order < kOrders; ++order) {
    for (int i = 0; i < count; ++i) {
      if (!ready[i].load(std::memory_order_acquire) || OrderOf(i) != order) continue;
      if (handlers[i].prepare) handlers[i].prepare();
      prepared |= uint32_t{1} << i;
    }
  }
}

void AfterFork(void (*ForkHandler::*hook)()) {
  for (int order = kOrders - 1; order >= 0; --order) {
    for (int i = kMaxForkHandlers - 1; i >= 0; --i)
      if ((prepared >> i & 1u) && OrderOf(i) == order && handlers[i].*hook) (handlers[i].*hook)();
  }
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

uint64_t ForkGeneration() { return generation.load(); }

namespace {

// Each kind's objects, and the lock of its list: held by a fork from the
// moment it takes that kind's locks until it is over, so that no object of
// the kind is made or goes meanwhile.
struct ObjectLists {
  std::mutex mutex[kObjectLockKinds];
  ObjectForkLocks* first[kObjectLockKinds] = {};
};

ObjectLists& Lists();

void HoldObjects() {
  ObjectLists& lists = Lists();
  for (int kind = 0; kind < kObjectLockKinds; ++kind) {
    lists.mutex[kind].lock();
    for (ObjectForkLocks* object = lists.first[kind]; object != nullptr; object = object->Next()) object->Hold();
  }
}

void ReleaseObjects(void (ObjectForkLocks::*release)()) {
  ObjectLists& lists = Lists();
  for (int kind = kObjectLockKinds - 1; kind >= 0; --kind) {
    for (ObjectForkLocks* object = lists.first[kind]; object != nullptr; object = object->Next()) (object->*release)();
    lists.mutex[kind].unlock();
  }
}

void ReleaseObjectsInParent() { ReleaseObjects(&ObjectForkLocks::Release); }
void ReleaseObjectsInChild() { ReleaseObjects(&ObjectForkLocks::ReleaseInChild); }

ObjectLists& Lists() {
  return MadeWithForkHandler<ObjectLists>(
      {HoldObjects, ReleaseObjectsInParent, ReleaseObjectsInChild, ForkLockOrder::kObjects});
}

template <typename T, std::size_t N>
void Fill(T* (&slots)[N], std::initializer_list<T*> given) {
  if (given.size() > N) throw std::length_error("Too many locks for one object.");
  std::copy(given.begin(), given.end(), slots);
}

}  // namespace

ObjectForkLocks::ObjectForkLocks(ObjectLockKind kind, std::initializer_list<std::mutex*> held,
                                 std::initializer_list<std::condition_variable*> conditions,
                                 std::initializer_list<std::mutex*> made_afresh)
    : kind_(static_cast<int>(kind)) {
  Fill(held_, held);
  Fill(conditions_, conditions);
  Fill(made_afresh_, made_afresh);
  ObjectLists& lists = Lists();
  std::lock_guard<std::mutex> lock(lists.mutex[kind_]);
  next_ = lists.first[kind_];
  if (next_ != nullptr) next_->previous_ = this;
  lists.first[kind_] = this;
}

ObjectForkLocks::~ObjectForkLocks() {
  ObjectLists& lists = Lists();
  std::lock_guard<std::mutex> lock(lists.mutex[kind_]);
  (previous_ != nullptr ? previous_->next_ : lists.first[kind_]) = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
}

void ObjectForkLocks::Hold() {
  for (std::mutex* mutex : held_)
    if (mutex != nullptr) mutex->lock();
}

void ObjectForkLocks::Release() {
  for (std::size_t i = kMost; i-- > 0;)
    if (held_[i] != nullptr) held_[i]->unlock();
}

void ObjectForkLocks::ReleaseInChild() {
  Release();
  // Nothing waits on them in the child, and nothing holds the locks: their
  // old states are dropped, not destroyed (that would wait for the waiters).
  for (std::condition_variable* condition : conditions_)
    if (condition != nullptr) new (condition) std::condition_variable;
  for (std::mutex* mutex : made_afresh_)
    if (mutex != nullptr) new (mutex) std::mutex;
}

namespace {

// The last MadeAtImport the load of the module made: a plain pointer, which
// needs no making of its own, linked as the load makes them on its thread
// and read at import.
const MadeAtImport* last_made_at_import = nullptr;

}  // namespace

MadeAtImport::MadeAtImport(void (*make)()) : make_(make), next_(last_made_at_import) { last_made_at_import = this; }

void InstallForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made now, so that no fork meets the making of one half done.
    for (const MadeAtImport* made = last_made_at_import; made != nullptr; made = made->next_) made->make_();
    Lists();
    pthread_atfork(PrepareAll, ParentAll, ChildAll);
  });
}
