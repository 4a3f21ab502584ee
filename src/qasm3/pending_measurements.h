// The classical bits whose value is a measurement the circuit has not run
// yet: the one record of which bits only a run can give. A load refuses a
// program that reads one of them (E83, for it would need a run midway); a
// file run runs the circuit when one is read; and a program whose circuit
// runs as a whole reports exactly these among its output bits from the shot,
// every other bit with the value the program left in it. A store of the
// program's own supersedes a bit's measurement: the bit then holds what was
// stored, and reading it needs no run.
#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

class PendingMeasurements {
 public:
  // A measurement into the bit; a bit pending already stays where it is.
  void Record(uint64_t clbit) {
    if (set_.insert(clbit).second) order_.push_back(clbit);
  }
  // A store into the bit, which takes the place of its measurement.
  void Supersede(uint64_t clbit) {
    if (set_.erase(clbit) > 0) stale_ = true;
  }
  bool Holds(uint64_t clbit) const { return set_.count(clbit) > 0; }
  bool empty() const { return set_.empty(); }
  // A run has given every pending bit its value.
  void clear() {
    set_.clear();
    order_.clear();
    stale_ = false;
  }
  // The pending bits in the order they were measured, each once. A
  // superseded bit leaves the list when the list is next asked for, not at
  // its store: a program that stores a million measured bits one statement
  // at a time pays once for the list, not once per store.
  const std::vector<uint64_t>& Bits() {
    if (stale_) {
      std::unordered_set<uint64_t> kept;
      std::vector<uint64_t> order;
      order.reserve(set_.size());
      for (uint64_t b : order_)
        if (set_.count(b) > 0 && kept.insert(b).second) order.push_back(b);
      order_.swap(order);
      stale_ = false;
    }
    return order_;
  }

 private:
  std::unordered_set<uint64_t> set_;
  std::vector<uint64_t> order_;  // may hold superseded bits, and a bit twice, while stale_
  bool stale_ = false;
};
