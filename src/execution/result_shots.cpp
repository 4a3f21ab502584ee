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

// Keys of one length whose characters are all 0 or 1, each as words of 64
// bits, its first character the highest bit of its first word: compared
// word by word as numbers, keys compare as text.
class BinaryKeys {
 public:
  // False (and the words dropped) at the first key that does not fit.
  bool Add(std::string_view key) {
    if (!fits_) return false;
    if (count_ == 0) {
      length_ = key.size();
      words_ = (length_ + 63) / 64;
    } else if (key.size() != length_) {
      return Drop();
    }
    for (std::size_t w = 0; w < words_; ++w) {
      uint64_t word = 0;
      const std::size_t begin = 64 * w, end = std::min(length_, begin + 64);
      for (std::size_t i = begin; i < end; ++i) {
        if (key[i] != '0' && key[i] != '1') return Drop();
        word |= uint64_t(key[i] == '1') << (63 - (i - begin));
      }
      words_of_keys_.push_back(word);
    }
    ++count_;
    return true;
  }

  // The counts, keys ascending.
  CountsList Count(const InterruptionCheck& check) {
    std::vector<Entry> order = SortedByFirstWord(check);
    if (words_ > 1) SortTiesByTheOtherWords(order, check);
    // Where each key's run of equal keys begins, then one entry per run.
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i % kSlice == 0) PollInterruption(check);
      if (i == 0 || !SameKey(order[i], order[i - 1])) runs.push_back(i);
    }
    runs.push_back(order.size());
    CountsList counts;
    counts.reserve(runs.size() - 1);
    for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
      if (r % kSlice == 0) PollInterruption(check);
      const Entry& entry = order[runs[r]];
      std::string key(length_, '0');
      for (std::size_t w = 0; w < words_; ++w) {
        const uint64_t word = Word(entry, w);
        const std::size_t begin = 64 * w, end = std::min(length_, begin + 64);
        for (std::size_t c = begin; c < end; ++c) key[c] = char('0' + ((word >> (63 - (c - begin))) & 1u));
      }
      counts.emplace_back(std::move(key), int64_t(runs[r + 1] - runs[r]));
    }
    return counts;
  }

 private:
  struct Entry {
    uint64_t first;  // the key's first word
    std::size_t key;
  };

  bool Drop() {
    fits_ = false;
    std::vector<uint64_t>().swap(words_of_keys_);
    return false;
  }

  uint64_t Word(const Entry& e, std::size_t w) const {
    return w == 0 ? e.first : words_of_keys_[e.key * words_ + w];
  }

  bool SameKey(const Entry& a, const Entry& b) const {
    if (a.first != b.first) return false;
    for (std::size_t w = 1; w < words_; ++w)
      if (Word(a, w) != Word(b, w)) return false;
    return true;
  }

  // Least significant digit first, 16 bits a pass over the bits in use,
  // stable.
  std::vector<Entry> SortedByFirstWord(const InterruptionCheck& check) const {
    std::vector<Entry> order(count_), sorted(count_);
    for (std::size_t k = 0; k < count_; ++k) order[k] = Entry{words_ == 0 ? 0 : words_of_keys_[k * words_], k};
    const std::size_t used = std::min<std::size_t>(length_, 64);
    for (std::size_t shift = (64 - used) / 16 * 16; shift < 64; shift += 16) {
      std::vector<std::size_t> start(std::size_t(1) << 16, 0);
      for (std::size_t i = 0; i < count_; ++i) {
        if (i % kSlice == 0) PollInterruption(check);
        ++start[(order[i].first >> shift) & 0xFFFFu];
      }
      std::size_t total = 0;
      for (std::size_t& s : start) total += std::exchange(s, total);
      for (std::size_t i = 0; i < count_; ++i) {
        if (i % kSlice == 0) PollInterruption(check);
        sorted[start[(order[i].first >> shift) & 0xFFFFu]++] = order[i];
      }
      order.swap(sorted);
    }
    return order;
  }

  // Keys longer than a word that share their first word, in text order.
  void SortTiesByTheOtherWords(std::vector<Entry>& order, const InterruptionCheck& check) const {
    auto before = [this](const Entry& a, const Entry& b) {
      for (std::size_t w = 1; w < words_; ++w)
        if (Word(a, w) != Word(b, w)) return Word(a, w) < Word(b, w);
      return false;
    };
    for (std::size_t i = 0, checked = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && order[j].first == order[i].first) ++j;
      std::sort(order.begin() + std::ptrdiff_t(i), order.begin() + std::ptrdiff_t(j), before);
      if (j - checked >= kSlice) {
        PollInterruption(check);
        checked = j;
      }
      i = j;
    }
  }

  bool fits_ = true;
  std::size_t count_ = 0;
  std::size_t length_ = 0;
  std::size_t words_ = 0;
  std::vector<uint64_t> words_of_keys_;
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

std::vector<std::string> Result::Results(const UnlockedSection& section) const {
  std::vector<std::string> copy;
  RunUnlocked(section, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = results_;
  });
  return copy;
}

StoredShots Result::CopyStoredShots(const UnlockedSection& section, const InterruptionCheck& check) const {
  StoredShots shots;
  RunUnlocked(section, [&] {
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
  // others (a program's outputs of different lengths) are counted by text.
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
