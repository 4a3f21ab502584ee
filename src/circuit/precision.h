// The process-wide precision: which matrices the gate methods record as given
// and which engine a run builds. The lowest layer owns it because both the
// records and the runs read it; run options and the provider write it.
#pragma once
#include <atomic>

// 1 selects double precision for recorded matrices and engines; any other value
// single precision. Zero (single precision) when the module loads.
extern std::atomic<unsigned char> is_double_precision;

inline bool UseDoublePrecision() { return is_double_precision.load(std::memory_order_relaxed) == 1; }
