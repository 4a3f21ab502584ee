// Handing the heap's free pages back to the system once large memory is
// freed. The C library keeps what a program frees in its heaps: the pages of
// millions of records stay resident, and counted against an address-space
// limit, until something trims the heaps (malloc_trim). The owners of large
// memory (a circuit's instruction list, an engine, a loader's program, a
// result's shots) call GiveBackFreed where they free it, so every way their
// work ends (finished, failed, refused, cancelled, interrupted, out of
// memory, dropped) passes through it without being listed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Freed bytes, counted since the heaps were last trimmed, from which they are
// trimmed: a free below it costs one atomic addition.
inline constexpr std::size_t kGiveBackBytes = std::size_t{64} << 20;

// What work that ran out of memory freed: all it could get, of unknown size.
inline constexpr std::size_t kAllItHeld = SIZE_MAX;

// The give-back: `bytes` were just freed (an estimate; its caller has let go
// of them already). Once what was freed since the heaps were last trimmed
// reaches kGiveBackBytes, they are trimmed: on the calling thread, or, where
// it holds a lock that other threads wait for, where SetTrimPlacement's
// placement says, never under that lock. Under a GiveBackDeferral the
// calling thread only counts. kAllItHeld trims at once, here, whatever the
// count and the lock: work that ran out of memory leaves room for later work
// by the time its caller sees the failure. Never throws.
void GiveBackFreed(std::size_t bytes) noexcept;

// What the heap keeps beside each block it hands out (its size word, and the
// rounding to 16 bytes), roughly.
inline constexpr std::size_t kHeapBlockOverhead = 16;

// What texts took in the heap, roughly, for the count of GiveBackFreed.
std::size_t HeapBytes(const std::string& text);
std::size_t HeapBytes(const std::vector<std::string>& texts);

// While one lives on a thread, that thread's GiveBackFreed only counts: work
// that frees and takes the same memory over and over (a run's shots, which
// each build a circuit, an engine and a program) would otherwise trim at
// every turn. The outermost one gives back as it ends, for everything
// counted meanwhile.
class GiveBackDeferral {
 public:
  GiveBackDeferral() noexcept;
  ~GiveBackDeferral();
  GiveBackDeferral(const GiveBackDeferral&) = delete;
  GiveBackDeferral& operator=(const GiveBackDeferral&) = delete;
};

// Where a trim that is due runs.
enum class TrimPlace {
  kHere,         // the calling thread holds no lock that others wait for
  kArranged,     // the placement has it run soon, without that lock
  kOwnThread,    // on a thread of its own, which ends once it has trimmed
};
// Decides, for the calling thread, where `trim` runs; kArranged means it has
// arranged for trim to be called. The Python module installs one at import
// that looks at the interpreter lock: the main Python thread trims at its
// next call, with the lock let go meanwhile. Without one, every trim runs
// where it is due.
using TrimPlacement = TrimPlace (*)(void (*trim)());
void SetTrimPlacement(TrimPlacement placement);
