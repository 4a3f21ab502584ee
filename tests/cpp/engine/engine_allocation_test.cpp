// Two-qubit updates allocate nothing once a run is warm: neither on the
// saturated bonds of the bulk nor at the chain's ends and on bonds below the
// limit, where the shapes change from one update to the next. Allocations
// are counted by this binary's own malloc family (which hands every call on
// to the C library's), switched on around each update only. Builds under a
// sanitizer keep the sanitizer's allocator and skip the test.
#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/cpu_core_engine.h"
#include "engine/engine_operations.h"
#include "engine_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HFL_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HFL_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef HFL_COUNTS_ALLOCATIONS
#define HFL_COUNTS_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if HFL_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
  Count();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return 12;  // ENOMEM
  *result = pointer;
  return 0;
}
}
#endif

namespace {

// A brickwork of Haar-random gates on 12 qubits, with cx on every fourth
// pair (its exchange of blocks is a road of its own). Enough layers for
// every bond to stop growing, then the updates of four more layers are
// counted; both precisions, bond limits whose blocks take every road of the
// decomposition (a limit of 40 makes blocks above 4096 elements, which go to
// divide and conquer where Jacobi is not forced).
template <typename T>
void CheckWarmUpdatesAllocateNothing() {
  constexpr uint64_t kQubits = 12;
  for (const bool jacobi : {true, false}) {
    for (const uint64_t limit : {1, 2, 3, 8, 24, 40}) {
      SCOPED_TRACE(testing::Message() << "bond limit " << limit << (jacobi ? " jacobi" : " divide and conquer"));
      EngineSettings settings;
      settings.thread_count = 1;
      settings.max_thread_count = 1;
      settings.always_jacobi = jacobi;
      CpuCoreEngine<T> engine(kQubits, 0, settings);
      engine.InitializeState(limit, 0.0);
      std::mt19937_64 rng(4100 + limit);
      long counted = 0;
      auto layer = [&](int parity, bool count) {
        for (uint64_t q = uint64_t(parity); q + 1 < kQubits; q += 2) {
          const engine_test::Mat u = engine_test::RandomUnitary(4, rng);
          std::vector<std::complex<T>> data(16);
          for (int i = 0; i < 16; ++i) data[size_t(i)] = std::complex<T>(u.data()[i]);
          const int32_t code = q % 4 == 1 ? engine_op::kCX : engine_op::kMatrix;
          allocations.store(0);
          counting.store(count);
          engine.ApplyTwoQubitGate(data.data(), 4, 4, code, q, q + 1);
          counting.store(false);
          counted += allocations.load();
        }
      };
      for (int l = 0; l < 16; ++l) layer(l % 2, false);
      for (int l = 0; l < 4; ++l) layer(l % 2, true);
      EXPECT_EQ(counted, 0);
    }
  }
}

TEST(EngineAllocations, WarmUpdatesAllocateNothingDouble) {
  if (!HFL_COUNTS_ALLOCATIONS) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckWarmUpdatesAllocateNothing<double>();
}
TEST(EngineAllocations, WarmUpdatesAllocateNothingFloat) {
  if (!HFL_COUNTS_ALLOCATIONS) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckWarmUpdatesAllocateNothing<float>();
}

}  // namespace
