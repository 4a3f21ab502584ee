#include "circuit/shown_clbits.h"

#include <algorithm>

DiscardedClbits::DiscardedClbits(const ClassicalRegisters& registers) {
  for (const auto& reg : registers) {
    if (reg && reg->discards && reg->start >= 0 && reg->size > 0) {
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

bool DiscardedClbits::Holds(uint64_t clbit) const {
  // The first range that ends past the bit is the only one that can hold it.
  const auto range = std::upper_bound(ranges_.begin(), ranges_.end(), clbit,
                                      [](uint64_t bit, const auto& r) { return bit < r.second; });
  return range != ranges_.end() && range->first <= clbit;
}

uint64_t DiscardedClbits::ShownIndex(uint64_t clbit) const {
  uint64_t below = 0;
  for (const auto& range : ranges_) {
    if (range.first >= clbit) break;
    below += std::min(range.second, clbit) - range.first;
  }
  return clbit - below;
}

std::function<std::string(const std::string&)> DiscardedClbits::ShotMap() const {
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

uint64_t ShownClbitCount(const ClassicalRegisters& registers) {
  uint64_t count = 0;
  for (const auto& reg : registers) {
    if (reg && !reg->discards && reg->size > 0) count += static_cast<uint64_t>(reg->size);
  }
  return count;
}

std::function<std::string(const std::string&)> ShownBitsMap(const ClassicalRegisters& registers) {
  return DiscardedClbits(registers).ShotMap();
}
