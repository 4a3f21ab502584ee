/*
 * Gives a record the name used in text and the label drawn in its box, and lists the basis gates.
 * Composites are named from the record's own label, all other kinds from their table row, whose
 * columns are checked at compile time.
 */
#include "circuit/gate_names.h"

#include <cctype>

#include "circuit/gate_ids.h"
#include "circuit/instruction.h"

static_assert(kGateKindCount == 90, "every gate id from 1 to 90 has one row");

namespace {
// Unlisted kinds stay in as 0: places 0, 2, 1 pass the check below, while 0, 1, 3 fail because two
// are listed and place 2 is missing.
constexpr int32_t kBasisOrders[] = {
#define HFL_GATE_KIND(Key, id, name, draw_label, qubits, angles, twin, basis_order, kernel) basis_order,
#include "circuit/gate_table.def"
};
static_assert(IsRegistrationOrder(kBasisOrders), "the basis places of the gate table repeat or skip a number");

// ccx and ccz composites keep their canonical names whatever case the label
// has; any other composite is known by its label as written.
std::string CompositeName(const std::string& label) {
  std::string upper = label;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CCX") return "ccx";
  if (upper == "CCZ") return "ccz";
  return label;
}
}  // namespace

std::vector<std::string> BasisGateNames() {
  std::vector<std::string> names;
  for (const GateKindRow& row : ListedInOrder(GateKinds, &GateKindRow::basis_order)) names.emplace_back(row.name);
  return names;
}

std::string GetGateName(const Instruction& instruction) {
  // Tested before the lookup, since the composite kind has a row too and its fixed name would hide
  // the label.
  if (instruction.gate_id == gate_id::kComposite) return CompositeName(instruction.label);
  const GateKindRow* row = FindGateKind(instruction.gate_id);
  return row ? std::string(row->name) : std::string();
}

std::string GetGateDrawLabel(const Instruction& instruction) {
  if (instruction.gate_id == gate_id::kComposite) return CompositeName(instruction.label);
  const GateKindRow* row = FindGateKind(instruction.gate_id);
  return row ? std::string(row->draw_label) : std::string();
}
