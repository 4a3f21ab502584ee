// The classical value model as the evaluators see it.
#pragma once
#include <cstdint>

#include "qasm/classical_value.h"
#include "qasm/qasm_tables.h"

inline uint32_t TypeCode(const ClassicalVariable& v) { return static_cast<uint32_t>(v.type); }
