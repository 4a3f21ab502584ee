#include "circuit/releasing_mutex.h"

#include <stdexcept>

#include "circuit/fork_handlers.h"

namespace {

std::atomic<MutexWait> installed_wait{nullptr};

}  // namespace

MutexWait SetMutexWait(MutexWait wait) { return installed_wait.exchange(wait); }

void ReleasingMutex::lock() {
  const std::thread::id self = std::this_thread::get_id();
  const std::thread::id owner = owner_.load();
  // A thread of the child may have the id of one that stayed with the parent.
  const bool held_before_fork = owner != std::thread::id() && owner_generation_.load() != ForkGeneration();
  if (owner == self && !held_before_fork) throw std::runtime_error(reentry_message_);
  if (!mutex_.try_lock()) {
    if (held_before_fork) throw std::runtime_error(kHeldAcrossForkMessage);
    if (const MutexWait wait = installed_wait.load()) {
      wait(mutex_);
    } else {
      mutex_.lock();
    }
  }
  TakeOwnership(self);
}

bool ReleasingMutex::try_lock() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load() == self && owner_generation_.load() == ForkGeneration()) return false;
  if (!mutex_.try_lock()) return false;
  TakeOwnership(self);
  return true;
}

void ReleasingMutex::TakeOwnership(std::thread::id self) {
  owner_generation_.store(ForkGeneration());
  owner_.store(self);
}

void ReleasingMutex::unlock() {
  owner_.store(std::thread::id());
  mutex_.unlock();
}
