#include "circuit/gate_names.h"

#include <cctype>

#include "circuit/gate_ids.h"
#include "circuit/instruction.h"

static_assert(kGateNameTableSize == 90, "every gate id from 1 to 90 has one row");

namespace {

using namespace gate_id;

const GateNameRow* FindRow(int32_t id) {
  for (const GateNameRow& row : GateNameTable) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// ccx and ccz composites keep their canonical names whatever case the label
// has; any other composite is known by its label as written.
std::string CompositeName(const std::string& label) {
  std::string upper = label;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CCX") return "ccx";
  if (upper == "CCZ") return "ccz";
  return label;
}
}  // namespace

std::string GetGateName(const Instruction& instruction) {
  if (instruction.gate_id == kComposite) return CompositeName(instruction.label);
  const GateNameRow* row = FindRow(instruction.gate_id);
  return row ? std::string(row->name) : std::string();
}

std::string GetGateDrawLabel(const Instruction& instruction) {
  if (instruction.gate_id == kComposite) return CompositeName(instruction.label);
  const GateNameRow* row = FindRow(instruction.gate_id);
  return row ? std::string(row->draw_label) : std::string();
}
