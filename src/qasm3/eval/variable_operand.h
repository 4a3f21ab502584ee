// A variable operand of an expression: which elements or bits of which
// variable the expression names, and how those are read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/expression_evaluator.h"

struct Selection {
  const ClassicalVariable* var = nullptr;
  // kWhole: the variable as a whole; kElement: one element; kElements: the
  // listed elements (bit and bool variables, and slices); kBits: the listed
  // bit positions inside one int, uint or angle element.
  enum Mode { kWhole, kElement, kElements, kBits } mode = kWhole;
  uint64_t element = 0;
  std::vector<uint64_t> indices;
  std::vector<int64_t> shape;  // of a slice: one count per dimension given as a range
};

// The elements of an array that its index parts select, the current token
// being the first "[": one index part that gives each dimension a single
// index selects one element; any other selects a sub-array of the shape its
// ranges leave, which a further index part selects from again (`a[1][0]` is
// `a[1, 0]`). The current token is left after the last index part read; a
// bracket after one element is the caller's (the bits of an integer). The
// reader of every road that selects from an array (reads, stores, print,
// for, sizeof, arguments): a:b:c is start:stop:step, and a slice of nothing
// or a step of 0 is kOutOfRange.
struct ArrayIndex {
  std::vector<uint64_t> elements;  // flat, row-major
  std::vector<int64_t> shape;      // of the sub-array; empty for one element
  bool IsElement() const { return shape.empty(); }
};
ArrayIndex ParseArrayIndex(EvalContext& ctx, QuantumCircuit* circuit, const ClassicalVariable& var);

// Reads the index part that follows a variable's name (the current token is
// the first token after the name) and leaves the first token after it current.
Selection ParseSelection(EvalContext& ctx, QuantumCircuit* circuit, const ClassicalVariable& var);
// The bits of a bit variable that a read of the selection uses.
std::vector<uint64_t> BitsUsed(const ClassicalVariable& var, const Selection& sel);
// Has the circuit run when a bit the selection of a bit variable reads was
// measured and not read back yet.
void RefreshSelection(EvalContext& ctx, QuantumCircuit* circuit, const Selection& sel);
// Whether a read of the selection copies the variable's bits whole, at the
// cost of their words rather than one bit at a time: a whole bit register
// that is no alias.
bool ReadsBitsWhole(const Selection& sel);
// The selected bits, element 0 of the selection the least significant.
std::vector<uint8_t> SelectionBits(EvalContext& ctx, const Selection& sel);
// Every bit of a bit variable, element 0 least significant (through aliases).
std::vector<uint8_t> AllBits(EvalContext& ctx, const ClassicalVariable& var);
// True when the selection is read as a bit vector (bit and bool variables, bit positions).
bool ReadsAsBits(const Selection& sel);
// What a read of the selection is besides its value: a bit string (bit and
// bool variables, bit positions), an int or uint element with its bits and
// exact value, an angle, or a complex value's imaginary part.
OperandBits SelectionTag(EvalContext& ctx, const Selection& sel);
// A quoted string read as a value: the bits of a bit string, its last digit
// element 0. Any other text is no value, wherever it is read (a decimal
// "12" too): kInvalidDataType where bits are read, else kInvalidParameter,
// and kNumberFormat for "", reported under the quoted text, which is the
// current token.
std::vector<uint8_t> QuotedLiteralBits(EvalContext& ctx, const std::string& text, bool where_bits);
// The bits of a bit-string literal, its last digit element 0; false for any
// other name. A bit-string literal is digits 0 and 1 with single underscores
// between them ("1010", "10_01"): it begins and ends with a digit, so "",
// "_", "_1", "1_" and "1__0" are none, wherever a literal is read.
bool BitStringLiteralBits(const std::string& name, std::vector<uint8_t>& bits);

// A selection of one value (an element, a bit, bit positions) as an
// expression that names it alone is read: its value in an integer or a real
// context (`number`), in a complex one, its truth, and what is known of it
// beyond them (its bits, its angle, its exact integer). Every road that
// carries a variable's element into another (a loop's value, an argument, a
// copied-back array) stores what the store of that expression takes.
struct OperandValue {
  NumericValue number;
  std::complex<double> complex;
  bool truth = false;
  OperandBits tag;
};
// Failures store their code and throw EvalFailure.
OperandValue ReadOperand(EvalContext& ctx, const Selection& sel);

// The value of the compound assignment `left op= expression` (op the binary
// operator's token), as the assignment `left = left op (expression)` has it:
// read by the evaluator of the target's context, an integer one, a real one
// (float and angle targets) or a complex one; `token` follows the token
// protocol of the entries. A bool's value is the truth of the integer one.
enum class CompoundContext { kInteger, kReal, kComplex };
EvalResult<OperandValue> EvaluateCompound(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                          const Locals& locals, int op, const Selection& left,
                                          CompoundContext context);
