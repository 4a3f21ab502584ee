// How deep composites nest, the bound on that depth, and the walk over
// nested instruction lists that operations on whole circuits use.
//
// Composites nest through append, compose, to_gate and control, one level
// per call, so a loop in a user's program can nest them as deep as it likes.
// A walk that recursed once per level would run off a Python thread's
// 32 kB stack at a few hundred levels, and off the main thread's at some ten
// thousand (a circuit's destruction too). The walks below keep their levels
// in a vector instead; the bound keeps what remains recursive (the OpenQASM
// writers, which hand themselves a stack of known size) and the cost of
// building a nest (each append copies what it appends) small.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "circuit/instruction.h"

// A circuit holds at most this many composites one inside the next.
constexpr std::size_t kMaxCompositeNesting = 200;

// The report of a composite that would pass kMaxCompositeNesting.
extern const std::string kCompositeNestingReport;

// How many composites the deepest record of list lies in, itself included
// for a composite (0 for a list without composites).
std::size_t CompositeNesting(const InstructionList& list);

// Throws RunTimeError(kCompositeNestingReport) where nesting passes the bound.
void CheckCompositeNesting(std::size_t nesting);

// Visits every record of list and of the nested lists below it, depth first
// and in list order, without recursion: enter(record) is called on each
// record and returns whether to walk record.nested next; leave(record) is
// called once the nested list of a record entered is done. Null entries are
// passed over. Neither may add or remove records of the lists being walked.
template <typename List, typename Enter, typename Leave>
void WalkNested(List& list, Enter&& enter, Leave&& leave) {
  using Record = std::conditional_t<std::is_const_v<List>, const Instruction, Instruction>;
  using Iterator = decltype(list.begin());
  struct Level {
    Iterator at;
    Iterator end;
  };
  std::vector<Level> levels;
  levels.push_back({list.begin(), list.end()});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.at == level.end) {
      levels.pop_back();
      if (levels.empty()) break;
      Record& composite = **levels.back().at;
      ++levels.back().at;
      leave(composite);
      continue;
    }
    if (!*level.at) {
      ++level.at;
      continue;
    }
    Record& record = **level.at;
    if (enter(record)) {
      levels.push_back({record.nested.begin(), record.nested.end()});
    } else {
      ++level.at;
    }
  }
}

// The same walk for visits that need nothing when a nested list is done.
template <typename List, typename Enter>
void WalkNested(List& list, Enter&& enter) {
  WalkNested(list, enter, [](const Instruction&) {});
}

// Where a record lies in a nest: its position in the top-level list, then
// its position in the nested list of each composite on the way down to it.
using RecordPath = std::vector<uint64_t>;

// The iterator at position k of list: stepped to from the nearer end, so
// that a place near the end of a long list costs no walk along all of it.
template <typename List>
auto ListPosition(List& list, uint64_t k) -> decltype(list.begin()) {
  const uint64_t size = list.size();
  if (k >= size) return list.end();
  if (k > size / 2) return std::prev(list.end(), static_cast<std::ptrdiff_t>(size - k));
  return std::next(list.begin(), static_cast<std::ptrdiff_t>(k));
}

// The walk of WalkNested from the record at path on, in the order a run
// meets the records: the rest of the innermost list from that record, then
// the rest of each list that holds a composite on the path, after that
// composite, and whatever enter descends into below them. A position past
// the end of its list starts with the rest of the lists around it; a path
// through a record that is no composite stops there. enter gets the entry
// (never null), so that a caller may keep the record.
template <typename Enter>
void WalkNestedFrom(const InstructionList& list, const RecordPath& path, Enter&& enter) {
  using Iterator = InstructionList::const_iterator;
  struct Level {
    Iterator at;
    Iterator end;
  };
  std::vector<Level> levels;
  const InstructionList* current = &list;
  for (std::size_t d = 0; d < path.size(); ++d) {
    const Iterator at = ListPosition(*current, path[d]);
    levels.push_back({at, current->end()});
    if (d + 1 == path.size()) break;
    if (at == current->end() || !*at || (*at)->nested.empty()) break;
    // The list that holds the composite goes on after it.
    ++levels.back().at;
    current = &(*at)->nested;
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.at == level.end) {
      levels.pop_back();
      continue;
    }
    if (!*level.at) {
      ++level.at;
      continue;
    }
    const InstructionPtr& entry = *level.at;
    ++level.at;
    if (enter(entry)) levels.push_back({entry->nested.begin(), entry->nested.end()});
  }
}
