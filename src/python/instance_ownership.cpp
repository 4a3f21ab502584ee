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
// allocation or later (a gate method called in a loop until memory runs out
// meets this about once in thirty runs). So each class's instance set-up is
// wrapped: on failure, the half made object gives the value up unless
// nothing else owns it (a value made for a constructor whose registration
// failed).
//
// The wrapper reads and rewrites pybind11's own records of the classes
// (detail::type_info), whose layout and use belong to one minor version of
// pybind11: the build refuses any other (CMakeLists.txt does too).
#include <pybind11/pybind11.h>

#if PYBIND11_VERSION_MAJOR != 2 || PYBIND11_VERSION_MINOR != 13
#error "instance_ownership.cpp rewrites pybind11 2.13's internal class records; check it against this pybind11's before allowing it"
#endif

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "python/registration.h"

namespace hfl_python {

namespace {

using InitInstance = void (*)(py::detail::instance*, const void*);

// The set-up is called with the instance alone, and an instance of a Python
// class with several of ours as bases holds a value of each: only the class
// whose set-up was called tells which value to look at. So each wrapped class
// gets a wrapper of its own, one of a fixed number, bound to the class at
// import and read with the interpreter lock held.
struct WrappedClass {
  py::detail::type_info* type = nullptr;
  InitInstance own_init_instance = nullptr;
};
constexpr size_t kMaxWrappedClasses = 256;
std::array<WrappedClass, kMaxWrappedClasses> wrapped_classes;
size_t wrapped_count = 0;

void InitInstanceOrGiveUpValue(const WrappedClass& wrapped, py::detail::instance* inst, const void* holder) {
  py::detail::value_and_holder v_h = inst->get_value_and_holder(wrapped.type);
  try {
    wrapped.own_init_instance(inst, holder);
  } catch (...) {
    // A holder was handed in (its owner keeps the value), or the holder that
    // failed to be made has deleted the value itself.
    if (!v_h.holder_constructed() && (holder != nullptr || v_h.instance_registered())) inst->owned = false;
    throw;
  }
}

template <size_t Index>
void InitInstanceOfClass(py::detail::instance* inst, const void* holder) {
  InitInstanceOrGiveUpValue(wrapped_classes[Index], inst, holder);
}

template <size_t... Index>
constexpr std::array<InitInstance, sizeof...(Index)> Wrappers(std::index_sequence<Index...>) {
  return {&InitInstanceOfClass<Index>...};
}
constexpr std::array<InitInstance, kMaxWrappedClasses> kWrappers =
    Wrappers(std::make_index_sequence<kMaxWrappedClasses>());

bool Wrapped(const py::detail::type_info* type) {
  for (size_t k = 0; k < wrapped_count; ++k)
    if (wrapped_classes[k].type == type) return true;
  return false;
}

}  // namespace

void GuardHalfMadeInstances(py::module_& m) {
  auto& registered = py::detail::get_internals().registered_types_py;
  for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(item.second.ptr())) continue;
    const auto found = registered.find(reinterpret_cast<PyTypeObject*>(item.second.ptr()));
    if (found == registered.end()) continue;
    for (py::detail::type_info* type : found->second) {
      if (Wrapped(type)) continue;
      if (wrapped_count == kMaxWrappedClasses)
        throw std::length_error("more classes than instance_ownership.cpp has wrappers for (kMaxWrappedClasses)");
      wrapped_classes[wrapped_count] = {type, type->init_instance};
      type->init_instance = kWrappers[wrapped_count];
      ++wrapped_count;
    }
  }
}

}  // namespace hfl_python
