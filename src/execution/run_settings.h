// Process-wide run settings shared by every thread of the system.
#pragma once
#include <atomic>

// 1 selects double precision for recorded matrices and engines; any other value
// single precision. Zero (single precision) when the module loads.
extern std::atomic<unsigned char> is_double_precision;

inline bool UseDoublePrecision() { return is_double_precision.load(std::memory_order_relaxed) == 1; }
