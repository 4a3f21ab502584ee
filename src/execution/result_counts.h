// The counts of a result's bit strings. Measured bits are keys of 0s and 1s
// of one length: packed into words of 64 bits they sort as numbers, by the
// method that suits their number and spread (a comparison sort for a few, a
// table of counters for many that differ in few bits, a radix sort over the
// bits in which they differ otherwise), at a cost that grows with the keys
// and never with a fixed table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "circuit/interruption_poll.h"

namespace HalcyonForge {

// Bit strings with their counts, keys in ascending order. Keys of 0s and 1s
// of one length are kept as the words BinaryKeys packs them in, and written
// out as text only where they are read (a million keys of 130 bits are 6 MB
// of words, 130 MB of text); other keys one after another in one text.
class CountsList {
 public:
  using Entry = std::pair<std::string, int64_t>;

  // Keys of `length` characters 0 or 1, each as `words` words (see BinaryKeys).
  static CountsList OfBinaryKeys(std::size_t length, std::size_t words, std::vector<uint64_t> records,
                                 std::vector<int64_t> counts);
  // Keys as text, one after another, key i ending at ends[i].
  static CountsList OfTexts(std::string text, std::vector<std::size_t> ends, std::vector<int64_t> counts);

  std::size_t size() const { return counts_.size(); }
  bool empty() const { return counts_.empty(); }
  int64_t Count(std::size_t i) const { return counts_[i]; }
  // Whether every key is 0s and 1s, which then WriteKey writes.
  bool Binary() const { return binary_; }
  std::size_t KeyLength(std::size_t i) const;
  // Writes key i, KeyLength(i) characters, at text.
  void WriteKey(std::size_t i, char* text) const;
  std::string Key(std::size_t i) const;
  // Key i where it is kept as text (a list that is not Binary).
  std::string_view TextKey(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  Entry operator[](std::size_t i) const { return Entry(Key(i), Count(i)); }

  // Iterates over the entries as (key, count) pairs made on the way.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    Iterator(const CountsList* list, std::size_t at) : list_(list), at_(at) {}
    Entry operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const CountsList* list_;
    std::size_t at_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  std::vector<Entry> Entries() const { return std::vector<Entry>(begin(), end()); }

 private:
  bool binary_ = false;
  std::size_t length_ = 0;  // of every binary key
  std::size_t words_ = 0;   // of every binary key
  std::vector<uint64_t> records_;
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<int64_t> counts_;
};

// Keys of one length whose characters are all 0 or 1, each as words of 64
// bits, its first character the highest bit of its first word: compared
// word by word as numbers, keys compare as text.
class BinaryKeys {
 public:
  // Room for `count` keys of the length of the first one added.
  explicit BinaryKeys(std::size_t count) : expected_(count) {}

  // False (and the words dropped) at the first key that does not fit.
  bool Add(std::string_view key);

  // The counts, keys ascending; check is polled between slices of the work,
  // and what it throws ends the count.
  CountsList Count(const InterruptionCheck& check);

 private:
  bool Drop();
  // Counts keys of one word that differ only in bits [low, low + width) in
  // a table of 2^width counters; the distinct keys' words go to the front
  // of words_of_keys_, in order, and their counts are returned.
  std::vector<int64_t> CountByTable(unsigned low, unsigned width, const InterruptionCheck& check);

  bool fits_ = true;
  std::size_t expected_ = 0;
  std::size_t count_ = 0;
  std::size_t length_ = 0;
  std::size_t words_ = 0;
  // Key k is words_of_keys_[k * words_ .. (k + 1) * words_).
  std::vector<uint64_t> words_of_keys_;
};

// The counts of keys of any text (other lengths, other characters), in
// ascending text order.
CountsList CountTexts(const std::vector<std::string_view>& keys, const InterruptionCheck& check);

}  // namespace HalcyonForge
