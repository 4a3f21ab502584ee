// Python classes QuantumRegister, AncillaRegister and ClassicalRegister.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "circuit/registers.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

// Indices outside the register are refused, so that Python's fallback
// iteration (for q in qr, list(qr)) ends after the last element.
template <typename Register>
int32_t RegisterItem(const Register& reg, int32_t index) {
  // pybind11 turns std::out_of_range into IndexError, which is what Python's fallback iteration
  // takes as the end. Negative indices do not count from the end: -1 raises too.
  if (index < 0 || index >= reg.size) throw std::out_of_range("Invalid index passed.");
  // The item is a plain integer offset by the register's start: with start 3 and size 2, indices 0
  // and 1 give 3 and 4.
  return reg.start + index;
}

template <typename Register>
void RegisterClass(py::module_& m, const char* python_name, const char* kind, const char* prefix) {
  // These strings die when the function returns; passing c_str() is enough because pybind11 copies
  // docstrings as it defines a method.
  const std::string size_doc = std::string("Returns the number of qubits defined in this ") + kind + " register";
  const std::string name_doc = std::string("Returns the name of the ") + kind + " register";
  const std::string prefix_doc = std::string("Returns the prefix defined for the ") + kind + " register's name";
  const std::string text_head = std::string(python_name) + "(";
  // Captures its text by value, since the bound method outlives this call.
  auto text = [text_head](const Register& reg) -> py::object {
    // A QuantumRegister of size 3 named 'a' reads QuantumRegister(3, 'a').
    return py::str(text_head + std::to_string(reg.size) + ", '" + reg.name + "')");
  };
  auto size = [](const Register& reg) { return reg.size; };
  const std::string prefix_text = prefix;
  // The shared_ptr holder matches what the init factories return, so Python and C++ can share
  // ownership of a register.
  py::class_<Register, std::shared_ptr<Register>>(m, python_name)
      .def(py::init([](int32_t n) { return std::make_shared<Register>(n, ""); }))
      .def(py::init([](int32_t n, const std::string& name) { return std::make_shared<Register>(n, name); }))
      .def("__str__", text)
      .def("__repr__", text)
      .def("size", size, size_doc.c_str())
      .def(
          "name", [](const Register& reg) { return reg.name; }, name_doc.c_str())
      .def(
          "prefix", [prefix_text](const Register&) { return prefix_text; }, prefix_doc.c_str())
      .def("__len__", size, size_doc.c_str())
      .def("__getitem__", &RegisterItem<Register>, "Get item at the specified index");
}

}  // namespace

void RegisterRegisters(py::module_& m) {
  RegisterClass<QuantumRegister>(m, "QuantumRegister", "quantum", "q");
  RegisterClass<AncillaRegister>(m, "AncillaRegister", "ancilla", "a");
  RegisterClass<ClassicalRegister>(m, "ClassicalRegister", "classical", "c");
}

}  // namespace hfl_python
