// A real number of radians as a fraction of a full turn, exactly: the part
// of x / (2 pi) below 1, for any finite double x, worked out in integers
// from 1/(2 pi) to 1664 bits (as a maths library reduces the argument of
// sin). A double is m 2^e exactly, so only the bits of 1/(2 pi) that m 2^e
// can move below the units matter, and their product with m gives the
// fraction to far more bits than any angle holds.
#pragma once
#include <cstdint>

// The fraction of a turn as 192 bits (turn[2] the highest word), taken
// toward zero: the true fraction lies between it and it plus 2^-191. A
// negative x turns backwards: its fraction is 1 minus that of -x.
struct RealTurns {
  uint64_t turn[3] = {0, 0, 0};
  bool exact_zero = true;  // x is 0 (or too small to move 2^-192 of a turn)
};
RealTurns TurnsOfReal(double x);

// The step of angle[width] (1 to 64) nearest to a finite x, worked out
// exactly, and whether x lies within `tolerance` radians of it; when it does
// not, the step below x (the whole steps x holds) is given as well.
struct RealSteps {
  uint64_t nearest = 0;  // modulo 2^width: a full turn is 0
  uint64_t below = 0;
  bool on_step = false;
};
RealSteps StepsOfReal(double x, uint64_t width, double tolerance);
