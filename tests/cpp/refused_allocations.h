// Allocations of a test binary that can be counted and refused, as when
// memory runs out, at exactly the calls a test names: the same calls fail
// whatever the environment, the machine or the tests run before (a limit
// on the address space bites where the layout of the memory mapped so far
// lets it, which moves with all three).
//
// The binary's own malloc family counts each call while counting is on and
// hands it on to the C library's unless it is refused. One source file of
// the binary defines that family: it includes this header with
// HFL_DEFINE_REFUSING_MALLOC defined. A binary that embeds the Python
// interpreter, whose own allocations must go on (pybind11 does not check
// that it got its objects), refuses C++ allocations only: its one source
// file defines HFL_DEFINE_REFUSING_OPERATOR_NEW instead. Builds under a
// sanitizer keep the sanitizer's allocator: nothing is counted or refused
// there, and tests that need it skip (kRefusesAllocations is false).
#pragma once
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HFL_REFUSES_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HFL_REFUSES_ALLOCATIONS 0
#endif
#endif
#ifndef HFL_REFUSES_ALLOCATIONS
#define HFL_REFUSES_ALLOCATIONS 1
#endif

namespace refused_allocations {

constexpr bool kRefusesAllocations = HFL_REFUSES_ALLOCATIONS;

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
// The counted allocations in [refused_from, refused_to) are refused.
inline std::atomic<long> refused_from{-1};
inline std::atomic<long> refused_to{-1};

// Counts an allocation; true when it is to be refused.
inline bool Count() {
  if (!counting.load(std::memory_order_relaxed)) return false;
  const long index = allocations.fetch_add(1, std::memory_order_relaxed);
  return index >= refused_from.load(std::memory_order_relaxed) && index < refused_to.load(std::memory_order_relaxed);
}

// Counts the allocations of its scope from 0, refusing those in [from, to).
class Window {
 public:
  Window(long from, long to) {
    allocations.store(0);
    refused_from.store(from);
    refused_to.store(to);
    counting.store(true);
  }
  ~Window() {
    counting.store(false);
    refused_from.store(-1);
    refused_to.store(-1);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
};

// Runs call with every allocation from the n-th on (0: the first) refused.
// Returns whether it threw std::bad_alloc.
template <typename F>
bool RefusingFrom(long n, F&& call) {
  try {
    Window window(n, LONG_MAX);
    call();
  } catch (const std::bad_alloc&) {
    return true;
  }
  return false;
}

// Runs call with its n-th allocation alone refused. Returns whether it threw
// std::bad_alloc.
template <typename F>
bool RefusingOnly(long n, F&& call) {
  try {
    Window window(n, n + 1);
    call();
  } catch (const std::bad_alloc&) {
    return true;
  }
  return false;
}

}  // namespace refused_allocations

#if defined(HFL_DEFINE_REFUSING_MALLOC) && HFL_REFUSES_ALLOCATIONS
// A refusal says why in errno, as the C library's own does: its callers
// (pthread_getattr_np among them) read it.
inline void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
  if (refused_allocations::Count()) return Refused();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (refused_allocations::Count()) return Refused();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  if (refused_allocations::Count()) return Refused();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
void* memalign(size_t alignment, size_t size) {
  if (refused_allocations::Count()) return Refused();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  if (refused_allocations::Count()) return Refused();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
  if (refused_allocations::Count()) return 12;  // ENOMEM
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return 12;  // ENOMEM
  *result = pointer;
  return 0;
}
}
#endif

#if defined(HFL_DEFINE_REFUSING_OPERATOR_NEW) && HFL_REFUSES_ALLOCATIONS
// The other forms (arrays, nothrow) of the C++ library call this one, and
// the library's operator delete frees what it returns. Visible to the
// libraries whatever the binary's default visibility.
__attribute__((visibility("default"))) void* operator new(std::size_t size) {
  if (refused_allocations::Count()) throw std::bad_alloc();
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}
#endif
