#include "circuit/instruction.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/give_back.h"

Instruction::~Instruction() {
  // Records whose last reference this is give their nested records to the
  // list before they go, so each goes with an empty list of its own. Splices
  // allocate nothing, so nothing here can throw.
  InstructionList pending;
  pending.splice(pending.end(), nested);
  while (!pending.empty()) {
    InstructionPtr record = std::move(pending.front());
    pending.pop_front();
    if (record && record.use_count() == 1) pending.splice(pending.end(), record->nested);
  }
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

namespace {

template <typename Vector>
std::size_t VectorBytes(const Vector& v) {
  return v.capacity() == 0 ? 0 : v.capacity() * sizeof(typename Vector::value_type) + kHeapBlockOverhead;
}

template <typename T>
std::size_t MatrixBytes(const GateMatrix<T>& m) {
  return m.size() == 0 ? 0 : static_cast<std::size_t>(m.size()) * sizeof(*m.data()) + kHeapBlockOverhead;
}

// The heap bytes of one record, roughly: the record with its reference
// counts (one block), its node in a list, and what its fields hold.
std::size_t RecordBytes(const Instruction& r) {
  constexpr std::size_t kRecordBlock = sizeof(Instruction) + 2 * sizeof(void*) + kHeapBlockOverhead;
  constexpr std::size_t kListNode = sizeof(InstructionPtr) + 2 * sizeof(void*) + kHeapBlockOverhead;
  return kRecordBlock + kListNode + MatrixBytes(r.matrix_double) + MatrixBytes(r.matrix_float) +
         VectorBytes(r.qubits) + VectorBytes(r.clbits) + HeapBytes(r.label) + VectorBytes(r.params) +
         HeapBytes(r.param_names) + HeapBytes(r.pauli_letters);
}

}  // namespace

void FreeInstructionList(InstructionList& list) {
  InstructionList pending;
  pending.splice(pending.end(), list);
  std::size_t freed = 0;
  while (!pending.empty()) {
    InstructionPtr record = std::move(pending.front());
    pending.pop_front();
    if (!record) continue;
    pending.splice(pending.end(), record->nested);
    if (record.use_count() == 1) freed += RecordBytes(*record);
  }
  GiveBackFreed(freed);
}

std::shared_ptr<InstructionList> NewOwnedInstructionList() {
  return std::shared_ptr<InstructionList>(new InstructionList, [](InstructionList* list) {
    FreeInstructionList(*list);
    delete list;
  });
}
