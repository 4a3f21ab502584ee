// Sets the process-wide precision flag for one test and restores it after.
#pragma once
#include "circuit/precision.h"

class PrecisionScope {
 public:
  explicit PrecisionScope(unsigned char flag) : saved_(is_double_precision.load()) { is_double_precision.store(flag); }
  ~PrecisionScope() { is_double_precision.store(saved_); }
  PrecisionScope(const PrecisionScope&) = delete;
  PrecisionScope& operator=(const PrecisionScope&) = delete;

 private:
  unsigned char saved_;
};
