#include "circuit/clbit_use_index.h"

#include <iterator>

#include "circuit/gate_ids.h"

namespace {

// A freed record's weak pointer has expired, so a record made where it
// stood never passes for it.
bool Same(const std::weak_ptr<Instruction>& noted, const InstructionPtr& record) {
  return record && noted.lock() == record;
}

// Whether a record can do anything with a classical bit: a measurement, a
// condition, or records nested in it. Most records added are gates that do
// nothing of the kind, and pass the walk.
bool MayUseClbits(const Instruction& record) {
  return record.has_condition || record.gate_id == gate_id::kMeasure || record.gate_id == gate_id::kComposite;
}

}  // namespace

ClbitUses ClbitUseIndex::Of(const InstructionList& list, const std::vector<uint64_t>& bits) {
  const bool current = built_ && count_ == list.size() &&
                       (count_ == 0 || (Same(front_, list.front()) && Same(back_, list.back()))) &&
                       RegistersInPlace();
  if (!current) Build(list);
  ClbitUses uses;
  for (uint64_t bit : bits) {
    const auto found = uses_.find(bit);
    uses[bit] = found == uses_.end() ? ClbitUse{} : found->second;
  }
  return uses;
}

void ClbitUseIndex::Added(const InstructionList& list, bool at_front) {
  if (!built_) return;
  const InstructionPtr& added = at_front ? list.front() : list.back();
  // The list as noted, with the record beside it at that end.
  bool follows = added && list.size() == count_ + 1;
  if (follows && count_ > 0) {
    const InstructionPtr& beside = at_front ? *std::next(list.begin()) : *std::prev(list.end(), 2);
    follows = at_front ? Same(front_, beside) && Same(back_, list.back())
                       : Same(front_, list.front()) && Same(back_, beside);
  }
  if (!follows) {
    Forget();
    return;
  }
  if (MayUseClbits(*added)) {
    ClbitUses uses;
    bool moved = false;
    NoteEveryClbitUse(InstructionList{added}, uses,
                      [&](const std::shared_ptr<ClassicalRegister>& reg) { moved = !NoteRegister(reg) || moved; });
    if (moved) {
      // The earlier records' tests of that register were noted on the bits
      // it stood for then, this record's on those it stands for now.
      Forget();
      return;
    }
    for (const auto& [bit, use] : uses) {
      ClbitUse& kept = uses_[bit];
      if (at_front) {
        ClbitUse both = use;
        FollowClbitUse(both, kept);
        kept = both;
      } else {
        FollowClbitUse(kept, use);
      }
    }
  }
  if (count_++ == 0) {
    front_ = added;
    back_ = added;
  } else {
    (at_front ? front_ : back_) = added;
  }
}

void ClbitUseIndex::Forget() {
  built_ = false;
  count_ = 0;
  front_.reset();
  back_.reset();
  uses_.clear();
  registers_.clear();
}

void ClbitUseIndex::Build(const InstructionList& list) {
  Forget();
  NoteEveryClbitUse(list, uses_, [this](const std::shared_ptr<ClassicalRegister>& reg) { NoteRegister(reg); });
  count_ = list.size();
  if (!list.empty()) {
    front_ = list.front();
    back_ = list.back();
  }
  // A list that ends in an empty entry has no end to follow: it is walked
  // at every question.
  built_ = list.empty() || (list.front() && list.back());
}

bool ClbitUseIndex::NoteRegister(const std::shared_ptr<ClassicalRegister>& reg) {
  const auto noted = registers_.emplace(reg.get(), NotedRegister{reg, reg->start, reg->size});
  return noted.second || InPlace(noted.first->second);
}

bool ClbitUseIndex::InPlace(const NotedRegister& noted) {
  const std::shared_ptr<ClassicalRegister> reg = noted.reg.lock();
  return reg && reg->start == noted.start && reg->size == noted.size;
}

bool ClbitUseIndex::RegistersInPlace() const {
  for (const auto& [key, noted] : registers_) {
    if (!InPlace(noted)) return false;
  }
  return true;
}
