// A global phase is an angle: every entry point takes any finite one and
// refuses NaN and infinity with one message. Phases that are combined
// (attached circuits, repetitions, phase statements) stay finite: a sum or
// product past the range of a double is taken modulo a full turn, where it
// means the same.
#pragma once
#include <cstdint>

// "Invalid global phase: it must be a finite number."
extern const char* const kNonFiniteGlobalPhase;

// Throws std::invalid_argument (ValueError) with kNonFiniteGlobalPhase unless
// phase is finite.
void RequireFinitePhase(double phase);

// The angle in (-pi, pi] that equals angle modulo 2 pi, found through its
// sine and cosine, which the C library reduces exactly at every magnitude:
// std::remainder by the double nearest 2 pi would be off by whole radians
// for angles past about 1e16.
double ReducedAngle(double angle);

// a + b, or the sum of both reduced when it would not be finite.
double AddedPhases(double a, double b);

// phase * times, or the product of the reduced phase, reduced, when it would
// not be finite.
double RepeatedPhase(double phase, int64_t times);
