// Handing the heap's free pages back to the system. The C library keeps what
// a program frees in its heaps: the pages of millions of records stay
// resident, and counted against an address-space limit, until something
// trims the heaps (malloc_trim).
//
// All of that work is done on one thread of the module's own, never on the
// caller's: the places that free much (a circuit's records, a run's copy of
// them, an engine, a thread of the module as it ends) only wake it, which
// costs them an atomic add, and a slow timer wakes it besides, for what no
// such place reported. It then asks the C library what its heaps hold free
// and trims them when that has grown past the bound. So a caller never
// waits for a look or a trim, nor sees a signal raised late because the
// module was still busy after its call, and memory goes back while the
// caller sleeps, waits or sits at the prompt.
//
// A trim holds each heap's lock while it walks it, and a thread that
// allocates meanwhile waits for it: so does a look (mallinfo2). Both walk
// every free block of a heap, and the C library's fast bins leave the small
// blocks of a large free apart (hundreds of thousands after a circuit of
// 400,000 records) until something merges them under that lock. The
// give-back therefore has the library merge them as they are freed
// (PrepareGiveBack): what a large free leaves at a heap's top then goes back
// with the free itself, and what is left to a trim is the few free spans
// that blocks still in use keep apart.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

// Free heap bytes that may stay resident: beyond them, grown since the heaps
// were last trimmed, they are trimmed.
inline constexpr std::size_t kGiveBackBytes = std::size_t{64} << 20;

// At start (the module's import): reads the switch HFL_GIVE_BACK (0, off or
// no turn the give-back off: no thread, no trims, the C library's heaps as
// it keeps them) and, where the give-back is on, turns the C library's fast
// bins off (mallopt(M_MXFAST, 0)), unless GLIBC_TUNABLES sets them. Later
// calls do nothing.
void PrepareGiveBack();

// Whether the give-back is on (see PrepareGiveBack).
bool GiveBackEnabled();

// Says that about `bytes` of the heap's memory were freed; once such reports
// add up to a quarter of kGiveBackBytes, wakes the give-back. Called where
// the module lets go of much at once. Never blocks, never throws.
void NoteFreed(std::size_t bytes) noexcept;

// Wakes the give-back: it looks at the heaps soon, without the caller.
// Never blocks on its work, never throws.
void GiveBackSoon() noexcept;

// The same as a thread of the module ends: the look waits until the thread
// has gone, as its cache of small blocks goes back to the heap only as it
// exits, and that may keep a heap's top (the exception it threw and caught,
// made where the work's memory ended) from being handed back.
void GiveBackAsThreadEnds() noexcept;

// Ends the give-back's thread and waits for it (at exit); later wakes do
// nothing.
void StopGiveBack() noexcept;

// For tests: waits until the give-back has answered every wake that came
// before the call and made a turn of its timer, which this asks for at once
// (the timer's rule decides whether that turn looks); at most `bound`;
// whether it has. True at once where the give-back is off or stopped.
bool AwaitGiveBack(std::chrono::milliseconds bound);

// For tests: the timer's period (1 s; zero or negative: that again), the
// spacing of each look's next one from the looks made from now on (zero or
// negative: 50 times the look's walk, as ever), and the number of looks made
// so far.
void SetGiveBackTimer(std::chrono::milliseconds period);
void SetGiveBackSpacing(std::chrono::milliseconds spacing);
std::uint64_t GiveBackLooks();

// For tests: what the heaps hold free and in use, and the process's resident
// bytes, as the give-back reads them.
struct HeapReading {
  std::size_t free = 0;
  std::size_t used = 0;
  std::size_t resident = 0;
};
HeapReading ReadHeap() noexcept;
