// The small pieces of OpenQASM text that the writers put together: numbers,
// identifiers, qubit formals, parameter expressions and the header comment.
#pragma once
#include <cstdint>
#include <string>

namespace qasm_text {

std::string Lower(std::string text);

// The text with every character other than a letter, digit or underscore
// made an underscore, and the prefix and an underscore in front when it does
// not begin as the dialect's identifiers must (a lower-case letter in
// OpenQASM 2.0); the prefix alone for an empty text.
std::string IdentifierText(const std::string& text, const std::string& prefix, bool qasm2);

// Decimal digits of the index as letters: 0 -> a, ..., 9 -> j (12 -> bc).
std::string Letters(uint64_t index);

// An optionally signed integer or real as both dialects spell them.
bool IsQasmNumberLiteral(const std::string& text);

// "%.17e" in the C locale: always a valid real literal.
std::string ScientificText(double value);

// ParameterVector element "name[index]".
bool SplitVectorElement(const std::string& text, std::string* vector_name, uint64_t* index);

// The expression, parenthesised unless it is a name, an element or an unsigned number.
std::string Term(const std::string& expression);
std::string Negated(const std::string& expression);
// sign * expression / divisor
std::string Scaled(const std::string& expression, int sign, double divisor);

// The parameters "(theta', phi', lambda', gamma')" of the cu gate that applies
// V (sign 1) or its inverse (sign -1) under a control, where V is a
// 2^root_log2-th root of e^{i gamma} U(theta, phi, lambda), root_log2 >= 1:
// OpenQASM 3 expressions in the given ones that any real values turn into
// finite angles (no division by a value that can be 0, no arcsin or arccos
// past [-1, 1]). The text is worked out in the comment of its definition.
// An empty gamma stands for 0.
std::string ControlledRootParameters(const std::string& theta, const std::string& phi, const std::string& lambda,
                                     const std::string& gamma, uint64_t root_log2, int sign);

// The name as the OpenQASM 3 header comment can hold it: without line ends
// and NULs, and without "/*" or "*/", which open or close a block comment
// (nested ones too) wherever they stand in it.
std::string CommentSafeName(const std::string& name);

}  // namespace qasm_text
