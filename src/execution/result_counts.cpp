#include "execution/result_counts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace HalcyonForge {

namespace {

// Keys sorted, counted or made between two looks at the interruption check.
constexpr std::size_t kSlice = std::size_t(1) << 16;

// Fewer keys than this are sorted by comparison: a radix pass costs a table
// of counters and a pass over the keys, which only many keys repay.
constexpr std::size_t kComparisonSortLimit = 32;

// A radix pass spreads keys over at most 2^16 buckets.
constexpr unsigned kDigitBits = 16;

// Keys that differ in at most this many bits of one word are counted in a
// table with a counter for each value of those bits, when it has no more
// counters than twice the keys: one pass, and no sort.
constexpr unsigned kTableBits = 24;

// Calls visit(begin, end) over [0, count) in slices, polling check between them.
template <typename Visit>
void InSlices(std::size_t count, const InterruptionCheck& check, Visit&& visit) {
  for (std::size_t begin = 0; begin < count; begin += kSlice) {
    if (begin != 0) PollInterruption(check);
    visit(begin, std::min(count, begin + kSlice));
  }
}

// Eight characters '0' or '1' as the bits of a byte, the first character the
// highest; false when another character is among them.
bool PackEight(const char* text, uint64_t& byte) {
  uint64_t chunk;
  std::memcpy(&chunk, text, sizeof chunk);
  if ((chunk & 0xFEFEFEFEFEFEFEFEull) != 0x3030303030303030ull) return false;
  // Character k (byte k) lands on bit 63 - k of the product's top byte; no
  // other product term reaches that byte, and none carries into it.
  byte = ((chunk & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56;
  return true;
}

// Each byte value with its bits in the reverse order.
const std::array<uint8_t, 256> kReversedByte = [] {
  std::array<uint8_t, 256> table{};
  for (std::size_t value = 0; value < 256; ++value)
    for (std::size_t bit = 0; bit < 8; ++bit) table[value] |= uint8_t(((value >> bit) & 1u) << (7 - bit));
  return table;
}();

// Sixteen characters '0' or '1' as 16 bits, the first character the highest;
// false when another character is among them. With SSE2, which every x86-64
// processor has, a few instructions test and gather all sixteen.
bool PackSixteen(const char* text, uint64_t& bits) {
#if defined(__SSE2__)
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i digits = _mm_and_si128(chunk, _mm_set1_epi8(char(0xFE)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_set1_epi8('0'))) != 0xFFFF) return false;
  // Each character's low bit moves to the top of its byte, where movemask
  // gathers it: bit k of low_first is character k.
  const unsigned low_first = unsigned(_mm_movemask_epi8(_mm_slli_epi64(chunk, 7)));
  bits = uint64_t(kReversedByte[low_first & 0xFFu]) << 8 | kReversedByte[low_first >> 8];
  return true;
#else
  uint64_t high = 0, low = 0;
  if (!PackEight(text, high) || !PackEight(text + 8, low)) return false;
  bits = high << 8 | low;
  return true;
#endif
}

// The eight characters of each byte value, its highest bit first.
const std::array<std::array<char, 8>, 256> kByteText = [] {
  std::array<std::array<char, 8>, 256> table{};
  for (std::size_t value = 0; value < 256; ++value)
    for (std::size_t bit = 0; bit < 8; ++bit) table[value][bit] = char('0' + ((value >> (7 - bit)) & 1u));
  return table;
}();

unsigned LowestBit(uint64_t bits) { return unsigned(__builtin_ctzll(bits)); }
unsigned HighestBit(uint64_t bits) { return 63u - unsigned(__builtin_clzll(bits)); }

// Sorts records[0, count) (`words` words each, kWords where that is not 0)
// ascending. Most significant digit first: a range is spread into buckets by
// the highest bits in which its records differ, and each bucket is sorted
// the same way, or by comparison once it is small. Bits that a range's
// records share take no pass, so keys that differ little (a few distinct
// outcomes among many shots) take few passes, and many keys that differ
// much are soon split into small buckets. The ranges wait on a list of their
// own rather than the stack: keys of a thousand bits that differ one bit in
// eleven would nest a thousand deep.
template <std::size_t kWords>
void SortRecords(std::vector<uint64_t>& records, std::size_t count, std::size_t words,
                 const InterruptionCheck& check) {
  const std::size_t w_count = kWords != 0 ? kWords : words;
  std::vector<uint64_t> scratch(count * w_count);
  std::vector<uint64_t> held(w_count);
  std::vector<uint32_t> buckets;
  std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, count}};
  std::size_t since_check = 0;
  while (!ranges.empty()) {
    const auto [begin, size] = ranges.back();
    ranges.pop_back();
    uint64_t* data = records.data() + begin * w_count;
    // The small ranges are looked in on every kSlice records, a large one
    // between the slices of each of its passes too.
    if ((since_check += size) >= kSlice) {
      PollInterruption(check);
      since_check = 0;
    }
    if (size < kComparisonSortLimit) {
      if (w_count == 1) {
        std::sort(data, data + size);
        continue;
      }
      // Insertion: a few records, moved whole.
      auto less = [w_count](const uint64_t* a, const uint64_t* b) {
        return std::lexicographical_compare(a, a + w_count, b, b + w_count);
      };
      for (std::size_t i = 1; i < size; ++i) {
        if (!less(data + i * w_count, data + (i - 1) * w_count)) continue;
        std::copy_n(data + i * w_count, w_count, held.data());
        std::size_t j = i;
        for (; j > 0 && less(held.data(), data + (j - 1) * w_count); --j)
          std::copy_n(data + (j - 1) * w_count, w_count, data + j * w_count);
        std::copy_n(held.data(), w_count, data + j * w_count);
      }
      continue;
    }
    // The first word in which the records differ, and its highest such bits.
    std::size_t word = 0;
    uint64_t varying = 0;
    for (; word < w_count; ++word) {
      uint64_t any = 0, all = ~uint64_t{0};
      InSlices(size, check, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          any |= data[i * w_count + word];
          all &= data[i * w_count + word];
        }
      });
      varying = any & ~all;
      if (varying != 0) break;
    }
    if (varying == 0) continue;  // one key
    // About eight records a bucket.
    const unsigned size_bits = 64u - unsigned(__builtin_clzll(size));
    const unsigned high = HighestBit(varying);
    const unsigned width = std::min({kDigitBits, size_bits > 4 ? size_bits - 3 : 1u, high + 1});
    const unsigned shift = high + 1 - width;
    const uint64_t mask = (uint64_t(1) << width) - 1;
    buckets.assign(std::size_t(1) << width, 0);
    InSlices(size, check, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) ++buckets[(data[i * w_count + word] >> shift) & mask];
    });
    uint32_t total = 0;
    for (uint32_t& b : buckets) {
      if (b > 1) ranges.emplace_back(begin + total, b);
      total += std::exchange(b, total);
    }
    InSlices(size, check, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        const uint64_t* record = data + i * w_count;
        std::copy_n(record, w_count, &scratch[std::size_t(buckets[(record[word] >> shift) & mask]++) * w_count]);
      }
    });
    std::copy_n(scratch.data(), size * w_count, data);
  }
}

// Counts sorted records: the distinct ones move to the front, in order, and
// their counts are returned.
template <std::size_t kWords>
std::vector<int64_t> CountRuns(std::vector<uint64_t>& records, std::size_t count, std::size_t words,
                               const InterruptionCheck& check) {
  const std::size_t w_count = kWords != 0 ? kWords : words;
  uint64_t* data = records.data();
  std::vector<int64_t> counts;
  InSlices(count, check, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const uint64_t* record = data + i * w_count;
      if (!counts.empty() && std::equal(record, record + w_count, data + (counts.size() - 1) * w_count)) {
        ++counts.back();
      } else {
        std::copy_n(record, w_count, data + counts.size() * w_count);
        counts.push_back(1);
      }
    }
  });
  return counts;
}

std::vector<int64_t> CountSortedRecords(std::vector<uint64_t>& records, std::size_t count, std::size_t words,
                                        const InterruptionCheck& check) {
  switch (words) {
    case 1:
      return CountRuns<1>(records, count, words, check);
    case 2:
      return CountRuns<2>(records, count, words, check);
    case 3:
      return CountRuns<3>(records, count, words, check);
    default:
      return CountRuns<0>(records, count, words, check);
  }
}

}  // namespace

CountsList CountsList::OfBinaryKeys(std::size_t length, std::size_t words, std::vector<uint64_t> records,
                                    std::vector<int64_t> counts) {
  CountsList list;
  list.binary_ = true;
  list.length_ = length;
  list.words_ = words;
  list.records_ = std::move(records);
  list.counts_ = std::move(counts);
  return list;
}

CountsList CountsList::OfTexts(std::string text, std::vector<std::size_t> ends, std::vector<int64_t> counts) {
  CountsList list;
  list.text_ = std::move(text);
  list.ends_ = std::move(ends);
  list.counts_ = std::move(counts);
  return list;
}

std::size_t CountsList::KeyLength(std::size_t i) const {
  if (binary_) return length_;
  return ends_[i] - (i == 0 ? 0 : ends_[i - 1]);
}

void CountsList::WriteKey(std::size_t i, char* text) const {
  if (binary_) {
    const uint64_t* record = records_.data() + i * words_;
    std::size_t c = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time: each byte picks its bit of the group, as
    // a mask of all ones where it is set, which takes '0' to '1'.
    const __m128i select = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    for (; c + 16 <= length_; c += 16) {
      const uint64_t group = record[c / 64] >> (48 - c % 64);
      const __m128i spread = _mm_set_epi64x(int64_t((group & 0xFFu) * 0x0101010101010101ull),
                                            int64_t(((group >> 8) & 0xFFu) * 0x0101010101010101ull));
      const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + c), _mm_sub_epi8(_mm_set1_epi8('0'), set));
    }
#endif
    for (; c < length_; c += 8) {
      const uint64_t byte = (record[c / 64] >> (56 - c % 64)) & 0xFFu;
      std::memcpy(text + c, kByteText[byte].data(), std::min<std::size_t>(8, length_ - c));
    }
    return;
  }
  const std::string_view key = TextKey(i);
  std::memcpy(text, key.data(), key.size());
}

std::string CountsList::Key(std::size_t i) const {
  std::string key(KeyLength(i), '\0');
  WriteKey(i, key.data());
  return key;
}

bool BinaryKeys::Drop() {
  fits_ = false;
  std::vector<uint64_t>().swap(words_of_keys_);
  return false;
}

bool BinaryKeys::Add(std::string_view key) {
  if (!fits_) return false;
  if (count_ == 0) {
    length_ = key.size();
    words_ = (length_ + 63) / 64;
    words_of_keys_.reserve(expected_ * words_);
  } else if (key.size() != length_) {
    return Drop();
  }
  for (std::size_t begin = 0; begin < length_; begin += 64) {
    const std::size_t end = std::min(length_, begin + 64);
    uint64_t word = 0;
    std::size_t i = begin;
    for (uint64_t bits; i + 16 <= end; i += 16) {
      if (!PackSixteen(key.data() + i, bits)) return Drop();
      word = word << 16 | bits;
    }
    for (uint64_t byte; i + 8 <= end; i += 8) {
      if (!PackEight(key.data() + i, byte)) return Drop();
      word = word << 8 | byte;
    }
    if (i < end) {
      // The last few characters: the eight that end with them, of which
      // the others were packed already, where the key has eight.
      const std::size_t rest = end - i;
      uint64_t byte;
      if (length_ >= 8) {
        if (!PackEight(key.data() + end - 8, byte)) return Drop();
        byte &= (uint64_t(1) << rest) - 1;
      } else {
        byte = 0;
        for (; i < end; ++i) {
          if (key[i] != '0' && key[i] != '1') return Drop();
          byte = byte << 1 | uint64_t(key[i] == '1');
        }
      }
      word = word << rest | byte;
    }
    // The first character at the highest bit.
    if (end - begin < 64) word <<= 64 - (end - begin);
    words_of_keys_.push_back(word);
  }
  ++count_;
  return true;
}

std::vector<int64_t> BinaryKeys::CountByTable(unsigned low, unsigned width, const InterruptionCheck& check) {
  // The bits outside [low, low + width) are those every key shares.
  const uint64_t shared = words_of_keys_[0] & ~(((uint64_t(1) << width) - 1) << low);
  std::vector<uint32_t> table(std::size_t(1) << width, 0);
  InSlices(count_, check, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ++table[(words_of_keys_[i] >> low) & ((uint64_t(1) << width) - 1)];
  });
  std::vector<int64_t> counts;
  std::size_t distinct = 0;
  InSlices(table.size(), check, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      if (table[v] == 0) continue;
      words_of_keys_[distinct++] = shared | uint64_t(v) << low;
      counts.push_back(table[v]);
    }
  });
  return counts;
}

CountsList BinaryKeys::Count(const InterruptionCheck& check) {
  if (!fits_ || count_ == 0) return CountsList();
  std::vector<int64_t> counts;
  if (words_ == 0) {
    counts.push_back(int64_t(count_));  // empty keys
  } else {
    // Many keys of one word that differ in few bits are counted in a
    // table; the others sorted.
    uint64_t any = 0, all = ~uint64_t{0};
    if (words_ == 1 && count_ >= kComparisonSortLimit) {
      InSlices(count_, check, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          any |= words_of_keys_[i];
          all &= words_of_keys_[i];
        }
      });
    }
    const uint64_t varying = any & ~all;
    const unsigned width = varying == 0 ? 0 : HighestBit(varying) - LowestBit(varying) + 1;
    if (varying != 0 && width <= kTableBits && (uint64_t(1) << width) <= 2 * uint64_t(count_)) {
      counts = CountByTable(LowestBit(varying), width, check);
    } else {
      switch (words_) {
        case 1:
          SortRecords<1>(words_of_keys_, count_, words_, check);
          break;
        case 2:
          SortRecords<2>(words_of_keys_, count_, words_, check);
          break;
        case 3:
          SortRecords<3>(words_of_keys_, count_, words_, check);
          break;
        default:
          SortRecords<0>(words_of_keys_, count_, words_, check);
          break;
      }
      counts = CountSortedRecords(words_of_keys_, count_, words_, check);
    }
  }
  // The distinct keys' words lead words_of_keys_ now, in order.
  words_of_keys_.resize(counts.size() * words_);
  return CountsList::OfBinaryKeys(length_, words_, std::move(words_of_keys_), std::move(counts));
}

CountsList CountTexts(const std::vector<std::string_view>& keys, const InterruptionCheck& check) {
  std::unordered_map<std::string_view, int64_t> tally;
  InSlices(keys.size(), check, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ++tally[keys[i]];
  });
  std::vector<std::pair<std::string_view, int64_t>> sorted(tally.begin(), tally.end());
  PollInterruption(check);
  std::sort(sorted.begin(), sorted.end());
  std::size_t bytes = 0;
  for (const auto& entry : sorted) bytes += entry.first.size();
  std::string text;
  text.reserve(bytes);
  std::vector<std::size_t> ends;
  std::vector<int64_t> counts;
  ends.reserve(sorted.size());
  counts.reserve(sorted.size());
  for (const auto& entry : sorted) {
    text += entry.first;
    ends.push_back(text.size());
    counts.push_back(entry.second);
  }
  return CountsList::OfTexts(std::move(text), std::move(ends), std::move(counts));
}

}  // namespace HalcyonForge
