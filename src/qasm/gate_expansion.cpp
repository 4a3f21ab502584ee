/*
 * Sizes instruction lists whose records may nest further lists; a null record still counts as one.
 */
#include "qasm/gate_expansion.h"

uint64_t RecordCount(const InstructionList& list) {
  uint64_t count = list.size();
  for (const auto& record : list)
    if (record && !record->nested.empty()) count += RecordCount(record->nested);
  return count;
}

uint64_t RecordCountAfter(const InstructionList& list, std::size_t counted) {
  uint64_t count = 0;
  auto record = list.end();
  // With 5 records and 3 already counted, only the last two are visited, from the end.
  for (std::size_t fresh = list.size() > counted ? list.size() - counted : 0; fresh > 0; --fresh) {
    --record;
    count += 1 + (*record ? RecordCount((*record)->nested) : 0);
  }
  return count;
}
