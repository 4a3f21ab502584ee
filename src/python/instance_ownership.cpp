// Python objects that pybind11 leaves half made when it runs out of memory.
//
// pybind11 makes the Python object of a C++ value in two steps: it records
// the object in its instance registry, then puts the holder (our
// std::shared_ptr) in. When the first step fails for want of memory, the half
// made object still says it owns the value, and deleting it deletes the value
// with operator delete: a value that a holder elsewhere owns (the
// std::shared_ptr a method returned), freed a second time while that holder
// lives on. When the second step fails, std::shared_ptr has deleted the value
// already. Either way the heap is corrupted, and the process ends at the next
// allocation or later (a gate method in a loop that ran out of memory did so
// once in about thirty runs). So each class's instance set-up is wrapped: on
// failure, the half made object gives the value up unless nothing else owns
// it (a value made for a constructor whose registration failed).
#include <pybind11/pybind11.h>

#include <unordered_map>

#include "python/registration.h"

namespace hfl_python {

namespace {

using InitInstance = void (*)(py::detail::instance*, const void*);

// Each wrapped class's own set-up; filled at import, read with the
// interpreter lock held.
std::unordered_map<const py::detail::type_info*, InitInstance>& OwnInitInstances() {
  static auto& originals = *new std::unordered_map<const py::detail::type_info*, InitInstance>;
  return originals;
}

// Only classes of a simple layout (one value, one holder) are wrapped, so an
// instance of one, or of a Python subclass of one, has just that class's type.
void InitInstanceOrGiveUpValue(py::detail::instance* inst, const void* holder) {
  py::detail::type_info* type = py::detail::all_type_info(Py_TYPE(inst)).front();
  py::detail::value_and_holder v_h = inst->get_value_and_holder(type);
  try {
    OwnInitInstances().at(type)(inst, holder);
  } catch (...) {
    // A holder was handed in (its owner keeps the value), or the holder that
    // failed to be made has deleted the value itself.
    if (!v_h.holder_constructed() && (holder != nullptr || v_h.instance_registered())) inst->owned = false;
    throw;
  }
}

}  // namespace

void GuardHalfMadeInstances(py::module_& m) {
  auto& registered = py::detail::get_internals().registered_types_py;
  for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(item.second.ptr())) continue;
    const auto found = registered.find(reinterpret_cast<PyTypeObject*>(item.second.ptr()));
    if (found == registered.end()) continue;
    for (py::detail::type_info* type : found->second) {
      if (!type->simple_type || type->init_instance == InitInstanceOrGiveUpValue) continue;
      OwnInitInstances().emplace(type, type->init_instance);
      type->init_instance = InitInstanceOrGiveUpValue;
    }
  }
}

}  // namespace hfl_python
