// Names for the gate ids of the gate-name table, for code that dispatches on
// or records particular gates. The table in gate_names.h gives their texts.
#pragma once
#include <cstdint>

namespace gate_id {

inline constexpr int32_t kH = 1, kX = 2, kI = 3, kId = 4, kT = 5, kS = 6, kTdg = 7, kSdg = 8, kSX = 9, kSXdg = 10;
inline constexpr int32_t kP = 11, kR = 12, kRV = 13, kRX = 14, kRY = 15, kRZ = 16, kU = 17, kY = 18, kZ = 19;
inline constexpr int32_t kCX = 20, kCY = 21, kCZ = 22, kCH = 23, kCP = 25, kCRX = 26, kCRY = 27, kCRZ = 28;
inline constexpr int32_t kCS = 29, kCSdg = 30, kCSX = 31, kCU = 32, kDCX = 33, kECR = 34, kISWAP = 35;
inline constexpr int32_t kRXX = 36, kRYY = 37, kRZX = 38, kRZZ = 39, kSWAP = 40;
inline constexpr int32_t kMeasure = 41, kBarrierAlt = 42, kBarrier = 43, kReset = 44;
inline constexpr int32_t kCU1 = 46, kCU3 = 47, kU1 = 48, kU2 = 49, kComposite = 53, kU0 = 54, kDelay = 55, kCT = 56;
inline constexpr int32_t kUnitary = 84;

// The symbolic twins recorded by the Parameter overloads.
inline constexpr int32_t kPSym = 57, kRSym = 58, kRVSym = 59, kRXSym = 60, kRYSym = 61, kRZSym = 62;
inline constexpr int32_t kUSym = 63, kU0Sym = 64, kU1Sym = 65, kU2Sym = 66, kDelaySym = 67;
inline constexpr int32_t kCPSym = 68, kCRXSym = 69, kCRYSym = 70, kCRZSym = 71, kRXXSym = 72, kRYYSym = 73;
inline constexpr int32_t kRZXSym = 74, kRZZSym = 75, kCU1Sym = 76, kCU3Sym = 77, kCUSym = 78;

}  // namespace gate_id
