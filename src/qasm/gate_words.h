// The OpenQASM gate words of the gate table's Word columns: each word's token,
// the shape of call it takes and how both loaders apply it, all from the row
// whose method the word names.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "qasm/qasm_tables.h"

class Gate;
class QuantumCircuit;

// The method column a word comes from: Fixed words apply to every qubit
// listed; Own and NoMethod words (delay, c3x, measure, ...) the loaders apply
// by hand.
enum class WordShape { kFixed, kAngle, kPair, kAnglePair, kTriple, kOwn, kNoMethod };

// What the OpenQASM 2.0 loader does with a word (OpenQASM 3 applies them all):
// qelib1.inc's gates are applied and cannot be defined again once that file is
// included; Extra words are applied and may be defined by a program; Core
// words (U, CX, barrier, measure, reset) are the language's own; Defined words
// are applied only as gates the program defines.
enum class Qasm2Use { kQelib1, kExtra, kCore, kDefined };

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
