// The gate ids of the system and the names and draw labels they stand for.
// Gate id 53 is a composite instruction (named by its label); 57 to 82 are the
// symbolic twins of the numeric gates and carry their counterparts' names.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>

struct Instruction;

struct GateNameRow {
  int32_t id;
  const char* name;
  const char* draw_label;
};

// Constant-initialised, so any code (static initialisers included) may read it.
inline constexpr GateNameRow GateNameTable[] = {
    {1, "h", "H"},           {2, "x", "X"},           {3, "i", "I"},           {4, "id", "I"},
    {5, "t", "T"},           {6, "s", "S"},           {7, "tdg", "Tdg"},       {8, "sdg", "Sdg"},
    {9, "sx", "Sx"},         {10, "sxdg", "Sxdg"},    {11, "p", "P"},          {12, "r", "R"},
    {13, "rv", "Rv"},        {14, "rx", "RX"},        {15, "ry", "RY"},        {16, "rz", "RZ"},
    {17, "u", "U"},          {18, "y", "Y"},          {19, "z", "Z"},          {55, "delay", "delay"},
    {20, "cx", "X"},         {21, "cy", "Y"},         {22, "cz", "Z"},         {23, "ch", "H"},
    {24, "cx", "X"},         {25, "cp", "P"},         {26, "crx", "RX"},       {27, "cry", "RY"},
    {28, "crz", "RZ"},       {29, "cs", "S"},         {30, "csdg", "Sdg"},     {31, "csx", "Sx"},
    {56, "ct", "T"},         {32, "cu", "U"},         {33, "dcx", "Dcx"},      {34, "ecr", "Ecr"},
    {35, "iswap", "Iswap"},  {36, "rxx", "RXX"},      {37, "ryy", "RYY"},      {38, "rzx", "RZX"},
    {39, "rzz", "RZZ"},      {40, "swap", "Swap"},    {41, "measure", "M"},    {42, "barrier", "B"},
    {43, "barrier", "B"},    {44, "reset", "|0>"},    {45, "cswap", "cswap"},  {46, "cu1", "U1"},
    {47, "cu3", "U3"},       {54, "u0", "U0"},        {48, "u1", "U1"},        {49, "u2", "U2"},
    {50, "ccx", "ccx"},      {51, "ccz", "ccz"},      {52, "", ""},            {53, "", ""},
    {57, "p", "P"},          {58, "r", "R"},          {59, "rv", "Rv"},        {60, "rx", "RX"},
    {61, "ry", "RY"},        {62, "rz", "RZ"},        {63, "u", "U"},          {64, "u0", "U0"},
    {65, "u1", "U1"},        {66, "u2", "U2"},        {67, "delay", "delay"},  {68, "cp", "P"},
    {69, "crx", "RX"},       {70, "cry", "RY"},       {71, "crz", "RZ"},       {72, "rxx", "RXX"},
    {73, "ryy", "RYY"},      {74, "rzx", "RZX"},      {75, "rzz", "RZZ"},      {76, "cu1", "U1"},
    {77, "cu3", "U3"},       {78, "cu", "U"},         {79, "cp", "P"},         {80, "cu", "U"},
    {81, "cu", "U"},         {82, "cu1", "U1"},       {83, "cu", "U"},         {84, "unitary", "unitary"},
    {85, "unitary", "unitary"}, {86, "r1", "r1"},     {87, "r1", "r1"},        {88, "cr1", "cr1"},
    {89, "cr1", "cr1"},      {90, "u3", "u3"},
};

inline constexpr std::size_t kGateNameTableSize = sizeof(GateNameTable) / sizeof(GateNameTable[0]);

// Two-qubit gate ids that the engine applies through the record's 4x4 matrix
// (cx, cz, swap and cu1 have paths of their own there).
inline const std::unordered_set<int32_t> TwoQubitMatrixGateIds = {21, 23, 25, 26, 27, 28, 29, 30, 31, 32,
                                                                   33, 34, 35, 36, 37, 38, 39, 47, 52, 56};

// The same membership without touching the set, for hot paths.
constexpr bool IsTwoQubitMatrixGateId(int32_t id) {
  switch (id) {
    case 21: case 23: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32:
    case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 47: case 52: case 56:
      return true;
    default:
      return false;
  }
}

// Name of the record's gate (OpenQASM output, operation counts, instruction
// text); a composite is named by its label, "ccx"/"ccz" in any case folding
// to lower case. Unknown ids give the empty text.
std::string GetGateName(const Instruction& instruction);
// Label drawn inside the gate's box; composites as in GetGateName.
std::string GetGateDrawLabel(const Instruction& instruction);
