// Letting go of what interrupted work built without making its caller wait:
// a program interpreted for a file run, or a circuit it built, may hold
// millions of records, whose release takes a good part of a second, while
// Ctrl-C is to reach the caller at once.
#pragma once
#include <exception>
#include <memory>

// Releases the object on a thread of its own, which ends once it has; where
// no thread can be started, here. The object must touch nothing that its
// caller goes on to use, nor Python.
void ReleaseElsewhere(std::shared_ptr<void> object);

// Ends work that ran out of memory on the calling thread: its std::bad_alloc
// (`failure`) is freed on a thread of its own, which the caller waits for
// (its end wakes the give-back, which hands the heap's free pages back to
// the system once it has gone), and a new std::bad_alloc is thrown. The exception was made at the top of the heap,
// where the work's memory ended; freed on the calling thread it would stay
// in that thread's cache of small blocks, where it kept the heap from ever
// shrinking again.
[[noreturn]] void RethrowOutOfMemory(std::exception_ptr failure);
