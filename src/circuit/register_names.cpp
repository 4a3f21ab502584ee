/*
 * Keeps an index from register name to places in the three lists, so that a lookup need not scan
 * them. The index recognises the lists by their lengths and last registers, and a lookup that
 * finds either changed rebuilds it. Appended and Named spare that rebuild by adding one place to
 * an index that is otherwise up to date. Whenever that cannot be done, built_ goes or stays false,
 * or the mismatch remains, and the next lookup starts over.
 */
#include "circuit/register_names.h"

#include <algorithm>

namespace {

template <typename List>
const void* LastOf(const List& list) {
  return list.empty() ? nullptr : list.back().get();
}

}  // namespace

const std::string* RegisterLists::NameAt(int kind, std::size_t position) const {
  switch (kind) {
    case kQuantumKind: return position < quantum.size() ? &quantum[position]->name : nullptr;
    case kAncillaKind: return position < ancilla.size() ? &ancilla[position]->name : nullptr;
    default: return position < classical.size() ? &classical[position]->name : nullptr;
  }
}

// Costs the same for lists of any length. A rename changes neither a length nor a last register,
// so it goes unseen here and has to be reported through Named.
bool RegisterNames::Current(const RegisterLists& lists) const {
  return built_ && sizes_[kQuantumKind] == lists.quantum.size() && sizes_[kAncillaKind] == lists.ancilla.size() &&
         sizes_[kClassicalKind] == lists.classical.size() && lasts_[kQuantumKind] == LastOf(lists.quantum) &&
         lasts_[kAncillaKind] == LastOf(lists.ancilla) && lasts_[kClassicalKind] == LastOf(lists.classical);
}

void RegisterNames::Remember(const RegisterLists& lists) {
  sizes_[kQuantumKind] = lists.quantum.size();
  sizes_[kAncillaKind] = lists.ancilla.size();
  sizes_[kClassicalKind] = lists.classical.size();
  lasts_[kQuantumKind] = LastOf(lists.quantum);
  lasts_[kAncillaKind] = LastOf(lists.ancilla);
  lasts_[kClassicalKind] = LastOf(lists.classical);
}

void RegisterNames::Add(const std::string& name, Place place) {
  std::vector<Place>& places = places_[name];
  // In list order; a place named by a layout may come after later ones.
  const auto at = std::upper_bound(places.begin(), places.end(), place, [](const Place& a, const Place& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.position < b.position;
  });
  // With places {0, 4} and {2, 1} as kind and position, {1, 3} goes between them, which keeps the
  // order Visit promises.
  places.insert(at, place);
}

void RegisterNames::Rebuild(const RegisterLists& lists) {
  // Cleared first, so that an allocation that throws halfway leaves the index marked as unusable
  // rather than partly filled.
  built_ = false;
  places_.clear();
  // Going through the lists by kind and then position leaves each name's places sorted without the
  // search in Add.
  for (std::size_t i = 0; i < lists.quantum.size(); ++i) places_[lists.quantum[i]->name].push_back({kQuantumKind, i});
  for (std::size_t i = 0; i < lists.ancilla.size(); ++i) places_[lists.ancilla[i]->name].push_back({kAncillaKind, i});
  for (std::size_t i = 0; i < lists.classical.size(); ++i)
    places_[lists.classical[i]->name].push_back({kClassicalKind, i});
  Remember(lists);
  built_ = true;
}

void RegisterNames::Appended(const RegisterLists& lists, int kind) {
  if (!built_) return;  // made whole at the next lookup
  // The new register must already be in its list: the size is then at least 1 and before is the
  // new position.
  const std::size_t size = kind == kQuantumKind   ? lists.quantum.size()
                           : kind == kAncillaKind ? lists.ancilla.size()
                                                  : lists.classical.size();
  // The index must have seen every list as it was before the append.
  const std::size_t before = size - 1;
  const void* last_before = nullptr;
  if (before > 0) {
    last_before = kind == kQuantumKind   ? static_cast<const void*>(lists.quantum[before - 1].get())
                  : kind == kAncillaKind ? static_cast<const void*>(lists.ancilla[before - 1].get())
                                         : static_cast<const void*>(lists.classical[before - 1].get());
  }
  for (int k = 0; k < 3; ++k) {
    const std::size_t seen = k == kQuantumKind ? lists.quantum.size() : k == kAncillaKind ? lists.ancilla.size()
                                                                                         : lists.classical.size();
    const void* last = k == kQuantumKind ? LastOf(lists.quantum) : k == kAncillaKind ? LastOf(lists.ancilla)
                                                                                   : LastOf(lists.classical);
    // If an ancilla register makes that list 2 long, the index must have seen 1 ancilla register,
    // the one now at position 0, and the other two lists as they are now.
    const bool as_seen = k == kind ? (sizes_[k] == before && lasts_[k] == last_before)
                                   : (sizes_[k] == seen && lasts_[k] == last);
    if (!as_seen) {
      built_ = false;
      return;
    }
  }
  try {
    Add(*lists.NameAt(kind, before), {kind, before});
  } catch (...) {
    built_ = false;  // no room: made whole at the next lookup
    return;
  }
  Remember(lists);
}

void RegisterNames::Named(const RegisterLists& lists, int kind, std::size_t position) {
  // A stale index needs no entry: the rebuild at the next lookup reads the new name from the list.
  if (!Current(lists)) return;
  const std::string* name = lists.NameAt(kind, position);
  if (name == nullptr) return;
  try {
    // The place also stays under its former name, where Visit passes over it because the names
    // differ.
    Add(*name, {kind, position});
  } catch (...) {
    built_ = false;  // no room: made whole at the next lookup
  }
}
