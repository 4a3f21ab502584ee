// Per-qubit properties that a backend reports.
#pragma once

struct QubitProperties {
  double t1 = 1.0;
  double t2 = 1.0;
  double frequency = 2.5e9;
};
