#include "circuit/shown_clbits.h"

#include <algorithm>

namespace {

// Whether the rule keeps the bits of reg, in registers that hold output
// registers or not.
bool Keeps(const ClassicalRegister& reg, ClbitRule rule, bool outputs) {
  if (reg.discards) return false;
  return rule == ClbitRule::kNamed || !outputs || reg.is_output;
}

}  // namespace

const ClassicalRegister* FirstOutputRegister(const ClassicalRegisters& registers) {
  // An output register of no bits shows nothing, and hides nothing either:
  // a program whose outputs hold no bit shows its other bits.
  for (const auto& reg : registers) {
    if (reg && reg->is_output && !reg->discards && reg->size > 0) return reg.get();
  }
  return nullptr;
}

LeftOutClbits::LeftOutClbits(const ClassicalRegisters& registers, ClbitRule rule) {
  const bool outputs = rule == ClbitRule::kShown && HasOutputRegisters(registers);
  for (const auto& reg : registers) {
    if (reg && !Keeps(*reg, rule, outputs) && reg->start >= 0 && reg->size > 0) {
      const uint64_t first = static_cast<uint64_t>(reg->start);
      ranges_.emplace_back(first, first + static_cast<uint64_t>(reg->size));
    }
  }
  std::sort(ranges_.begin(), ranges_.end());
  // Ranges that touch or overlap become one.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < ranges_.size(); ++k) {
    if (kept > 0 && ranges_[k].first <= ranges_[kept - 1].second) {
      ranges_[kept - 1].second = std::max(ranges_[kept - 1].second, ranges_[k].second);
    } else {
      ranges_[kept++] = ranges_[k];
    }
  }
  ranges_.resize(kept);
}

bool LeftOutClbits::Holds(uint64_t clbit) const {
  // The first range that ends past the bit is the only one that can hold it.
  const auto range = std::upper_bound(ranges_.begin(), ranges_.end(), clbit,
                                      [](uint64_t bit, const auto& r) { return bit < r.second; });
  return range != ranges_.end() && range->first <= clbit;
}

uint64_t LeftOutClbits::KeptIndex(uint64_t clbit) const {
  uint64_t below = 0;
  for (const auto& range : ranges_) {
    if (range.first >= clbit) break;
    below += std::min(range.second, clbit) - range.first;
  }
  return clbit - below;
}

std::function<std::string(const std::string&)> LeftOutClbits::ShotMap() const {
  if (ranges_.empty()) return {};
  return [ranges = ranges_](const std::string& bits) {
    const uint64_t n = bits.size();
    std::string shown;
    shown.reserve(bits.size());
    // Classical bit b is character n - 1 - b: the highest bits come first.
    uint64_t next = n;  // the bit above the next one to copy, from the top down
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
      const uint64_t end = std::min(range->second, n), first = std::min(range->first, n);
      if (end < next) shown.append(bits, static_cast<std::size_t>(n - next), static_cast<std::size_t>(next - end));
      next = std::min(next, first);
    }
    shown.append(bits, static_cast<std::size_t>(n - next), static_cast<std::size_t>(next));
    return shown;
  };
}

uint64_t ClbitCount(const ClassicalRegisters& registers, ClbitRule rule) {
  const bool outputs = rule == ClbitRule::kShown && HasOutputRegisters(registers);
  uint64_t count = 0;
  for (const auto& reg : registers) {
    if (reg && Keeps(*reg, rule, outputs) && reg->size > 0) count += static_cast<uint64_t>(reg->size);
  }
  return count;
}

std::vector<uint64_t> KeptClbits(const ClassicalRegisters& registers, uint64_t num_clbits, ClbitRule rule,
                                 uint64_t limit) {
  const LeftOutClbits left_out(registers, rule);
  std::vector<uint64_t> kept;
  for (uint64_t bit = 0; bit < num_clbits && kept.size() < limit; ++bit) {
    if (!left_out.Holds(bit)) kept.push_back(bit);
  }
  return kept;
}

std::function<std::string(const std::string&)> ShownBitsMap(const ClassicalRegisters& registers) {
  return LeftOutClbits(registers, ClbitRule::kShown).ShotMap();
}

const ClassicalRegister* NamedButUnshownRegister(const ClassicalRegisters& registers) {
  if (!HasOutputRegisters(registers)) return nullptr;
  for (const auto& reg : registers) {
    if (reg && !reg->discards && !reg->is_output && reg->size > 0) return reg.get();
  }
  return nullptr;
}
