// The result's read-outs of its stored bit strings: their copy and their
// counts. Both read the strings in slices under the result's mutex and look
// for interruption between slices, with the mutex let go: the check may run
// Python code (a signal handler) that calls another read-out of this result.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "execution/result.h"

namespace HalcyonForge {

namespace {

// Bit strings read under the mutex at a time, and values sorted or counted
// between two looks at the interruption check.
constexpr std::size_t kSlice = std::size_t(1) << 16;

// A key ends at its first NUL, as a C string would.
std::string_view KeyOf(const std::string& bits) {
  return std::string_view(bits.data(), std::min(bits.size(), bits.find('\0')));
}

// Keys of one length, up to 64 characters, each 0 or 1, as numbers whose
// first character is the highest bit: their order is the keys' text order.
class BinaryKeys {
 public:
  // False (and the codes dropped) at the first key that does not fit.
  bool Add(std::string_view key) {
    if (!fits_) return false;
    if (codes_.empty()) {
      length_ = key.size();
      if (length_ > 64) return Drop();
    } else if (key.size() != length_) {
      return Drop();
    }
    uint64_t code = 0;
    for (char c : key) {
      if (c != '0' && c != '1') return Drop();
      code = (code << 1) | uint64_t(c == '1');
    }
    codes_.push_back(code);
    return true;
  }

  // The counts, keys ascending.
  CountsList Count(const InterruptionCheck& check) {
    SortCodes(check);
    CountsList counts;
    for (std::size_t i = 0; i < codes_.size();) {
      if (i % kSlice == 0) PollInterruption(check);
      std::size_t j = i + 1;
      while (j < codes_.size() && codes_[j] == codes_[i]) ++j;
      std::string key(length_, '0');
      for (std::size_t b = 0; b < length_; ++b)
        if ((codes_[i] >> (length_ - 1 - b)) & 1u) key[b] = '1';
      counts.emplace_back(std::move(key), int64_t(j - i));
      i = j;
    }
    return counts;
  }

 private:
  bool Drop() {
    fits_ = false;
    std::vector<uint64_t>().swap(codes_);
    return false;
  }

  // Least significant digit first, 16 bits a pass, stable.
  void SortCodes(const InterruptionCheck& check) {
    std::vector<uint64_t> sorted(codes_.size());
    for (std::size_t shift = 0; shift < length_; shift += 16) {
      std::vector<std::size_t> start(std::size_t(1) << 16, 0);
      for (std::size_t i = 0; i < codes_.size(); ++i) {
        if (i % kSlice == 0) PollInterruption(check);
        ++start[(codes_[i] >> shift) & 0xFFFFu];
      }
      std::size_t total = 0;
      for (std::size_t& s : start) total += std::exchange(s, total);
      for (std::size_t i = 0; i < codes_.size(); ++i) {
        if (i % kSlice == 0) PollInterruption(check);
        sorted[start[(codes_[i] >> shift) & 0xFFFFu]++] = codes_[i];
      }
      codes_.swap(sorted);
    }
  }

  bool fits_ = true;
  std::size_t length_ = 0;
  std::vector<uint64_t> codes_;
};

}  // namespace

template <typename Visit>
void Result::VisitStoredShots(const InterruptionCheck& check, Visit&& visit) const {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = results_.size();
  }
  for (std::size_t begin = 0; begin < count; begin += kSlice) {
    PollInterruption(check);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t end = std::min(count, begin + kSlice);
    for (std::size_t i = begin; i < end; ++i) visit(results_[i]);
  }
}

std::vector<std::string> Result::Results(const ReadoutSection& section) const {
  std::vector<std::string> copy;
  RunReadoutSection(section, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = results_;
  });
  return copy;
}

StoredShots Result::CopyStoredShots(const ReadoutSection& section, const InterruptionCheck& check) const {
  StoredShots shots;
  RunReadoutSection(section, [&] {
    std::size_t count = 0, bytes = 0;
    VisitStoredShots(check, [&](const std::string& bits) {
      ++count;
      bytes += bits.size();
    });
    shots.text.reserve(bytes);
    shots.ends.reserve(count);
    VisitStoredShots(check, [&](const std::string& bits) {
      // Strings appended after the first pass are left for the next read-out.
      if (shots.ends.size() == count) return;
      shots.text += bits;
      shots.ends.push_back(shots.text.size());
    });
  });
  return shots;
}

CountsList Result::BuildCounts(const InterruptionCheck& check) const {
  // Keys of 0s and 1s of one length, as measured bits are, sort as numbers;
  // others (a program's output of its own) are counted by text.
  BinaryKeys binary;
  bool fits = true;
  VisitStoredShots(check, [&](const std::string& bits) { fits = fits && binary.Add(KeyOf(bits)); });
  if (fits) return binary.Count(check);

  const StoredShots shots = CopyStoredShots({}, check);
  std::unordered_map<std::string_view, int64_t> tally;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (i % kSlice == 0) PollInterruption(check);
    const std::string_view bits = shots[i];
    ++tally[bits.substr(0, std::min(bits.size(), bits.find('\0')))];
  }
  std::vector<std::pair<std::string_view, int64_t>> sorted(tally.begin(), tally.end());
  PollInterruption(check);
  std::sort(sorted.begin(), sorted.end());
  CountsList counts;
  counts.reserve(sorted.size());
  for (const auto& entry : sorted) counts.emplace_back(std::string(entry.first), entry.second);
  return counts;
}

}  // namespace HalcyonForge
