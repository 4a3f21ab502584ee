// The process's address-space limit (RLIMIT_AS, `ulimit -v`), as the code
// that starts threads and sets up libraries meets it.
#pragma once
#include <cstddef>

// Whether an address-space limit is in force.
bool AddressSpaceLimited();

// Address space mapped (never touched) while it is kept: room that
// allocations made once it is given back are sure to find, unless other
// threads take it first. Without a limit nothing is mapped.
class KeptRoom {
 public:
  // Throws std::bad_alloc where the limit leaves no room for bytes.
  explicit KeptRoom(size_t bytes);
  ~KeptRoom();
  KeptRoom(const KeptRoom&) = delete;
  KeptRoom& operator=(const KeptRoom&) = delete;

  void GiveBack();

 private:
  void* start_ = nullptr;
  size_t bytes_;
};

// Under an address-space limit, makes threads that have no heap of their own
// yet share the ones there are: the C library's heap for a new thread
// reserves 64 MB of address space (128 MB while it is placed), so that a few
// threads would take all the room a limit leaves, and a small run would then
// have none.
// Without a limit nothing changes. Called before starting threads.
void ShareHeapsUnderLimit();

// Whether a mapping of bytes fits under the limit now (always without one):
// so that a library which ends the process, or retries for ever, when an
// allocation fails is only called where it will not fail.
bool RoomFor(size_t bytes);
