// Python face of the backend.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/regular_file.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "python/bind_execution_support.h"
#include "python/file_name.h"
#include "python/interpreter_lock.h"
#include "python/unlocked_section.h"
#include "qasm3/file_run.h"
#include "python/registration.h"

namespace hfl_python {

void RegisterBackendV2(py::module_& m) {
  auto repr = [](const BackendV2& b) { return b.Repr(); };
  auto pairs_to_list = [](const std::vector<std::pair<int64_t, int64_t>>& pairs) {
    py::list list;
    for (const auto& p : pairs) {
      py::list pair;
      pair.append(p.first);
      pair.append(p.second);
      list.append(pair);
    }
    return list;
  };
  py::class_<BackendV2, std::shared_ptr<BackendV2>>(m, "BackendV2")
      .def(py::init<>())
      .def("__str__", repr)
      .def("__repr__", repr)
      .def_readonly("version", &BackendV2::version)
      .def_readonly("dt", &BackendV2::dt)
      .def_readonly("dtm", &BackendV2::dtm)
      .def_readonly("max_circuits", &BackendV2::max_circuits)
      .def_readonly("num_qubits", &BackendV2::num_qubits)
      .def_readonly("name", &BackendV2::name)
      .def_readonly("description", &BackendV2::description)
      .def_readonly("online_date", &BackendV2::online_date)
      .def_readonly("backend_version", &BackendV2::backend_version)
      .def_property_readonly("coupling_map",
                             [pairs_to_list](const BackendV2& b) { return pairs_to_list(b.coupling_map); })
      .def_property_readonly("_basis_gates", [](const BackendV2& b) { return b.basis_gates; })
      .def("_default_options", [](const BackendV2&) { return BackendV2::DefaultOptions(); })
      .def(
          "qubit_properties", [](const BackendV2&, int32_t qubit) { return BackendV2::GetQubitProperties(qubit); },
          py::return_value_policy::take_ownership)
      .def("get_coupling_map",
           [pairs_to_list](const BackendV2&, int32_t n) { return pairs_to_list(BackendV2::GetCouplingMap(n)); })
      .def(py::pickle(
          [](const BackendV2& b) {
            return py::make_tuple(b.num_qubits, b.next_job_number.load(), b.output_file, b.StopFlag());
          },
          [](const py::tuple& state) {
            if (state.size() != 4) throw std::runtime_error("Invalid state information passed!");
            const auto qubits = state[0].cast<int32_t>();
            const auto job_number = state[1].cast<int32_t>();
            const auto file = state[2].cast<std::string>();
            // A set stop flag is not restored: the new backend's worker must
            // serve the jobs queued on it.
            (void)state[3].cast<bool>();
            auto backend = std::make_shared<BackendV2>();
            backend->num_qubits = qubits;
            backend->next_job_number = job_number;
            backend->output_file = file;
            return backend;
          }))
      .def(
          "run",
          [](const std::shared_ptr<BackendV2>& self, const std::shared_ptr<QuantumCircuit>& qc, const py::args& args,
             const py::kwargs& kwargs) {
            if (!qc) throw RunTimeError("Invalid object passed for QuantumCircuit.\n");
            RunOptions options = ParseRunOptions(args, kwargs);
            // The shots run without the interpreter lock; Ctrl-C is looked at
            // between gates, shots and delay slices.
            std::shared_ptr<JobV1> job = self->Run(qc, options, CheckInterrupt, Unlocked());
            // A queued job warns when its result is fetched.
            if (options.sync_mode && job) IssueRunWarnings(job->GetResult());
            return job;
          },
          py::arg("qc"))
      .def(
          "run",
          [](const std::shared_ptr<BackendV2>& self, const FileName& qasm_file, const py::args& args,
             const py::kwargs& kwargs) {
            const RunOptions options = ParseRunOptions(args, kwargs);
            // Shots and the wait for shot threads run without the interpreter lock.
            auto job = RunQasmFile(self, qasm_file.path, options, CheckInterrupt, Unlocked());
            if (options.sync_mode && job) IssueRunWarnings(job->GetResult());
            return job;
          },
          py::arg("qasm_file"));

  // At exit every job-queue worker, also those of dropped backends still
  // finishing their jobs, ends before the interpreter goes: queued jobs are
  // cancelled and running ones stop at their next gate, shot or delay slice.
  // So does the work of other Python threads that runs without the lock
  // (programs, runs, waits): it stops at its next interruption check, or the
  // exit goes on after a bound. A save or a write of a file that such a
  // thread leaves unfinished is then given up as Ctrl-C gives it up: its
  // new file goes, and the file it was to replace stays as it was.
  py::module_::import("atexit").attr("register")(py::cpp_function([]() {
    WithoutInterpreterLock([] {
      EndUnlockedWorkForExit(std::chrono::seconds(2));
      GiveUpUnfinishedReplacements();
      StopAllJobQueueWorkers();
    });
  }));
}

}  // namespace hfl_python
