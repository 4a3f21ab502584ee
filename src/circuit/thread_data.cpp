#include "circuit/thread_data.h"

#include <exception>

#include "circuit/address_space.h"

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

}  // namespace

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
