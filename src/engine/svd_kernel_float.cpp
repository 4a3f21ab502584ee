#include <sys/resource.h>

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

void KeepEigenOnCallingThread() {
  static std::once_flag once;
  std::call_once(once, [] { Eigen::setNbThreads(1); });
}
