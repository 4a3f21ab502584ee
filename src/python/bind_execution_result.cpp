// Python face of a job's result and its read-outs.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "circuit/errors.h"
#include "circuit/give_back.h"
#include "execution/result.h"
#include "execution/system_state_file.h"
#include "python/bind_execution_support.h"
#include "python/file_name.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"
#include "python/unlocked_section.h"

namespace hfl_python {

namespace {

using HalcyonForge::Result;

// Large containers are made under the interpreter lock in one loop, which
// looks for Ctrl-C every so many items. A signal handler that it runs sees
// neither the values the loop reads (owned by the caller's frame) nor the
// container, which no Python object refers to yet: it can change neither.
constexpr std::size_t kSignalSlice = std::size_t(1) << 16;

void CheckSignalsAt(std::size_t i) {
  if (i % kSignalSlice == kSignalSlice - 1 && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// A list of n items, each set before anything sees it. pybind11's
// py::list(n) reports a failed allocation as a RuntimeError ("Could not
// allocate list object!"); Python's own MemoryError is raised here instead.
template <typename List = py::list>
List NewList(std::size_t n) {
  PyObject* made = PyList_New(static_cast<Py_ssize_t>(n));
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<List>(made);
}

py::str Text(std::string_view text) {
  PyObject* item = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (item == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(item);
}

py::dict CountsToDict(const HalcyonForge::CountsList& counts) {
  // Made at its size (up to CPython's cap), not rebuilt at every doubling as
  // it grows; such a dictionary keeps each key's hash beside it, so that its
  // lookups need not read the keys.
  PyObject* made = _PyDict_NewPresized(static_cast<Py_ssize_t>(counts.size()));
  if (made == nullptr) throw py::error_already_set();
  py::dict d = py::reinterpret_steal<py::dict>(made);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    CheckSignalsAt(i);
    py::str key;
    if (counts.Binary()) {
      // 0s and 1s, written straight into the str.
      PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(counts.KeyLength(i)), 127);
      if (text == nullptr) throw py::error_already_set();
      key = py::reinterpret_steal<py::str>(text);
      counts.WriteKey(i, reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text)));
    } else {
      key = Text(counts.TextKey(i));
    }
    PyObject* value = PyLong_FromLongLong(counts.Count(i));
    if (value == nullptr) throw py::error_already_set();
    const int failed = PyDict_SetItem(d.ptr(), key.ptr(), value);
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
  }
  return d;
}

py::typing::List<py::str> StringList(const HalcyonForge::StoredShots& shots) {
  auto list = NewList<py::typing::List<py::str>>(shots.size());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    CheckSignalsAt(i);
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), Text(shots[i]).release().ptr());
  }
  return list;
}

py::list PairsOf(const std::vector<std::complex<double>>& values) {
  auto list = NewList(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    CheckSignalsAt(i);
    auto pair = NewList(2);
    for (int part = 0; part < 2; ++part) {
      PyObject* item = PyFloat_FromDouble(part == 0 ? values[i].real() : values[i].imag());
      if (item == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(pair.ptr(), part, item);
    }
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), pair.release().ptr());
  }
  return list;
}

// Lists of large read-outs made by hand: pybind11's own conversion reports a
// failed allocation as a TypeError about the return type, this raises the
// MemoryError itself.
py::typing::List<double> FloatList(const std::vector<double>& values) {
  auto list = NewList<py::typing::List<double>>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    CheckSignalsAt(i);
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

py::typing::List<std::complex<double>> ComplexList(const std::vector<std::complex<double>>& values) {
  auto list = NewList<py::typing::List<std::complex<double>>>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    CheckSignalsAt(i);
    PyObject* item = PyComplex_FromDoubles(values[i].real(), values[i].imag());
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

py::typing::List<py::typing::List<std::complex<double>>> ComplexRows(
    const std::vector<std::vector<std::complex<double>>>& rows) {
  auto list = NewList<py::typing::List<py::typing::List<std::complex<double>>>>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    py::list row = ComplexList(rows[i]);
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
  }
  return list;
}

// Lets go of a read-out's rows once their Python lists are made, or their
// making failed, and tells the give-back of it: the rows lie in the heap
// among blocks still in use, where the resident size does not show them
// freed, and a look made while they were still held found nothing to trim.
class RowsLetGo {
 public:
  explicit RowsLetGo(std::vector<std::vector<std::complex<double>>>& rows) : rows_(rows) {}
  RowsLetGo(const RowsLetGo&) = delete;
  RowsLetGo& operator=(const RowsLetGo&) = delete;
  ~RowsLetGo() {
    std::size_t bytes = 0;
    for (const auto& row : rows_) bytes += row.capacity() * sizeof(std::complex<double>);
    std::vector<std::vector<std::complex<double>>>().swap(rows_);
    NoteFreed(bytes);
  }

 private:
  std::vector<std::vector<std::complex<double>>>& rows_;
};

}  // namespace

// Read-outs read the engine and the stored shots without the interpreter lock
// (Unlocked), which other Python threads take meanwhile; the Python objects
// are made once it is held again.

void RegisterResult(py::module_& m) {
  auto repr = [](const Result& r) { return Text(r.Repr(Unlocked(), CheckInterrupt)); };
  py::class_<Result, std::shared_ptr<Result>>(m, "Result")
      .def(py::init<>())
      .def("__str__", repr)
      .def("__repr__", repr)
      .def_readonly("backend_name", &Result::backend_name)
      .def_readonly("backend_version", &Result::backend_version)
      .def_readonly("qobj_id", &Result::qobj_id)
      .def_readonly("job_id", &Result::job_id)
      .def_property_readonly("success", &Result::Success)
      .def_property_readonly("results",
                             [](const Result& r) { return StringList(r.CopyStoredShots(Unlocked(), CheckInterrupt)); })
      .def_readonly("date", &Result::date)
      .def_readonly("status", &Result::status)
      .def_readonly("header", &Result::header)
      .def(
          "to_dict",
          [](const Result& r) {
            const HalcyonForge::ResultDictionary d = r.ToDict(Unlocked(), CheckInterrupt);
            py::dict out;
            out["backend_name"] = d.backend_name;
            out["backend_version"] = d.backend_version;
            out["date"] = d.date;
            out["header"] = d.header;
            out["qobj_id"] = d.qobj_id;
            out["job_id"] = d.job_id;
            out["status"] = d.status;
            out["success"] = d.success;
            out["results"] = StringList(d.results);
            return out;
          },
          "Obtains a Python dictionary of the results")
      .def(
          "data",
          [](Result& r, int32_t) {
            HalcyonForge::ResultData d = r.Data(Unlocked(), CheckInterrupt);
            const RowsLetGo let_go(d.densitymatrix);
            py::dict out;
            out["counts"] = CountsToDict(d.counts);
            if (!d.has_core) return out;
            if (d.has_statevector) out["statevector"] = PairsOf(d.statevector);
            if (d.has_probabilities) out["probabilities"] = FloatList(d.probabilities);
            out["amplitudes"] = PairsOf(d.amplitudes);
            if (d.has_densitymatrix) out["densitymatrix"] = ComplexRows(d.densitymatrix);
            out["creg"] = d.creg;
            return out;
          },
          "Obtains the experiment data")
      .def("__len__", [](const Result&) { return 1; })
      .def(
          "get_memory", [](const Result& r) { return StringList(r.GetMemory(Unlocked(), CheckInterrupt)); },
          "Gets a dictionar of the current memory variables")
      .def(
          "get_counts", [](const Result& r) { return CountsToDict(r.GetCounts(Unlocked(), CheckInterrupt)); },
          "Gets the count of the experiment")
      .def(
          "get_statevector",
          [](Result& r, int32_t, int32_t) { return ComplexList(r.GetStatevector(Unlocked(), CheckInterrupt)); },
          "Gets the statevector of the referred qubits", py::arg("experiment") = 0, py::arg("decimals") = 0)
      .def(
          "from_dict", [](Result&, const py::dict&) { throw NotImplemented("from_dict"); },
          "Imports a Python dictionary")
      .def(
          "get_pauliexpectationvalue",
          [](Result& r, const std::string& pauli, const std::vector<uint64_t>& qubits, int32_t, int32_t) {
            return r.GetPauliExpectationValue(pauli, qubits, Unlocked(), CheckInterrupt);
          },
          "Gets the Pauli Expectation Value")
      .def(
          "get_probabilities",
          [](Result& r, int32_t, int32_t, const std::optional<std::vector<uint64_t>>& qubits) {
            return FloatList(
                r.GetProbabilities(qubits ? *qubits : std::vector<uint64_t>{}, Unlocked(), CheckInterrupt));
          },
          "Gets the probabilities", py::arg("experiment") = 0, py::arg("decimals") = 0,
          py::arg("qubits_list") = py::none())
      .def(
          "get_densitymatrix",
          [](Result& r, int32_t, int32_t) {
            auto rows = r.GetDensityMatrix(Unlocked(), CheckInterrupt);
            const RowsLetGo let_go(rows);
            return ComplexRows(rows);
          },
          "Gets the density matrix", py::arg("experiment") = 0, py::arg("decimals") = 0)
      .def(
          "get_classicalregister", [](Result& r) { return r.GetClassicalRegister(Unlocked(), CheckInterrupt); },
          "Gets the classical register")
      .def(
          "get_amplitude", [](Result& r, int32_t, int32_t) { return r.GetAmplitude(Unlocked(), CheckInterrupt); },
          "Returns the amplitude vector")
      .def(
          "get_peakmemorysize", [](const Result& r, int32_t) { return r.GetPeakMemorySize(); },
          "Returns the peak data size of the simulation", py::arg("experiment") = 0)
      .def("SaveSystemStateToDiskFile",
           [](Result& r, const FileName& path) {
             SaveSystemStateToDiskFile(r, path.path, Unlocked(), CheckInterrupt);
           })
      .def(
          "get_fidelity", [](Result& r) { return r.GetFidelity(Unlocked(), CheckInterrupt); },
          "Obtains the fidelity of the circuit which is |<0|psi>|^2");
}

}  // namespace hfl_python
