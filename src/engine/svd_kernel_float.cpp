#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>

#include "engine/svd_kernel_impl.inc"

template class BlockDecomposer<float>;

namespace {

std::mutex& BlasTurnLock() {
  static std::mutex lock;
  return lock;
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

BlasTurn::BlasTurn() : locked_(AddressSpaceLimited()) {
  if (locked_) BlasTurnLock().lock();
}

BlasTurn::~BlasTurn() {
  if (locked_) BlasTurnLock().unlock();
}

void SetLinearAlgebraThreads(uint64_t thread_count) {
  static std::atomic<int> current{-1};
  static std::mutex lock;
  const int max_threads = omp_get_max_threads();
  int wanted = max_threads;
  if (thread_count != 0 && thread_count < uint64_t(max_threads)) wanted = int(thread_count);
  if (current.load(std::memory_order_acquire) == wanted) return;
  std::lock_guard<std::mutex> guard(lock);
  Eigen::setNbThreads(wanted);
  current.store(wanted, std::memory_order_release);
}
