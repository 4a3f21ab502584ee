#include "circuit/releasing_mutex.h"

#include <stdexcept>

namespace {

std::atomic<MutexWait> installed_wait{nullptr};

}  // namespace

MutexWait SetMutexWait(MutexWait wait) { return installed_wait.exchange(wait); }

void ReleasingMutex::lock() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load() == self) throw std::runtime_error(reentry_message_);
  if (!mutex_.try_lock()) {
    if (const MutexWait wait = installed_wait.load()) {
      wait(mutex_);
    } else {
      mutex_.lock();
    }
  }
  owner_.store(self);
}

bool ReleasingMutex::try_lock() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load() == self) return false;
  if (!mutex_.try_lock()) return false;
  owner_.store(self);
  return true;
}

void ReleasingMutex::unlock() {
  owner_.store(std::thread::id());
  mutex_.unlock();
}
