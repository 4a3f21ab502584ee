#include "circuit/instruction.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/give_back.h"

namespace {

// What a record takes of the heap, about (its own fields, matrices, qubit
// lists and list node): what the give-back is told was freed with it.
constexpr std::size_t kRecordBytes = 512;

// Nests smaller than this, let go of with their record, go unreported: the
// give-back's timer finds them, and a report per small composite would cost
// every drop of one.
constexpr std::size_t kReportedNest = 1024;

}  // namespace

Instruction::~Instruction() {
  // Records whose last reference this is give their nested records to the
  // list before they go, so each goes with an empty list of its own. Splices
  // allocate nothing, so nothing here can throw.
  InstructionList pending;
  pending.splice(pending.end(), nested);
  std::size_t records = 0;
  while (!pending.empty()) {
    InstructionPtr record = std::move(pending.front());
    pending.pop_front();
    ++records;
    if (record && record.use_count() == 1) pending.splice(pending.end(), record->nested);
  }
  if (records >= kReportedNest) NoteFreed(records * kRecordBytes);
}

namespace {

struct KindName {
  CompositeKind kind;
  const char* name;
};

constexpr KindName kKindNames[] = {
    {CompositeKind::kCCX, "ccx"},         {CompositeKind::kCCZ, "ccz"},       {CompositeKind::kCSWAP, "cswap"},
    {CompositeKind::kRCCX, "Rccx"},       {CompositeKind::kC3X, "c3x"},       {CompositeKind::kC4X, "c4x"},
    {CompositeKind::kC3SqrtX, "c3sqrtx"}, {CompositeKind::kRC3X, "rc3x"},     {CompositeKind::kMCP, "mcphase"},
    {CompositeKind::kMCR1, "mcr1"},       {CompositeKind::kMCU3, "mcu3"},     {CompositeKind::kMCRX, "mcrx"},
    {CompositeKind::kMCRY, "mcry"},       {CompositeKind::kMCRZ, "mcrz"},     {CompositeKind::kMCX, "mcx"},
    {CompositeKind::kMCY, "mcy"},         {CompositeKind::kMCZ, "mcz"},       {CompositeKind::kMCH, "mch"},
    {CompositeKind::kMCS, "mcsgate"},     {CompositeKind::kMCT, "mctgate"},   {CompositeKind::kGMS, "Gms"},
};

}  // namespace

const char* CompositeKindName(CompositeKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "";
}

CompositeKind CompositeKindOfName(const std::string& name) {
  for (const KindName& entry : kKindNames) {
    if (name == entry.name) return entry.kind;
  }
  return CompositeKind::kNone;
}

InstructionPtr CopyOwnFields(const Instruction& src) {
  // The record's own copy constructor, so that a field added to the record
  // is carried by every copy; the nested list it shares is let go at once.
  auto copy = std::make_shared<Instruction>(src);
  copy->nested.clear();
  return copy;
}

void CopyInstructionList(const InstructionList& source, InstructionList& target,
                         const std::function<InstructionPtr(const Instruction&)>& copy) {
  // The list each copy goes into: target, then the nested list of the
  // composite copy whose records are being copied.
  std::vector<InstructionList*> into{&target};
  WalkNested(
      source,
      [&](const Instruction& src) {
        InstructionPtr made = copy(src);
        InstructionList& nested = made->nested;
        into.back()->push_back(std::move(made));
        if (src.nested.empty()) return false;
        into.push_back(&nested);
        return true;
      },
      [&](const Instruction&) { into.pop_back(); });
}

void CopyInstructionList(const InstructionList& source, InstructionList& target) {
  CopyInstructionList(source, target, CopyOwnFields);
}

void FreeInstructionList(InstructionList& list) {
  InstructionList pending;
  pending.splice(pending.end(), list);
  std::size_t records = 0;
  while (!pending.empty()) {
    InstructionPtr record = std::move(pending.front());
    pending.pop_front();
    ++records;
    if (record) pending.splice(pending.end(), record->nested);
  }
  if (records > 0) NoteFreed(records * kRecordBytes);
}

std::shared_ptr<InstructionList> NewOwnedInstructionList() {
  return std::shared_ptr<InstructionList>(new InstructionList, [](InstructionList* list) {
    FreeInstructionList(*list);
    delete list;
  });
}
