/*
 * Defines the two report texts that ConditionHolds throws for invalid conditions.
 */
#include "circuit/instruction_condition.h"

const char* const kInvalidConditionBit = "Invalid classical bit in the condition of an instruction.";
const char* const kInvalidConditionRegister = "Invalid classical register in the condition of an instruction.";
