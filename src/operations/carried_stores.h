// The values a circuit stores in its classical bits (QuantumCircuit::clbit_slots)
// when the circuit is attached to another, repeated or made a gate.
//
// A stored value is the value the bit holds at the start of a shot. The text
// of a circuit stores it before its first statement; the text of two circuits
// one after the other stores the second one's values midway, where the first
// one's records may have measured or tested the bit already. A circuit has no
// store midway: a start value stands for a store midway only where the
// records ahead of it neither measure the bit nor test it for another value,
// and the attach is refused anywhere else. A store whose value nothing sees
// (the circuit's own records measure into the bit, unconditionally, before
// anything tests it) is never refused: it is the bit's last stored value,
// carried where the records ahead of it never read the bit's start, as the
// one text keeps it. A gate made by to_gate brings such values too
// (Gate::clbit_slots), through the same rule.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "circuit/quantum_circuit.h"

namespace operations {

// (host bit, slot) pairs that an attach writes into the host's slots.
using CarriedSlots = std::vector<std::pair<uint64_t, int64_t>>;

// The slots the host takes when other is attached to it, other's bit j
// landing on host bit clbits[j]: behind the host (front false), other's
// values are stored after the host's records, and win over the host's own;
// at the front, the host's values are stored after other's records, and win
// over other's. RunTimeError, before anything changes, where a value would
// move past records that measure or test its bit:
// "The attached circuit stores <v> in classical bit <reg>[<i>], which this
// circuit already measures or tests: only a circuit attached at the front can
// bring that value." behind, and at the front "This circuit stores <v> in
// classical bit <reg>[<i>], which the circuit attached at the front measures
// or tests: only a circuit attached behind can leave that value in place."
CarriedSlots CarriedStores(const QuantumCircuit& host, const QuantumCircuit& other,
                           const std::vector<int64_t>& clbits, bool front);
// The same for what a gate brings: its record, in the host's numbering as
// attached, and the values stored beside it (Gate::clbit_slots) as (host
// bit, slot) where they land.
CarriedSlots CarriedGateStores(const QuantumCircuit& host, const InstructionPtr& record, const CarriedSlots& stored,
                               bool front);
void StoreCarriedSlots(QuantumCircuit& host, const CarriedSlots& slots);

// The text of a repetition stores each value again at the start of every
// repetition but the first, which the circuit has no place for where its
// records see the value and measure the bit: "The repeated circuit stores
// <v> in classical bit <reg>[<i>], which it also measures: only its first
// repetition can bring that value."
void RefuseRepeatedStores(const QuantumCircuit& qc);

// A gate brings no value its records see: "A gate cannot carry the values
// stored in the circuit's classical bits (<reg>[<i>] holds <v>); append or
// compose the circuit itself." for the lowest bit whose stored 1 its records
// see, else the lowest whose stored 0 they see. One they overwrite first
// goes with the gate, which carries it as the circuit would.
void RefuseStoresInGate(const QuantumCircuit& qc);

// What a load read (QuantumCircuit::clbit_reads) when circuits meet. A read is
// the value a bit held where the loaded text began, before any of its own
// stores; the load decided what it read there. Where the records of a
// circuit now run before the loaded ones, the bit must still hold that value
// when they begin: records that measure the bit, or a value stored there
// that differs, refuse the attach.

// The reads the host keeps once other is attached to it, other's bit j
// landing on host bit clbits[j], behind (front false) or at the front:
// RunTimeError, before anything changes, where the records that come first
// would change what the later ones read: "The attached circuit read <v>
// from classical bit <reg>[<i>] when it was loaded, which this circuit
// measures: only a circuit attached at the front keeps that value there."
// ("where this circuit stores <w>" for a stored value), and at the front
// "This circuit read <v> from classical bit <reg>[<i>] when it was loaded,
// which the circuit attached at the front measures: only a circuit attached
// behind keeps that value there.".
ClbitReads AttachedReads(const QuantumCircuit& host, const QuantumCircuit& other, const std::vector<int64_t>& clbits,
                         bool front);
// The same for a gate's record (which reads nothing: RefuseReadsInGate) at
// the front of the host, in the host's numbering.
void RefuseFrontRecordReads(const QuantumCircuit& host, const InstructionPtr& record);
// Each repetition but the first reads what the one before left: "The
// repeated circuit read <v> from classical bit <reg>[<i>] when it was loaded,
// which it also measures: only its first repetition reads that value there."
// ("where it also stores <w>").
void RefuseRepeatedReads(const QuantumCircuit& qc);
// A gate is records alone, read wherever it is attached: "A gate cannot
// carry what the circuit read from its classical bits when it was loaded
// (<reg>[<i>] read <v>); append or compose the circuit itself."
void RefuseReadsInGate(const QuantumCircuit& qc);

}  // namespace operations
