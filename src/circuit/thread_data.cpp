#include "circuit/thread_data.h"

#include <exception>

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

}  // namespace

void ReserveThreadData() {
  if (reserved) return;
  try {
    throw std::exception();
  } catch (const std::exception&) {
  }
  reserved = true;
}
