/*
 * Defines the one atomic precision flag that the whole process shares.
 */
#include "circuit/precision.h"

std::atomic<unsigned char> is_double_precision{0};
