// Classical bits that discard their outcomes (ClassicalRegister::discards,
// circuit/shown_clbits.h) in a circuit or gate attached to another. What they
// receive stays discarded in the result: it never lands on a bit of the host
// that keeps its outcomes, nor on one that a condition of the host reads.
//
// Without a clbit list, the attached bits that keep their outcomes land on
// the host's bits that keep theirs, the i-th on the i-th, and those that
// discard land together on one bit of the host that discards, that no
// condition of the host reads and that no other attached bit lands on: the
// lowest such bit, else a new one-bit register that discards, named as the
// loader names it ("discarded", else the first free of discarded_1,
// discarded_2, ...). A clbit list names a host bit either for each attached
// bit (one that discards must then land on one that discards) or for each
// attached bit that keeps its outcomes, the others landing as without a list;
// either way, a bit that keeps its outcomes must land on one that keeps them.
// Where neither side has a bit that discards, nothing here changes a thing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "circuit/gate.h"
#include "circuit/quantum_circuit.h"

namespace operations {

// The classical bits of what is attached.
struct AttachedClbits {
  const char* what = "circuit";  // "circuit" or "gate", as the messages call it
  uint64_t count = 0;
  // The bits that discard, by place among the count, each with its name
  // there; ascending.
  std::vector<std::pair<uint64_t, std::string>> discarding;
  // The first of discarding that a condition of the attached records reads,
  // or discarding.size(): a bit that is read cannot share a bit of the host
  // with the others.
  std::size_t read = 0;

  uint64_t Kept() const { return count - discarding.size(); }
};

AttachedClbits ClbitsOf(const QuantumCircuit& other);
// A gate's bits are those of its record; to_gate tells which of them discard.
AttachedClbits ClbitsOf(const Gate& gate, const InstructionPtr& record);

// What an attach holds while it may add a register to host (see
// LinkedEngineHold): host's engine core where the attached bits include some
// that discard (it adds one only where the host has no bit to share),
// nothing otherwise.
LinkedEngineHold LandingHold(const QuantumCircuit& host, const QuantumCircuit& other);
LinkedEngineHold LandingHold(const QuantumCircuit& host, const Gate& gate);

// Whether host has a bit that keeps its outcomes for each attached bit that does.
bool HasClbitRoom(const QuantumCircuit& host, const AttachedClbits& attached);
// The refusal where it has not: message as it stands where host has too few
// bits of any kind, else with the first of the host's bits that discard named.
std::string NarrowHostMessage(const QuantumCircuit& host, const AttachedClbits& attached, const std::string& message);

// The list that stands for none: fallback where neither side has a bit that
// discards, else the host's bits that keep their outcomes, one for each
// attached bit that keeps its own.
std::vector<int64_t> DefaultClbits(const QuantumCircuit& host, const AttachedClbits& attached,
                                   std::vector<int64_t> fallback);

struct ClbitLanding {
  std::vector<int64_t> clbits;  // attached bit j lands on host bit clbits[j]
  // Not empty: clbits names host bit num_clbits, of the one-bit register of
  // this name that discards, which AddLandingRegister adds.
  std::string added;
};

// Where each attached bit lands, given clbits in either form (or
// DefaultClbits' list), already checked against host's bits: at least
// attached.count entries name a bit for each attached bit (the others are
// left as they are), fewer name one for each attached bit that keeps its
// outcomes. RunTimeError, naming the bit, for a bit that discards listed
// on a host bit that does not, and for one that a condition reads and that
// the list does not place.
ClbitLanding LandClbits(const QuantumCircuit& host, const AttachedClbits& attached, std::vector<int64_t> clbits);

// Adds the register that landing lands on, where it needs one; call once
// nothing else can fail.
void AddLandingRegister(QuantumCircuit& host, const ClbitLanding& landing, const LinkedEngineHold& hold);

}  // namespace operations
