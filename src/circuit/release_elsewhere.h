// Letting go of what interrupted work built without making its caller wait:
// a program interpreted for a file run, or a circuit it built, may hold
// millions of records, whose release takes a good part of a second, while
// Ctrl-C is to reach the caller at once.
#pragma once
#include <memory>

// Releases the object on a thread of its own, which ends once it has; where
// no thread can be started, here. The object must touch nothing that its
// caller goes on to use, nor Python.
void ReleaseElsewhere(std::shared_ptr<void> object);
