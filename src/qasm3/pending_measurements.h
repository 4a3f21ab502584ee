// The classical bits whose value is a measurement the circuit has not run
// yet: the one record of which bits only a run can give. A load refuses a
// program that reads one of them (E83, for it would need a run midway); a
// file run runs the circuit when one is read; and in a circuit that runs as
// a whole exactly these take their values from the shot's measurements,
// every other bit holding what the program left in it from the shot's start.
// A store of the program's own supersedes a bit's measurement: the bit then
// holds what was stored, and reading it needs no run. The record keeps, for
// each bit, the measurement records that write it, pending or run already
// (a run reads what they wrote before the store), so that the store can
// make them stop writing it: the circuit then says by itself what the bit
// holds.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/instruction.h"

class PendingMeasurements {
 public:
  // A measurement record of the circuit writes the bit; a bit pending
  // already stays where it is in the order.
  void Record(uint64_t clbit, const InstructionPtr& measurement) {
    auto [entry, added] = pending_.try_emplace(clbit);
    if (added) order_.push_back(clbit);
    if (entry->second.first.expired()) {
      entry->second.first = measurement;
    } else {
      entry->second.more.emplace_back(measurement);
    }
  }
  // A store into the bit, which takes the place of its measurements: the
  // records that measured into it, each still in the circuit, for the caller
  // to point elsewhere. Those a run has run already go too: what they wrote
  // was read then, and from here on the circuit says, as a whole load of the
  // same program does, that the stored value is the bit's (what a saved
  // state keeps of it depends on that: SeenSlots).
  std::vector<InstructionPtr> Supersede(uint64_t clbit) {
    std::vector<InstructionPtr> records;
    auto take = [&records](const Records& r) {
      if (InstructionPtr first = r.first.lock()) records.push_back(std::move(first));
      for (const auto& more : r.more)
        if (InstructionPtr record = more.lock()) records.push_back(std::move(record));
    };
    if (auto ran = ran_.find(clbit); ran != ran_.end()) {
      take(ran->second);
      ran_.erase(ran);
    }
    auto found = pending_.find(clbit);
    if (found == pending_.end()) return records;
    take(found->second);
    pending_.erase(found);
    stale_ = true;
    return records;
  }
  bool Holds(uint64_t clbit) const { return pending_.count(clbit) > 0; }
  bool empty() const { return pending_.empty(); }
  // Whether a store may have measurements to take the place of.
  bool AnyMeasured() const { return !pending_.empty() || !ran_.empty(); }
  // A run has given every pending bit its value; their records are kept for
  // a later store (Supersede).
  void Ran() {
    for (auto& [clbit, records] : pending_) {
      auto [entry, added] = ran_.try_emplace(clbit);
      if (added) {
        entry->second = std::move(records);
        continue;
      }
      if (InstructionPtr first = records.first.lock()) entry->second.more.emplace_back(std::move(first));
      for (auto& more : records.more) entry->second.more.push_back(std::move(more));
    }
    pending_.clear();
    order_.clear();
    stale_ = false;
  }
  // A new load: nothing is measured.
  void clear() {
    Ran();
    ran_.clear();
  }
  // The pending bits in the order they were measured, each once. A
  // superseded bit leaves the list when the list is next asked for, not at
  // its store: a program that stores a million measured bits one statement
  // at a time pays once for the list, not once per store.
  const std::vector<uint64_t>& Bits() {
    if (stale_) {
      std::unordered_set<uint64_t> kept;
      std::vector<uint64_t> order;
      order.reserve(pending_.size());
      for (uint64_t b : order_)
        if (pending_.count(b) > 0 && kept.insert(b).second) order.push_back(b);
      order_.swap(order);
      stale_ = false;
    }
    return order_;
  }

 private:
  // A bit's measurement records, held weakly: the circuit owns them, and a
  // load's record must keep nothing of a circuit alive after it. Most bits
  // are measured once between runs, so the first needs no list.
  struct Records {
    std::weak_ptr<Instruction> first;
    std::vector<std::weak_ptr<Instruction>> more;
  };
  std::unordered_map<uint64_t, Records> pending_;
  std::unordered_map<uint64_t, Records> ran_;  // by bit: the measurements a run has run
  std::vector<uint64_t> order_;  // may hold superseded bits, and a bit twice, while stale_
  bool stale_ = false;
};
