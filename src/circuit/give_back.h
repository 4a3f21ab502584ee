// Handing the heap's free pages back to the system. The C library keeps what
// a program frees in its heaps: the pages of millions of records stay
// resident, and counted against an address-space limit, until something
// trims the heaps (malloc_trim). No free site says what it freed: the
// give-back asks the C library what its heaps hold free, at the few places
// that every piece of work passes once it is over (where a call of the
// Python module returns, where Python lets go of one of its objects, where a
// thread of the module ends), and trims when that has grown past the bound.
// So what the module frees goes back however the work ends and whoever lets
// go last, and a new free site cannot forget it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// Free heap bytes that may stay resident: beyond them, grown since the heaps
// were last trimmed, they are trimmed.
inline constexpr std::size_t kGiveBackBytes = std::size_t{64} << 20;

namespace give_back_detail {

// Time in the give-back's own ticks: the processor's counter where it has
// one (a few ns to read, against some 20 for the system's clock). Only
// differences of it are used, so its rate need not be known.
inline std::uint64_t Ticks() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// The tick before which a look is not due at a frequent place (see
// GiveBackDue).
extern std::atomic<std::uint64_t> next_look;

}  // namespace give_back_detail

// Runs work(argument) where the calling thread holds no lock that other
// threads wait for. The Python module installs one that lets go of the
// interpreter lock meanwhile.
using Unlocking = void (*)(void (*work)(void*), void* argument);

// The give-back: asks the C library how many bytes its heaps hold free, and
// trims them when that is more than kGiveBackBytes and they have grown by
// more than half of it, free or resident beside what is in use, since the
// last trim (so that heaps that hold much free memory that is no longer
// resident are not trimmed over and over), or when more than half of it lies
// at the main heap's top. The first look after a quiet spell (10 ms without
// one) trims straight away. The trim, and a look after one that took long
// (the C library walks every free block of its heaps to count them), run
// through `unlocking` where one is given. Another thread's look under way
// takes this one's over. Without `unlocking`, on a thread that holds the
// lock that SetHeldLockCheck's check names, it leaves the look to the call
// that thread is inside: its return looks, whatever the rate
// (LookAgainAtNextReturn). Never throws.
void GiveBackFreeHeap(Unlocking unlocking = nullptr) noexcept;

// The give-back as a thread's work ends, and the next return looks again
// whatever the rate: the thread's cache of small blocks goes back to the heap
// only as the thread exits, after this look, and until then it may keep the
// heap's top (an exception it threw and caught, made where the work's memory
// ended) from being handed back.
void GiveBackAsThreadEnds() noexcept;

// Whether the calling thread holds the lock that other threads wait for
// (the Python module installs a look at the interpreter lock); without one,
// none is held.
void SetHeldLockCheck(bool (*held)());

// Whether a look (GiveBackFreeHeap) is due at a place that every call
// passes, many times a second: only once 100 times the last look's own
// processor time has passed since it ended (one read of the processor's
// counter), so that calls that free nothing pay at most a hundredth of
// their time for looks, even in heaps of millions of free blocks.
inline bool GiveBackDue() noexcept {
  return give_back_detail::Ticks() >= give_back_detail::next_look.load(std::memory_order_relaxed);
}

// Makes the next GiveBackDue true, whatever the rate: a look that could not
// be made where it was due is owed.
void LookAgainAtNextReturn() noexcept;

// For tests: the time without a look after which a look trims straight
// away (10 ms; negative: that again).
void SetQuietSpell(std::int64_t ns);

// For tests: what the heaps hold free and in use, and the process's resident
// bytes, as the give-back reads them.
struct HeapReading {
  std::size_t free = 0;
  std::size_t used = 0;
  std::size_t resident = 0;
};
HeapReading ReadHeap() noexcept;
