// Python face of the backend, and the parsing of the run options that
// BackendV2.run receives as positional values and keyword arguments.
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
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/run_options.h"
#include "python/bind_execution_support.h"
#include "python/interpreter_lock.h"
#include "qasm3/file_run.h"
#include "python/parameter_inputs.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

namespace msg = run_option_messages;

[[noreturn]] void Refuse(const std::string& message) { throw RunTimeError(message); }

bool IsExactBool(py::handle h) { return PyBool_Check(h.ptr()) != 0; }
bool IsInt(py::handle h) { return PyLong_Check(h.ptr()) != 0; }

// Runs convert inside a guard that turns any conversion failure into message.
template <typename T>
T ConvertKeyword(py::handle value, const std::string& message) {
  try {
    return value.cast<T>();
  } catch (const std::exception&) {
    Refuse(message);
  }
}

std::string ConvertText(py::handle value, const std::string& message) {
  if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr())) Refuse(message);
  return ConvertKeyword<std::string>(value, message);
}

}  // namespace

RunOptions ParseRunOptions(const py::args& args, const py::kwargs& kwargs) {
  RunOptions o = RunOptions::Defaults();
  const std::size_t n = args.size();

  if (n > 0) {
    py::handle h = args[0];
    if (!IsInt(h)) Refuse(msg::kShots);
    o.shots = h.cast<int32_t>();
  }
  if (n > 1) {
    py::handle h = args[1];
    if (!IsExactBool(h)) Refuse(msg::kSyncModePositional);
    o.sync_mode = h.ptr() == Py_True;
  }
  if (n > 2) {
    py::handle h = args[2];
    if (!IsInt(h)) Refuse(PositionalPerformanceMessage());
    const auto mode = h.cast<int32_t>();
    if (mode < 0 || mode > 11) Refuse(PositionalPerformanceMessage());
    o.performance = static_cast<uint32_t>(mode);
  }
  if (n > 3) {
    py::handle h = args[3];
    if (!IsExactBool(h)) Refuse(msg::kQuietPositional);
    o.quiet = h.ptr() == Py_True;
  }
  if (n > 4) {
    py::handle h = args[4];
    if (!IsExactBool(h)) Refuse(msg::kDefaultsPositional);
    o.defaults = h.ptr() == Py_True;
  }
  if (n > 5) {
    py::handle h = args[5];
    if (!IsExactBool(h)) Refuse(msg::kGenerateAmplitudePositional);
    o.generate_amplitude = h.ptr() == Py_True;
  }
  if (n > 6) {
    py::handle h = args[6];
    if (!PyUnicode_Check(h.ptr())) Refuse(msg::kFile);
    o.file = h.cast<std::string>();
  }
  if (n > 7) {
    py::handle h = args[7];
    if (!IsExactBool(h)) Refuse(msg::kTransferToCpuPositional);
    o.transfer_to_cpu = h.ptr() == Py_True;
  }
  if (n > 8) {
    py::handle h = args[8];
    if (!IsInt(h)) Refuse(msg::kThresholdPositional);
    o.threshold = h.cast<int32_t>();
  }
  if (n > 9) {
    py::handle h = args[9];
    if (!IsInt(h)) Refuse(msg::kMaxThreadsPositional);
    o.max_threads = h.cast<int32_t>();
  }
  if (n > 10) {
    py::handle h = args[10];
    if (!IsExactBool(h)) Refuse(msg::kDoublePrecisionPositional);
    o.is_double_precision = h.ptr() == Py_True;
  }

  if (kwargs.contains("shots")) o.shots = ConvertKeyword<int32_t>(kwargs["shots"], msg::kShots);
  if (kwargs.contains("mode")) {
    const std::string mode = UpperCaseAscii(ConvertText(kwargs["mode"], msg::kMode));
    if (mode != "SYNC" && mode != "ASYNC") Refuse(msg::kMode);
    o.sync_mode = mode == "SYNC";
  }
  if (kwargs.contains("performance")) {
    const int32_t mode =
        FindRunMode(UpperCaseAscii(ConvertText(kwargs["performance"], msg::kPerformanceKeyword)));
    if (mode < 0) Refuse(msg::kPerformanceKeyword);
    o.performance = static_cast<uint32_t>(mode);
  }
  if (kwargs.contains("quiet")) o.quiet = ConvertKeyword<bool>(kwargs["quiet"], msg::kQuietKeyword);
  if (kwargs.contains("defaults")) o.defaults = ConvertKeyword<bool>(kwargs["defaults"], msg::kDefaultsKeyword);
  if (kwargs.contains("generate_amplitude")) {
    o.generate_amplitude = ConvertKeyword<bool>(kwargs["generate_amplitude"], msg::kGenerateAmplitudeKeyword);
  }
  if (kwargs.contains("file")) o.file = ConvertText(kwargs["file"], msg::kFile);
  if (kwargs.contains("transfer_to_cpu")) {
    o.transfer_to_cpu = ConvertKeyword<bool>(kwargs["transfer_to_cpu"], msg::kTransferToCpuKeyword);
  }
  if (kwargs.contains("threshold")) o.threshold = ConvertKeyword<int64_t>(kwargs["threshold"], msg::kThresholdKeyword);
  if (kwargs.contains("max_threads")) {
    o.max_threads = ConvertKeyword<int32_t>(kwargs["max_threads"], KeywordMaxThreadsMessage());
  }
  if (kwargs.contains("precision")) {
    const std::string precision = UpperCaseAscii(ConvertText(kwargs["precision"], msg::kPrecision));
    if (precision == "SINGLE") {
      o.is_double_precision = false;
    } else if (precision == "DOUBLE") {
      o.is_double_precision = true;
    } else {
      Refuse(msg::kPrecision);
    }
  }
  if (kwargs.contains("global_phase")) {
    o.global_phase = ConvertKeyword<double>(kwargs["global_phase"], msg::kGlobalPhase);
    o.global_phase_given = true;
  }
  if (kwargs.contains("final_layout")) {
    o.final_layout = ConvertKeyword<std::vector<int64_t>>(kwargs["final_layout"], msg::kFinalLayout);
  }
  if (kwargs.contains("guide")) o.guide = ConvertKeyword<std::vector<std::string>>(kwargs["guide"], msg::kGuide);
  if (kwargs.contains("OpenQASM")) {
    py::object program = kwargs["OpenQASM"];
    // No program type can be passed yet; None stands for the option left out.
    if (!program.is_none()) Refuse(msg::kOpenQASM);
  }
  ParseParameterInputs(kwargs, o.inputs);
  return o;
}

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
            return py::make_tuple(b.num_qubits, b.next_job_number, b.output_file, b.StopFlag());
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
            UseProgramOutputBits(*qc, options);
            // The shots run without the interpreter lock; Ctrl-C is looked at
            // between gates, shots and delay slices.
            auto release = [](const std::function<void()>& work) { WithoutInterpreterLock(work); };
            std::shared_ptr<JobV1> job = self->Run(qc, options, CheckInterrupt, release);
            // A queued job warns when its result is fetched.
            if (options.sync_mode && job) WarnIfTruncated(job->GetResult());
            return job;
          },
          py::arg("qc"))
      .def(
          "run",
          [](const std::shared_ptr<BackendV2>& self, const std::string& qasm_file, const py::args& args,
             const py::kwargs& kwargs) {
            const RunOptions options = ParseRunOptions(args, kwargs);
            // Shots and the wait for shot threads run without the interpreter lock.
            auto release = [](const std::function<void()>& work) { WithoutInterpreterLock(work); };
            auto job = RunQasmFile(self, qasm_file, options, CheckInterrupt, release);
            if (options.sync_mode && job) WarnIfTruncated(job->GetResult());
            return job;
          },
          py::arg("qasm_file"));

  // At exit every job-queue worker, also those of dropped backends still
  // finishing their jobs, ends before the interpreter goes: queued jobs are
  // cancelled and running ones stop at their next gate, shot or delay slice.
  // So does the work of other Python threads that runs without the lock
  // (programs, runs, waits): it stops at its next interruption check, or the
  // exit goes on after a bound.
  py::module_::import("atexit").attr("register")(py::cpp_function([]() {
    WithoutInterpreterLock([] {
      EndUnlockedWorkForExit(std::chrono::seconds(2));
      StopAllJobQueueWorkers();
    });
  }));
}

}  // namespace hfl_python
