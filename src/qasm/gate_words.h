// The OpenQASM gate words of the gate table's Word columns: each word's token,
// the shape of call it takes and how both loaders apply it, all from the row
// whose method the word names.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qasm/gate_definition.h"
#include "qasm/qasm_tables.h"

class Gate;
class QuantumCircuit;

// The method column a word comes from: Fixed words apply to every qubit
// listed; Own and NoMethod words (delay, c3x, measure, ...) the loaders apply
// by hand.
enum class WordShape { kFixed, kAngle, kPair, kAnglePair, kTriple, kOwn, kNoMethod };

// What the OpenQASM 2.0 loader does with a word (OpenQASM 3 applies them all):
// Applied words are applied as the row's method; Core words (U, CX, barrier,
// measure, reset) are the language's own; Defined words are applied only as
// gates the program defines.
enum class Qasm2Use { kApplied, kCore, kDefined };

// Appends one application: the angles and the qubits in the order written.
using GateWordApplier = std::shared_ptr<Gate> (*)(QuantumCircuit& circuit, const double* angles,
                                                  const uint64_t* qubits);

struct GateWord {
  TokenId token;
  const char* texts[2];  // synonyms in keyword-table order; the second may be null
  WordShape shape;
  int angles;  // parameters of one application
  int qubits;  // qubits of one application
  Qasm2Use qasm2;
  int ctrl_order;      // place among the words that take one ctrl modifier, from 1; 0: none
  TokenId controlled;  // the word one ctrl turns it into (tok::kNoToken when none)
  GateWordApplier apply;  // null for Own and NoMethod words
};

// The words in gate-table order.
const std::vector<GateWord>& GateWords();
// The word of a token id; null for a token that is no gate word of the table.
const GateWord* FindGateWord(TokenId id);
// The ids a gate call can begin with: barrier (45) to r (106), which holds the
// gate words and a few statement words (if, measure, opaque, ...), and the id
// of any further word of the gate table.
inline bool InGateWordRange(TokenId id) {
  return (id >= tok::kBarrier && id <= tok::kR) || FindGateWord(id) != nullptr;
}

// Whether a gate definition's name is a word of the gate range that the
// definition rule below decides: every gate word, and gphase and nop, but no
// statement word of that range (if, opaque), which names nothing.
bool IsDefinableGateWord(TokenId id);

// A gate definition named like a built-in gate (`gate cz a, b { ... }`) in
// either dialect: refused when the word is the language's own (U, measure,
// ...) or a gate of the dialect's standard include file that the program has
// included, which it would define again; then the report that names the word
// (E2). Otherwise empty: the definition is the program's own, and its body
// serves every call of the name from its closing brace on, in place of the
// built-in gate, so a definition never stands aside silently.
std::string GateWordDefinitionFault(TokenId id, const std::string& name, QasmDialect dialect, bool include_read);
// That report for a definition of a gate the dialect's standard include file
// defines, the program including the file; empty for any other name.
std::string IncludedGateDefinitionFault(const std::string& name, QasmDialect dialect);
// The report for the first of the definitions read so far that the standard
// include file defines, at the program's first include of that file: the
// include would define the gate again, as a definition after it would (a
// definition does not stand aside for the include, nor the include for it);
// empty when none is.
std::string EarlierDefinitionFault(const std::vector<GateDefinition>& definitions, QasmDialect dialect);

// Whether the source text of a gate definition, from after its keyword
// "gate" to its closing brace, is the definition the writers give the
// built-in gate of that name in the dialect (text/qasm_gate_library.h), up
// to blanks and line ends: such a definition stands for the built-in gate
// while MeansBuiltinGate holds, so text the writers make loads again as
// written.
bool IsLibraryDefinition(QasmDialect dialect, const std::string& name, const std::string& text);

// Whether a call of `definition` means the built-in gate of its name at this
// point of a load. It does when its text is the writers' definition of that
// gate (library_word) and every gate its body calls means the built-in gate
// there too: a gate word the program defines nowhere, or a definition that
// passes this test in its turn. A redefined `cx` thus makes `dcx` its body,
// wherever that `cx` stands; and a body that calls a definition the program
// has not read yet means no gate yet, so its calls expand it and fail as a
// call of that gate would. `called(record, &named)` is the loader's one
// answer to what a body's call names now: the definition read by then, or
// null; *named says whether the program defines the name at all. A meaning
// changes only when a further definition is read, and only to the built-in.
template <class Called>
bool MeansBuiltinGate(const GateDefinition& definition, const Called& called, int depth = 0) {
  if (definition.library_word == tok::kNoToken) return false;
  // Only the writers' texts are followed, whose calls do not nest this deep
  // nor go round: the bound is a guard, never met.
  constexpr int kLibraryCallDepth = 8;
  if (depth > kLibraryCallDepth) return false;
  for (const GateCallRecord& record : definition.body) {
    bool named = false;
    const GateDefinition* callee = called(record, &named);
    if (!named) continue;
    if (callee == nullptr || !MeansBuiltinGate(*callee, called, depth + 1)) return false;
  }
  return true;
}
