/*
 * Expands the gate table once for each thing needed from it: a token list and a ctrl-place list,
 * both checked at compile time, and the GateWord rows with their appliers. The rows are built on
 * first use, and an array indexed by token points into them, so looking up a word takes no search.
 * The remaining functions judge a program's own gate definitions: whether the name collides with a
 * language word or an included gate, and whether the text equals the library's, token for token.
 */
#include "qasm/gate_words.h"

#include <array>
#include <utility>

#include "circuit/fork_handlers.h"
#include "circuit/gate_names.h"
#include "gates/gate_methods.h"
#include "text/qasm_gate_library.h"

namespace {

// f(angles[0], ..., angles[n-1]).
template <typename F, std::size_t... I>
auto WithAngles(const double* angles, std::index_sequence<I...>, F&& f) {
  return f(angles[I]...);
}

// One application of a row's method: its angles, then its qubits, in the
// order a program writes them.
#define HFL_WORD_APPLIER(...) \
  [](QuantumCircuit& c, const double* p, const uint64_t* q) -> std::shared_ptr<Gate> { __VA_ARGS__; }
// The variadic part holds the qubits, which therefore follow the angles; n must be a compile-time
// constant because it sizes the index sequence.
#define HFL_WORD_ANGLES(method, n, ...) \
  WithAngles(p, std::make_index_sequence<n>(), [&](auto... a) { return gates::method(c, a..., __VA_ARGS__); })
#define HFL_WORD_APPLIER_Fixed(method, n) HFL_WORD_APPLIER((void)p; return gates::method(c, q[0]))
#define HFL_WORD_APPLIER_Angle(method, n) HFL_WORD_APPLIER(return HFL_WORD_ANGLES(method, n, q[0]))
#define HFL_WORD_APPLIER_Pair(method, n) HFL_WORD_APPLIER((void)p; return gates::method(c, q[0], q[1]))
#define HFL_WORD_APPLIER_AnglePair(method, n) HFL_WORD_APPLIER(return HFL_WORD_ANGLES(method, n, q[0], q[1]))
#define HFL_WORD_APPLIER_Triple(method, n) HFL_WORD_APPLIER((void)p; return gates::method(c, q[0], q[1], q[2]))
// These rows carry a null apply, so a caller has to deal with such words before calling through
// the pointer.
#define HFL_WORD_APPLIER_Own(method, n) nullptr
#define HFL_WORD_APPLIER_NoMethod(method, n) nullptr

constexpr int QubitsOf(WordShape shape) {
  switch (shape) {
    case WordShape::kFixed:
    case WordShape::kAngle: return 1;
    case WordShape::kPair:
    case WordShape::kAnglePair: return 2;
    case WordShape::kTriple: return 3;
    // Own and NoMethod rows get 0 because their shape fixes no number of qubits.
    default: return 0;
  }
}

// Every word has a token of its own below 256 (the loaders index arrays by
// token), and the single-qubit ctrl list is numbered 1 to n without gaps.
constexpr TokenId kWordTokens[] = {
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, ...) token,
#include "circuit/gate_table.def"
};
constexpr bool TokensDistinct() {
  for (std::size_t i = 0; i < std::size(kWordTokens); ++i) {
    if (kWordTokens[i] < 0 || kWordTokens[i] > 255) return false;
    // Starting at i + 1 compares each pair once and no token with itself.
    for (std::size_t j = i + 1; j < std::size(kWordTokens); ++j) {
      if (kWordTokens[i] == kWordTokens[j]) return false;
    }
  }
  return true;
}
static_assert(TokensDistinct(), "two words of the gate table share a token id, or one is not below 256");
constexpr int32_t kCtrlOrders[] = {
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, qasm2, ctrl_order, ...) ctrl_order,
#include "circuit/gate_table.def"
};
static_assert(IsRegistrationOrder(kCtrlOrders), "the ctrl places of the gate table repeat or skip a number");

std::vector<GateWord> BuildGateWords() {
  // A row with a single text leaves texts[1] null, as aggregate initialisation zeroes the omitted
  // element.
  return {
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, qasm2, ctrl_order, Controlled, ...)    \
  {token, {__VA_ARGS__}, WordShape::k##shape, angles, QubitsOf(WordShape::k##shape), Qasm2Use::k##qasm2, \
   ctrl_order, tok::k##Controlled, HFL_WORD_APPLIER_##shape(method, angles)},
#include "circuit/gate_table.def"
  };
}

}  // namespace

// Never destroyed: interpreters on other threads may still read it while the
// process's exit handlers run.
const std::vector<GateWord>& GateWords() {
  // Initialisation of a local static runs once even when threads race here, and the const vector
  // never reallocates, so pointers to its elements stay valid.
  static const std::vector<GateWord>& words = *new std::vector<GateWord>(BuildGateWords());
  return words;
}

const GateWord* FindGateWord(TokenId id) {
  static const std::array<const GateWord*, 256> by_token = [] {
    // Value-initialised to null, which is what a token without a word returns.
    std::array<const GateWord*, 256> index{};
    for (const GateWord& word : GateWords()) {
      if (word.token >= 0 && word.token < 256) index[static_cast<std::size_t>(word.token)] = &word;
    }
    return index;
  }();
  // TokenId can be negative, so both ends are tested before the cast.
  return id >= 0 && id < 256 ? by_token[static_cast<std::size_t>(id)] : nullptr;
}
// Any id would do: the first call builds both the word list and the token index.
const MadeAtImport gate_words_made_at_import([] { FindGateWord(0); });

bool IsDefinableGateWord(TokenId id) { return InGateWordRange(id) && id != tok::kIf && id != tok::kOpaque; }

std::string GateWordDefinitionFault(TokenId id, const std::string& name, QasmDialect dialect, bool include_read) {
  const char* language = dialect == QasmDialect::kOpenQasm2 ? "OpenQASM 2.0" : "OpenQASM 3";
  // Tested first, so a language word is refused even when nothing is included; for other names the
  // include decides.
  if (IsLanguageWord(id, dialect))
    return "Duplicate definition: " + name + " is a built-in word of " + language + ".";
  return include_read ? IncludedGateDefinitionFault(name, dialect) : "";
}

std::string IncludedGateDefinitionFault(const std::string& name, QasmDialect dialect) {
  if (!IncludeDefinesGate(dialect, name)) return "";
  return "Duplicate definition: " + name + " is a gate of " + StandardIncludeFile(dialect) +
         ", which the program includes.";
}

std::string EarlierDefinitionFault(const std::vector<GateDefinition>& definitions, QasmDialect dialect) {
  for (const GateDefinition& definition : definitions) {
    std::string fault = IncludedGateDefinitionFault(definition.name, dialect);
    if (!fault.empty()) return fault;
  }
  return "";
}

namespace {

// The words and signs of a text, blanks and line ends left out.
std::vector<std::string> TextTokens(const std::string& text) {
  std::vector<std::string> tokens;
  auto word_character = [](char c) {
    // The point belongs to words so that 0.5 stays one token.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  // Each branch advances i itself, by at least one character.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (word_character(c)) {
      std::size_t j = i;
      while (j < text.size() && word_character(text[j])) ++j;
      tokens.push_back(text.substr(i, j - i));
      i = j;
    } else {
      // Signs are split singly: "rx(-0.5) a;" becomes rx, (, -, 0.5, ), a and ;.
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  return tokens;
}

}  // namespace

bool IsLibraryDefinition(QasmDialect dialect, const std::string& name, const std::string& text) {
  const char* library = LibraryGateDefinition(dialect, name);
  if (library == nullptr) return false;
  std::vector<std::string> own = TextTokens(library);
  // The library text starts with the keyword, while the caller's text begins after it, so the
  // keyword is dropped before comparing.
  if (own.empty() || own.front() != "gate") return false;
  own.erase(own.begin());
  // Spelling counts: renaming a qubit argument, or writing 0.50 for 0.5, makes the texts differ.
  return TextTokens(text) == own;
}
