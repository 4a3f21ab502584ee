// How much memory a read-out may ask for. Read-outs whose size is known in
// advance (2^n probabilities, 4^n density-matrix entries) check it first: the
// kernel's lazy allocation would otherwise let a huge request through and
// kill the process later, instead of raising MemoryError.
#pragma once
#include <cstdint>
#include <string>

// The smaller of the memory the kernel says can be had (MemAvailable, or the
// physical memory where that is unknown) and what the address-space limit
// (RLIMIT_AS) leaves above the memory already mapped.
uint64_t AvailableMemoryBytes();

// Throws OutOfMemory "Not enough memory for <what>: <bytes> bytes needed,
// <available> available." when bytes exceed AvailableMemoryBytes(); <bytes>
// is "more than 2^64" when bytes exceed 2^64.
void RequireMemory(double bytes, const std::string& what);
