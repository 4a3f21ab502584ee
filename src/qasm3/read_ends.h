// Where text that has been read through ends, for the readers that come to
// the same text again: a block passed over after it ran, the cases of a
// switch nested in the case that runs, a loop's body after its last test,
// the statements a load stopped in. Each such reader goes on from the end
// kept here instead of reading the text again from its start, so that what
// it costs grows with the text and not with the text times its nesting.
//
// Only ends that reading the text again would give, with no fault on the
// way, are kept: a block that ran (a block that runs has no fault its
// braces would show), or one read by its braces where nothing outside it
// changes how its tokens are read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "qasm/qasm_source.h"
#include "qasm/qasm_tables.h"

// Where a stretch of text ends: the reader just past it and its last token.
struct TextEnd {
  ReaderPosition after;
  Token last;
};

// The closing braces of blocks, by the place of their opening brace.
class BlockEnds {
 public:
  // A block whose end is kept: its reader past the "}" and the "}"'s place.
  struct End {
    ReaderPosition after;
    SourcePlace close;
  };

  // The most blocks kept; past it, blocks are read again as before (a text
  // of more case blocks than this nested in cases that run reads them again).
  static constexpr std::size_t kMaxKept = std::size_t{1} << 18;

  const End* Find(const SourcePlace& open) const {
    if (ends_.empty()) return nullptr;
    const auto it = ends_.find(open);
    return it == ends_.end() ? nullptr : &it->second;
  }
  bool Has(const SourcePlace& open) const { return Find(open) != nullptr; }
  // Keeps the end of the block opening at `open`, unless it is kept already
  // or the store is full.
  void Keep(const SourcePlace& open, End end) {
    if (!open.Known() || ends_.size() >= kMaxKept) return;
    ends_.emplace(open, std::move(end));
  }
  bool Full() const { return ends_.size() >= kMaxKept; }
  void Clear() { ends_.clear(); }

 private:
  struct PlaceHash {
    std::size_t operator()(const SourcePlace& p) const {
      return std::hash<uint64_t>()(p.source * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(p.offset));
    }
  };
  std::unordered_map<SourcePlace, End, PlaceHash> ends_;
};

// The statement of a refused load read last, innermost first (see
// OpenQASM::ReadWholeBeforeRefusingRun): the reading of the statement that
// holds it comes to its first token and goes on from its end. A statement
// of a block is read with the rest of its block, so its end is the block's
// "}", which the reader of the block's braces takes next; a body's is its
// own end.
struct ReadStatement {
  bool held = false;
  bool to_block_end = false;  // a statement of a block, read to the block's "}"
  SourcePlace first;
  TextEnd end;
};
