/*
 * Pins the lookup tables behind the OpenQASM reader by comparing them with values spelled out
 * here: punctuation ids, keyword rows, error messages, the single-qubit gate list and the
 * transitions of numeric literals. The tables lean on one shared numbering, in which punctuation
 * takes 0 to 34, the three word classes 35 to 37, and keyword rows start at 38. Expected numbers
 * are mostly plain literals rather than named constants, so renumbering a constant and its table
 * together still fails. The tests read the tables without changing them and keep no state between
 * them, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "qasm/qasm_tables.h"

// An id is a position in the punctuation set, not something computed from the character code: tab
// and line feed are neighbours in ASCII (9 and 10) but have ids 0 and 2. A character outside the
// set gives -1, which cannot be confused with tab, whose id 0 is valid.
TEST(QasmTables, PunctuationIdsFollowTheSetOrder) {
  EXPECT_EQ(PunctuationId('\t'), 0);
  EXPECT_EQ(PunctuationId('\n'), 2);
  EXPECT_EQ(PunctuationId(' '), 3);
  EXPECT_EQ(PunctuationId('('), 11);
  EXPECT_EQ(PunctuationId(';'), 20);
  EXPECT_EQ(PunctuationId('['), 26);
  EXPECT_EQ(PunctuationId('~'), 34);
  // Underscore lies between '^' and '`' in ASCII, both of which are punctuation, so a test by
  // character range would wrongly take it in.
  EXPECT_EQ(PunctuationId('_'), -1);
  EXPECT_EQ(PunctuationId('a'), -1);
  // The argument is wider than a char: 0xFF is a byte beyond ASCII and -1 a negative value. Both
  // must come back as -1 and must not be used as an index into a table.
  EXPECT_EQ(PunctuationId(0xFF), -1);
  EXPECT_EQ(PunctuationId(-1), -1);
}

// The code names tokens, the tests of token streams too: each name must keep
// the number of its character, and the three word classes theirs.
TEST(QasmTables, TokenNamesKeepTheirNumbers) {
  // Pairs each named token with its character. Each pair is checked by itself, so the order of the
  // entries does not affect the result.
  const std::pair<TokenId, char> punctuation[] = {
      {tok::kTab, '\t'},        {tok::kCarriageReturn, '\r'}, {tok::kLineFeed, '\n'},   {tok::kBlank, ' '},
      {tok::kExclamation, '!'}, {tok::kQuote, '"'},          {tok::kHash, '#'},        {tok::kDollar, '$'},
      {tok::kPercent, '%'},     {tok::kAmpersand, '&'},      {tok::kApostrophe, '\''}, {tok::kLeftParen, '('},
      {tok::kRightParen, ')'},  {tok::kAsterisk, '*'},       {tok::kPlus, '+'},        {tok::kComma, ','},
      {tok::kMinus, '-'},       {tok::kFullStop, '.'},       {tok::kSlash, '/'},       {tok::kColon, ':'},
      {tok::kSemicolon, ';'},   {tok::kLess, '<'},           {tok::kEquals, '='},      {tok::kGreater, '>'},
      {tok::kQuestion, '?'},    {tok::kAt, '@'},             {tok::kLeftBracket, '['}, {tok::kBackslash, '\\'},
      {tok::kRightBracket, ']'}, {tok::kCaret, '^'},         {tok::kBackquote, '`'},   {tok::kLeftBrace, '{'},
      {tok::kBar, '|'},         {tok::kRightBrace, '}'},     {tok::kTilde, '~'},
  };
  // Comparing the sizes makes the list complete: punctuation added to the set without a pair here
  // fails at once, where the loop alone would pass over it.
  ASSERT_EQ(std::size(punctuation), static_cast<std::size_t>(kPunctuationCount));
  // The cast keeps the argument in the range 0 to 255 whether or not plain char is signed on the
  // platform.
  for (const auto& [id, c] : punctuation) EXPECT_EQ(PunctuationId(static_cast<unsigned char>(c)), id) << c;
  // The word classes start right after the last punctuation id, 34 for '~', and end just below 38,
  // the lowest token in the keyword rows. Adding a punctuation character would therefore collide
  // with the identifier token unless everything above it moved too.
  EXPECT_EQ(tok::kIdentifier, 35);
  EXPECT_EQ(tok::kNumber, 36);
  EXPECT_EQ(tok::kEndOfInput, 37);
}

// Spot checks on the ends of the table and on its one row with flags 1, opaque.
TEST(QasmTables, KeywordTableShape) {
  const auto& rows = QASMKeywords();
  // An assertion rather than an expectation, because the lines below index up to row 169 and would
  // read past the end of a shorter table.
  ASSERT_EQ(rows.size(), 170u);
  EXPECT_EQ(rows[0].text, "barrier");
  EXPECT_EQ(rows[31].text, "opaque");
  EXPECT_EQ(rows[31].flags, 1u);
  EXPECT_EQ(rows[169].text, "");
  EXPECT_EQ(rows[169].token, 208);
  // Token numbers that no keyword row may use. 108 is among them because it is the id of a freshly
  // made Token; a keyword with that number would look the same as a token not yet filled in.
  std::set<TokenId> never = {107, 108, 109, 110, 111, 183, 193, 194, 195};
  for (const auto& row : rows) EXPECT_EQ(never.count(row.token), 0u) << row.text;
}

// The whole table, row by row: the gate words come from the gate table, so a
// row moved, lost or given another id shows here.
TEST(QasmTables, KeywordRowsInLookupOrder) {
  // Each entry is text, token, flags. In the flags, 1 stands for OpenQASM 2 and 2 for OpenQASM 3,
  // so 3 means both: opaque has 1, bit has 2, cx has 3. Spellings of one thing share a token, as
  // cx and cnot share 63 and asin and arcsin share 120. Tokens do not rise steadily with the row
  // (gate is 43, right after dcx with 68), so sorting the table by token would break this order.
  const KeywordRecord expected[] = {
      {"barrier", 45, 3}, {"c3sqrtx", 46, 3}, {"c3x", 47, 3}, {"c4x", 48, 3}, {"ccx", 49, 3}, {"ch", 50, 3},
      {"cp", 51, 3}, {"cphase", 51, 3}, {"crx", 52, 3}, {"cry", 53, 3}, {"crz", 54, 3}, {"cswap", 55, 3},
      {"csx", 56, 3}, {"cu", 57, 3}, {"cu1", 58, 3}, {"cu3", 59, 3}, {"cs", 60, 3}, {"csdg", 61, 3}, {"ct", 62, 3},
      {"cx", 63, 3}, {"cnot", 63, 3}, {"CX", 64, 3}, {"cy", 65, 3}, {"cz", 66, 3}, {"ecr", 67, 3}, {"dcx", 68, 3},
      {"gate", 43, 3}, {"h", 69, 3}, {"id", 70, 3}, {"if", 71, 3}, {"measure", 72, 3}, {"opaque", 73, 1},
      {"phase", 74, 3}, {"p", 74, 3}, {"rc3x", 75, 3}, {"rccx", 76, 3}, {"reset", 77, 3}, {"rx", 78, 3},
      {"rxx", 79, 3}, {"ry", 80, 3}, {"rz", 81, 3}, {"rv", 82, 3}, {"ryy", 83, 3}, {"rzx", 84, 3}, {"rzz", 85, 3},
      {"s", 86, 3}, {"sdg", 87, 3}, {"swap", 88, 3}, {"sx", 89, 3}, {"sxdg", 90, 3}, {"t", 91, 3}, {"tdg", 92, 3},
      {"u", 93, 3}, {"U", 94, 3}, {"u0", 95, 3}, {"u1", 96, 3}, {"u2", 97, 3}, {"u3", 98, 3}, {"x", 99, 3},
      {"y", 100, 3}, {"z", 101, 3}, {"iswap", 102, 3}, {"delay", 103, 3}, {"nop", 104, 3}, {"gphase", 105, 3},
      {"r", 106, 3}, {"E", 38, 3}, {"e", 38, 3}, {"OPENQASM", 39, 3}, {"include", 40, 3}, {"qreg", 41, 3},
      {"creg", 42, 3}, {"pi", 112, 3}, {"PI", 112, 3}, {"Pi", 112, 3}, {"sin", 113, 3}, {"cos", 114, 3},
      {"tan", 115, 3}, {"ln", 116, 3}, {"exp", 117, 3}, {"sqrt", 118, 3}, {"cbrt", 119, 3}, {"asin", 120, 3},
      {"acos", 121, 3}, {"atan", 122, 3}, {"arccos", 121, 3}, {"arcsin", 120, 3}, {"arctan", 122, 3},
      {"ceiling", 123, 2}, {"floor", 124, 2}, {"log", 125, 2}, {"mod", 126, 2}, {"popcount", 127, 2},
      {"rotr", 128, 2}, {"rotl", 129, 2}, {"def", 130, 2}, {"qubit", 131, 2}, {"bit", 132, 2}, {"const", 133, 2},
      {"uint", 134, 2}, {"int", 135, 2}, {"float", 136, 2}, {"angle", 137, 2}, {"complex", 138, 2},
      {"bool", 139, 2}, {"tau", 140, 2}, {"euler", 141, 2}, {"array", 142, 2}, {"duration", 143, 2},
      {"stretch", 144, 2}, {"let", 145, 2}, {"real", 146, 2}, {"imag", 147, 2}, {"pow", 148, 2}, {"true", 150, 2},
      {"false", 149, 2}, {"++", 151, 2}, {"--", 152, 2}, {"**", 153, 2}, {"||", 154, 2}, {"&&", 155, 2},
      {"==", 156, 2}, {"!=", 157, 2}, {"+=", 158, 2}, {"-=", 159, 2}, {"*=", 160, 2}, {"/=", 161, 2},
      {"&=", 162, 2}, {"|=", 163, 2}, {"^=", 164, 2}, {"<<=", 165, 2}, {">>=", 166, 2}, {"%=", 167, 2},
      {"**=", 168, 2}, {">=", 169, 2}, {"<=", 170, 2}, {">>", 171, 2}, {"<<", 172, 2}, {"<-", 185, 2},
      {"->", 186, 2}, {"print", 173, 2}, {"else", 174, 2}, {"break", 175, 2}, {"continue", 176, 2},
      {"end", 177, 2}, {"for", 178, 2}, {"while", 179, 2}, {"switch", 180, 2}, {"case", 181, 2}, {"in", 182, 2},
      {"default", 184, 2}, {"dim", 187, 2}, {"sizeof", 188, 2}, {"readonly", 189, 2}, {"mutable", 190, 2},
      {"extern", 191, 2}, {"return", 192, 2}, {"/*", 196, 2}, {"*/", 197, 2}, {"pragma", 198, 2}, {"box", 199, 2},
      {"ctrl", 200, 2}, {"negctrl", 201, 2}, {"inv", 202, 2}, {"input", 203, 2}, {"output", 204, 2},
      {"defcalgrammar", 205, 2}, {"cal", 206, 2}, {"defcal", 207, 2}, {"", 208, 3},
  };
  const auto& rows = QASMKeywords();
  // Equal sizes are required before the loop, since it uses one index for both tables.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The three fields are checked separately with the row number in the message, so a failure
    // tells which field changed, and two swapped rows show up at both of their positions.
    EXPECT_EQ(rows[i].text, expected[i].text) << "row " << i;
    EXPECT_EQ(rows[i].token, expected[i].token) << "row " << i;
    EXPECT_EQ(rows[i].flags, expected[i].flags) << "row " << i;
  }
}

// Looks words up under both dialects. A row counts when its flags include the dialect asked for;
// otherwise the word gives -1, as an unknown word does.
TEST(QasmTables, KeywordLookupPerDialect) {
  // One word with the token expected in each dialect, where -1 means the word is no keyword there.
  struct Case {
    const char* word;
    TokenId qasm2;
    TokenId qasm3;
  };
  // Matching is case-sensitive, but some words have several spellings as separate rows: pi, PI and
  // Pi all give 112, while pI has no row and gives -1. Case can also tell two gates apart, as with
  // u (93) and U (94). For the dialects, opaque with flags 1 gives 73 and then -1, and pow with
  // flags 2 gives -1 and then 148.
  const Case cases[] = {
      {"pi", 112, 112},  {"PI", 112, 112},   {"Pi", 112, 112},   {"pI", -1, -1},     {"U", 94, 94},
      {"u", 93, 93},     {"CX", 64, 64},     {"cx", 63, 63},     {"cnot", 63, 63},   {"e", 38, 38},
      {"E", 38, 38},     {"opaque", 73, -1}, {"bit", -1, 132},   {"def", -1, 130},   {"true", -1, 150},
      {"pow", -1, 148},  {"ceiling", -1, 123}, {"defcal", -1, 207}, {"arcsin", 120, 120}, {"q", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupKeyword(c.word, kDialectQasm2), c.qasm2) << c.word;
    EXPECT_EQ(LookupKeyword(c.word, kDialectQasm3), c.qasm3) << c.word;
  }
}

TEST(QasmTables, GrammarKeywordsAreReservedInOpenQasm3Alone) {
  // Every keyword of the OpenQASM 3 grammar is a word no writer gives as a
  // name; the three that this reader takes as names stay names to it (a
  // program may call a variable im), and OpenQASM 2.0 leaves them free.
  std::size_t count = 0;
  // The call returns the word array and writes its length into count, which is why the loop below
  // is bounded by count.
  const char* const* words = OpenQasm3GrammarKeywords(&count);
  EXPECT_EQ(count, 56u);
  std::set<std::string> names_here;
  for (std::size_t k = 0; k < count; ++k) {
    // Holds for all 56 words, including the three that the reader still reads as identifiers:
    // being reserved and having a keyword token are separate questions.
    EXPECT_TRUE(IsReservedWord(words[k], QasmDialect::kOpenQasm3)) << words[k];
    // Collects the words that get the plain identifier token. If a grammar keyword lost its row in
    // the keyword table, it would turn up in this set and fail the comparison below.
    if (WordToken(words[k], QasmDialect::kOpenQasm3) == tok::kIdentifier) names_here.insert(words[k]);
  }
  // The other 53 words must therefore have a token of their own. The set is sorted, so the order
  // of the grammar list plays no part.
  EXPECT_EQ(names_here, (std::set<std::string>{"durationof", "im", "void"}));
  for (const char* word : {"durationof", "im", "void"}) EXPECT_FALSE(IsReservedWord(word, QasmDialect::kOpenQasm2));
  // Having a keyword row does not make a word reserved: e has token 38 in both dialects but is
  // still free as a name. pi_1 shows that the whole word is compared, not a prefix such as pi.
  for (const char* word : {"q", "meas", "e", "dt", "pi_1"}) EXPECT_FALSE(IsReservedWord(word, QasmDialect::kOpenQasm3));
}

// The reverse of the keyword lookup, from token to text. Where several rows share a token, the
// earliest one valid in OpenQASM 3 wins, so the row order decides the spelling: 51 gives cp
// because its row comes before cphase, and 38 gives E because its row comes before e.
TEST(QasmTables, KeywordTextTakesTheFirstOpenQasm3Row) {
  EXPECT_EQ(GetKeywordText(51), "cp");
  EXPECT_EQ(GetKeywordText(63), "cx");
  EXPECT_EQ(GetKeywordText(74), "phase");
  EXPECT_EQ(GetKeywordText(112), "pi");
  EXPECT_EQ(GetKeywordText(38), "E");
  // 73 belongs to opaque alone, whose flags leave out OpenQASM 3, and 108 has no row at all.
  // Neither finds a text, and the call answers without throwing.
  EXPECT_EQ(GetKeywordText(73), "");
  EXPECT_EQ(GetKeywordText(108), "");
}

TEST(QasmTables, ErrorMessages) {
  // 113 messages cover the codes 0 to 112.
  EXPECT_EQ(QASMErrorMessages().size(), 113u);
  EXPECT_EQ(GetErrorMessage(QasmError::kNone), "No error.");
  EXPECT_EQ(GetErrorMessage(QasmError::kNotQasm2), "The provided file does not comply with the QASM 2.0 standard.");
  EXPECT_EQ(GetErrorMessage(QasmError::kInExpected), "keyword \"in\" expected.");
  EXPECT_EQ(GetErrorMessage(QasmError::kFileNotOpened), "The given file can't be opened.");
  EXPECT_EQ(GetErrorMessage(QasmError::kSliceOutOfRange), "Slice index is out of range.");
  // Tests both edges of the range: 113 is one past the last code, and -1 would turn into a huge
  // index if converted to an unsigned type. Both must throw instead of reading outside the table.
  EXPECT_THROW(GetErrorMessage(static_cast<ErrorCode>(113)), std::out_of_range);
  EXPECT_THROW(GetErrorMessage(static_cast<ErrorCode>(-1)), std::out_of_range);
  // Keeps each message on a single line, so that text built from it is not split in the middle.
  for (const auto& message : QASMErrorMessages()) EXPECT_EQ(message.find('\n'), std::string::npos);
}

// The message table is made from the list of named codes; every code keeps
// the number and the message, word for word, that reports have always shown.
TEST(QasmTables, EveryCodeKeepsItsNumberAndMessage) {
  // The codes are written as plain integers, not by name, so that reordering the named codes
  // cannot change both sides of the comparison alike. Adjacent string literals are joined by the
  // compiler, so a message split over two source lines is still one text, and the space at the end
  // of the first part belongs to it.
  const std::pair<int32_t, const char*> rows[] = {
      {0, "No error."},
      {1, "An identifier is expected. This error could also be because you are using a reserved keyword as a "
          "variable or a register name, or the variable is not in the current scope."},
      {2, "Duplicate definition."},
      {3, "Insufficient memory."},
      {4, "Left parenthesis expected."},
      {5, "Parameter expected."},
      {6, "Unexpected end of file."},
      {7, "Right parenthesis expected."},
      {8, "Left curly braces expected."},
      {9, "Semicolon expected."},
      {10, "Left square bracket expected."},
      {11, "Right square bracket expected."},
      {12, "Non-negative integer expected."},
      {13, "Quotation mark expected."},
      {14, "Filename expected."},
      {15, "Full stop expected."},
      {16, "Filename extension expected."},
      {17, "The default include file is expected."},
      {18, "Undefined or invalid parameter."},
      {19, "Error in arithmetic expression."},
      {20, "Divide by zero."},
      {21, "Number format Error."},
      {22, "Invalid instruction passed."},
      {23, "The number provided is out of range."},
      {24, "User-defined gate not found."},
      {25, "The parameter list does not match."},
      {26, "Invalid Register Name."},
      {27, "Invalid operator."},
      {28, "Classical register expected."},
      {29, "Quantum register expected."},
      {30, "At least one qubit expected."},
      {31, "The provided file does not comply with the QASM 2.0 standard."},
      {32, "The provided file does not comply with the OpenQASM 3.0 standard."},
      {33, "Check for equality expected."},
      {34, "Error registering the gate with the quantum circuit."},
      {35, "Recursive inclusion of a user-defined gate is not supported at this time."},
      {36, "Unable to create the quantum gate. It may be due to insufficient memory or a malformed instruction."},
      {37, "Invalid classical bit."},
      {38, "Invalid classical register used."},
      {39, "Left square bracket or a semicolon expected."},
      {40, "Identifier or a left square bracket expected. The error could also be due to using a reserved keyword "
           "as a variable, constant, or register name."},
      {41, "Invalid array index."},
      {42, "Invalid data type used."},
      {43, "Comma expected."},
      {44, "Error loading initializer list."},
      {45, "Only float[32] or float[64] supported."},
      {46, "float data type keyword expected."},
      {47, "Left or right square bracket expected."},
      {48, "Feature not supported."},
      {49, "Insufficient data."},
      {50, "Data size mismatch for the given operation."},
      {51, "Right curly bracket expected."},
      {52, "Bit Slicing is not supported for this data type."},
      {53, "Assignment operator expected."},
      {54, "Concatenation or semicolon expected."},
      {55, "Bit register or a CREG expected."},
      {56, "Can not assign to a constant."},
      {57, "A gate definition is expected."},
      {58, "Mismatch of register sizes used in the instruction."},
      {59, "A Quantum Register can not be assigned values."},
      {60, "keyword \"in\" expected."},
      {61, "More than one default statement provided."},
      {62, "The case statement must have at least one element."},
      {63, "Members of the case statement are not unique."},
      {64, "-> expected."},
      {65, "Array expected."},
      {66, "The declared array must have at least one dimension."},
      {67, "Missing data type or unspecified data type."},
      {68, "#dim expected for dynamic arrays."},
      {69, "function not defined."},
      {70, "Insufficient number of parameters provided."},
      {71, "A return statement is not expected here."},
      {72, "The subroutine did not return the expected data type."},
      {73, "Invalid number of qubits passed to the instruction."},
      {74, "There was an error in the qubit list."},
      {75, "The size of the qubit registers must be uniform for broadcasting in user-defined gates."},
      {76, "The preceding gate instruction required additional arguments or it was missing a semicolon at the end "
           "or it was invalid."},
      {77, "A numerical value was expected."},
      {78, "There was an error in the physical qubit definition."},
      {79, "')' symbol was not expected here."},
      {80, "There was an error executing the quantum circuit."},
      {81, ""},
      {82, ""},
      {83, "This circuit can't be run using the 'OpenQASM.load' or 'OpenQASM.loads' methods or using "
           "'QuantumCircuit.from_qasm_file' or 'QuantumCircuit.from_qasm_str' methods. Use 'BackendV2:run' instead."},
      {84, "pragma expected."},
      {85, "Delay instruction is not supported."},
      {86, "Extern statement is not supported."},
      {87, "Error generating instruction. This may be due to an incorrect register index or an incorrect "
           "instruction format."},
      {88, "Incorrect number of parameters provided."},
      {89, "The given file can't be opened."},
      {90, "The gate modifier sequence is invalid."},
      {91, "Only up to 4 ctrl and negctrl modifiers are supported."},
      {92, "inv gate modifier must be unique."},
      {93, "pow gate modifier must be unique."},
      {94, "The number of qubits does not match the control modifier sequence."},
      {95, "The inverse of this gate is currently not supported."},
      {96, "The control modifier for this gate is currently unsupported."},
      {97, "Assignment operation is not expected for input data types"},
      {98, "Input operation is not supported for this data type."},
      {99, "Output operation is not supported for this data type."},
      {100, "Input parameter size mismatch."},
      {101, "Input declared. But parameters were not provided."},
      {102, "There was an internal error in one of the bit registers."},
      {103, "OpenPulse Grammar is not supported."},
      {104, "'continue' statement is not supported in this block."},
      {105, "'break' statement is not supported in this block."},
      {106, "Expression can't be evaluated."},
      {107, "The given identifier matches the name of an existing gate, and it cannot be redeclared."},
      {108, "The given identifier matches the name of an existing subroutine, and it cannot be redeclared."},
      {109, "The given identifier matches the name of a qubit register, and it cannot be redeclared in this location."},
      {110, "'output' bit registers can only be created in the global scope."},
      {111, "Too many slice indices."},
      {112, "Slice index is out of range."},
  };
  // Since the codes listed are distinct and run from 0 to 112, equal sizes mean that the whole
  // table is covered. A new code needs a row here as well.
  ASSERT_EQ(std::size(rows), QASMErrorMessages().size());
  for (const auto& [code, message] : rows) EXPECT_EQ(GetErrorMessage(static_cast<ErrorCode>(code)), message) << code;
}

// The comparison covers order as well as content, so reordering the list fails too. By the keyword
// rows it reads x, y, z, h, phase, s, sdg, sx, t, rx, ry, rz, u1, u3, u.
TEST(QasmTables, SingleQubitGateTokens) {
  EXPECT_EQ(SingleQubitGateTokens(),
            (std::vector<TokenId>{99, 100, 101, 69, 74, 86, 87, 89, 91, 78, 80, 81, 96, 98, 93}));
  EXPECT_TRUE(IsSingleQubitGateToken(99));
  EXPECT_TRUE(IsSingleQubitGateToken(93));
  // 63 is cx, which acts on two qubits. 94 is U, which stays out although u (93) is in, so the two
  // spellings are not interchangeable for this check.
  EXPECT_FALSE(IsSingleQubitGateToken(63));
  EXPECT_FALSE(IsSingleQubitGateToken(94));
}

// The starting id 108 is neither punctuation, nor a word class, nor the token of a keyword row, so
// a token that has not been filled in matches none of them.
TEST(QasmTables, FreshTokenHasNoId) {
  Token t;
  EXPECT_EQ(t.id, 108);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.value, 0);
}

// Checks single steps of the automaton that recognises numeric literals. Its input is a token id,
// not a character, and kNone means that the token cannot continue the literal.
TEST(QasmTables, NumericLiteralAutomaton) {
  using S = LiteralState;
  EXPECT_EQ(NumericLiteralTransition(S::kStart, tok::kMinus), S::kAfterSign);
  EXPECT_EQ(NumericLiteralTransition(S::kStart, tok::kFullStop), S::kAfterPoint);
  // One sign at most: a second minus straight after the first is refused.
  EXPECT_EQ(NumericLiteralTransition(S::kAfterSign, tok::kMinus), S::kNone);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterInteger, tok::kNumber), S::kNone);
  // A literal may begin with its point: for .5 the steps are kStart, kAfterPoint, kAfterFraction.
  // Another point after that, as in .5.2, is refused by the next check.
  EXPECT_EQ(NumericLiteralTransition(S::kAfterPoint, tok::kNumber), S::kAfterFraction);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterFraction, tok::kFullStop), S::kNone);
  // The exponent may carry a sign or go without one: after the mark, +3 passes through
  // kAfterExponentSign and 3 goes directly, and both end in kComplete. A second sign, as in +-3,
  // gives kNone.
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentMark, tok::kPlus), S::kAfterExponentSign);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentMark, tok::kNumber), S::kComplete);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentSign, tok::kNumber), S::kComplete);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentSign, tok::kMinus), S::kNone);
}
