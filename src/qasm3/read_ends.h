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
// changes how its tokens are read and nothing in it changes how the text
// after it is read (a condition, a bracket or a loop header it leaves
// open would read its "}" and what follows otherwise: OpenQASM's
// SkipBracketed keeps only a block that leaves the reading as it found it).
//
// An end is a place in the text, never a saved reader: the reader is put
// there as it is put on a fault's place, with the line before it taken from
// the input's text, so that what is kept holds no line and costs a few
// words, however long the lines and however many ends a load keeps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "qasm/qasm_tables.h"

// Where a stretch of text ends: the place just past it, where the reader
// goes on (QASMCommon::ReaderPlace, GoToPlace), and its last token.
struct TextEnd {
  SourcePlace after;
  Token last;
};

// The closing braces of blocks, by the place of their opening brace.
class BlockEnds {
 public:
  // A block whose end is kept: the offset just past its "}", in the input
  // of its "{", and the line of both; the "}" is the byte before it.
  struct End {
    std::size_t after;
    int64_t line;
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
    ends_.emplace(open, end);
  }
  bool Full() const { return ends_.size() >= kMaxKept; }
  void Clear() {
    ends_ = {};
    DropHeld();
  }

  // Ends held aside until it is known whether the text they are in runs: a
  // switch's default, passed over before the switch has read the cases
  // after it, runs only if none of them matches. Held ends cost a place in
  // a list, not in the store.
  void Hold(const SourcePlace& open, End end) {
    if (open.Known() && ends_.size() + held_.size() < kMaxKept) held_.push_back({open, end});
  }
  void KeepHeld() {
    for (const Held& h : held_) Keep(h.open, h.end);
    DropHeld();
  }
  void DropHeld() {
    if (!held_.empty()) held_ = {};
  }

 private:
  struct PlaceHash {
    std::size_t operator()(const SourcePlace& p) const {
      return std::hash<uint64_t>()(p.source * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(p.offset));
    }
  };
  std::unordered_map<SourcePlace, End, PlaceHash> ends_;
  struct Held {
    SourcePlace open;
    End end;
  };
  std::vector<Held> held_;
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
