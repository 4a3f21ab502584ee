// The registers of a circuit by name. A circuit may hold a register for each
// of a million bits, and adding one checks its name against all the others:
// looked up, that costs the same whatever their number.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/registers.h"

// Register kinds in the order of the circuit's lists, which is the order a
// lookup of a name goes by.
constexpr int kQuantumKind = 0;
constexpr int kAncillaKind = 1;
constexpr int kClassicalKind = 2;

// The three register lists of a circuit.
struct RegisterLists {
  const std::vector<std::shared_ptr<QuantumRegister>>& quantum;
  const std::vector<std::shared_ptr<AncillaRegister>>& ancilla;
  const std::vector<std::shared_ptr<ClassicalRegister>>& classical;

  // The name of the register at a place; null for a place past its list.
  const std::string* NameAt(int kind, std::size_t position) const;
};

class RegisterNames {
 public:
  struct Place {
    int kind;
    std::size_t position;
  };

  // Calls visit(place) for each register that carries the name, in list
  // order (quantum, ancilla, classical), until it returns true; returns
  // whether one did. Made afresh from the lists when they changed since the
  // index last saw them.
  template <typename Visitor>
  bool Visit(const RegisterLists& lists, const std::string& name, Visitor visit);

  // The register at the end of a list is new: indexed where the rest of the
  // lists is as the index saw them. Neither this nor Named throws: an index
  // that cannot take a place is made afresh at the next lookup.
  void Appended(const RegisterLists& lists, int kind);
  // The register at a place was given a name it did not have (its layout
  // named it); nothing else changed.
  void Named(const RegisterLists& lists, int kind, std::size_t position);

 private:
  bool Current(const RegisterLists& lists) const;
  void Remember(const RegisterLists& lists);
  void Rebuild(const RegisterLists& lists);
  void Add(const std::string& name, Place place);

  // Places by name, each list in list order. A place may have lost the name
  // since (a register renamed by its layout): lookups check each place.
  std::unordered_map<std::string, std::vector<Place>> places_;
  // What the index saw of each list: its length and its last register.
  std::size_t sizes_[3] = {0, 0, 0};
  const void* lasts_[3] = {nullptr, nullptr, nullptr};
  bool built_ = false;
};

template <typename Visitor>
bool RegisterNames::Visit(const RegisterLists& lists, const std::string& name, Visitor visit) {
  if (!Current(lists)) Rebuild(lists);
  const auto found = places_.find(name);
  if (found == places_.end()) return false;
  for (const Place& place : found->second) {
    const std::string* now = lists.NameAt(place.kind, place.position);
    if (now != nullptr && *now == name && visit(place)) return true;
  }
  return false;
}
