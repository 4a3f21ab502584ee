// Python face of jobs and their waits, the job status enumeration, option
// stores and qubit properties.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/options.h"
#include "execution/qubit_properties.h"
#include "execution/result.h"
#include "python/bind_execution_support.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"

namespace hfl_python {

// Passes on what a run has to say: notices as printed text, warnings through Python's warnings
// module. The caller must hold the interpreter lock, since PyErr_WarnEx is a Python call.
void IssueRunWarnings(const std::shared_ptr<HalcyonForge::Result>& result) {
  // A job made from Python has no result, so null is an ordinary case here.
  if (!result) return;
  // Notices go first, so they are printed even when a warning below ends the function with an
  // exception.
  for (const std::string& text : result->TakeNotices()) PrintText(text);
  // PyErr_WarnEx returns nonzero when a warning filter turns the warning into an exception. That
  // exception is passed on and the remaining texts are not issued. Stack level 1 attributes the
  // warning to the Python line that made the call.
  for (const std::string& text : result->TakeWarnings())
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

// none(false) makes pybind11 refuse None for job, so the pointer dereferenced in the lambda is not
// null.
void RegisterModuleFunctions(py::module_& m) {
  m.def(
      "job_monitor",
      [](const std::shared_ptr<JobV1>& job, int64_t interval, bool quiet) {
        // PrintLine goes through the output sink, which takes the lock itself.
        auto show = [](const std::string& text) { PrintLine(text); };
        // The lock is released for the whole time of monitoring, so other Python threads can go
        // on.
        WithoutInterpreterLock([&] { JobMonitor(*job, interval, quiet, CheckInterrupt, show); });
      },
      "Installs a monitor for the submitted job", py::arg("job").none(false), py::arg("interval") = 0,
      py::arg("quiet") = false);
}

// This registration is what lets py::cast turn a status into a Python object for the wait callback
// and for pickling. export_values also puts the names on the module itself, so DONE is reachable
// beside JobStatus.DONE.
void RegisterJobStatus(py::module_& m) {
  py::enum_<JobStatus>(m, "JobStatus")
      .value("INITIALIZING", JobStatus::INITIALIZING)
      .value("QUEUED", JobStatus::QUEUED)
      .value("VALIDATING", JobStatus::VALIDATING)
      .value("RUNNING", JobStatus::RUNNING)
      .value("CANCELLED", JobStatus::CANCELLED)
      .value("DONE", JobStatus::DONE)
      .value("ERROR", JobStatus::ERROR)
      .export_values();
}

// The shared_ptr holder lets Python and C++ own one job together, and lets methods take the job as
// a shared_ptr. The bound fields are read-only from Python.
void RegisterJobV1(py::module_& m) {
  auto repr = [](const JobV1& job) { return job.Repr(); };
  py::class_<JobV1, std::shared_ptr<JobV1>>(m, "JobV1")
      .def(py::init<const std::string&>())
      .def_readonly("version", &JobV1::version)
      .def_readonly("_async", &JobV1::async_flag)
      .def_readonly("job_id", &JobV1::job_id)
      .def("__str__", repr)
      .def("__repr__", repr)
      .def("done", &JobV1::done, "Checks whether the job is done or not")
      .def("running", &JobV1::running, "Checks whether the job is running or not")
      .def("cancelled", &JobV1::cancelled, "Checks whether the job is cancelled or not")
      .def("in_final_state", &JobV1::in_final_state, "Checks whether the job is in its final state of execution")
      .def(
          "wait_for_final_state",
          [](const std::shared_ptr<JobV1>& job, double timeout, double wait, std::optional<py::function> callback) {
            // Made while the lock is still held and kept for the whole wait. pybind11 finds the
            // wrapper that already exists for this job, so the callback receives the very object
            // the method was called on.
            py::object self = py::cast(job);
            // Stays empty when no callback is given, and is passed to the wait like that.
            std::function<void(JobStatus)> on_poll;
            if (callback) {
              // Captures this frame's variables by reference, so on_poll must not be called once
              // the wait has returned.
              on_poll = [&](JobStatus status) {
                // The wait runs without the lock, so each poll takes it back before touching a
                // Python object.
                WithInterpreterLock([&] {
                  // References held by hand: see WithInterpreterLock.
                  PyObject* state = py::cast(status).release().ptr();
                  PyObject* id = PyUnicode_FromStringAndSize(job->job_id.data(),
                                                             static_cast<Py_ssize_t>(job->job_id.size()));
                  // Decoding fails if the id is not valid UTF-8. state is already owned at this
                  // point, so it must be released before the throw or it would leak.
                  if (id == nullptr) {
                    Py_DECREF(state);
                    throw py::error_already_set();
                  }
                  // Calls callback(job_id, status, job). The arguments are borrowed, and the final
                  // nullptr marks the end of the list.
                  PyObject* value = PyObject_CallFunctionObjArgs(callback->ptr(), id, state, self.ptr(), nullptr);
                  // Both references are dropped before the result is checked, so a callback that
                  // raises leaks neither.
                  Py_DECREF(id);
                  Py_DECREF(state);
                  // error_already_set takes over the pending Python error, so it has to be created
                  // here, under the lock.
                  if (value == nullptr) throw py::error_already_set();
                  // The returned value is dropped unread, so a callback cannot influence the wait
                  // by returning something.
                  Py_DECREF(value);
                });
              };
            }
            WithoutInterpreterLock([&] { job->WaitForFinalState(timeout, wait, on_poll, CheckInterrupt); });
          },
          "Waits for the job's final state", py::arg("timeout") = 0.0, py::arg("wait") = 5.0,
          py::arg("callback") = py::none())
      .def(
          "submit", [](JobV1&) { throw NotImplemented("submit"); }, "Submit a new task for execution")
      .def(
          "result",
          [](JobV1& job) {
            // A job made by a run has a result; one queued or running is
            // waited for, so the result returned is the finished run's.
            auto result = job.GetResult();
            // With no result there is no run to wait for, and the method returns None at once.
            if (result) WithoutInterpreterLock([&] { job.WaitWhileActive(CheckInterrupt); });
            // Called after the wait, with the lock held again. If a filter turns a warning into an
            // exception, this call raises and returns no result.
            IssueRunWarnings(result);
            return result;
          },
          "Fetches the result of the experiment", py::return_value_policy::take_ownership)
      .def(
          "cancel",
          // A job withdrawn from its queue frees its copy of the circuit,
          // which touches no Python object.
          [](JobV1& job) { WithoutInterpreterLock([&] { job.cancel(); }); }, "Cancels the Job Id")
      .def(
          "status", [](const JobV1& job) { return job.GetStatus(); }, "Status of the Job")
      .def(
          "backend", [](const JobV1& job) { return job.GetBackend(); }, "Fetches the backend object")
      // A job stands for one run: its result and backend live in this
      // process only. A copy is the job itself, and the job of a run is not
      // pickled (a job made from Python, which has neither, is).
      .def(
          "__copy__", [](const std::shared_ptr<JobV1>& job) { return job; },
          "Returns the job itself: a job stands for its one run")
      .def(
          "__deepcopy__", [](const std::shared_ptr<JobV1>& job, const py::object&) { return job; },
          "Returns the job itself: a job stands for its one run", py::arg("memo"))
      .def(py::pickle(
          [](const JobV1& job) {
            // Either one alone is enough to refuse.
            if (job.GetResult() || job.GetBackend()) {
              throw py::type_error("cannot pickle the JobV1 of a run: its result and backend stay in this process");
            }
            // The order is a contract with the loader below, which reads id, status and waiting
            // from positions 0, 1 and 2. A change here needs the same change there.
            return py::make_tuple(job.job_id, job.GetStatus(), job.Waiting());
          },
          [](const py::tuple& state) {
            if (state.size() != 3) throw std::runtime_error("Invalid state information passed!");
            // All three values are converted before the job is created, so an element of the wrong
            // type raises without leaving a half-restored job.
            const auto id = state[0].cast<std::string>();
            const auto status = state[1].cast<JobStatus>();
            const auto waiting = state[2].cast<bool>();
            // The restored job is a new one with the same id. It gets no result or backend, which
            // matches the jobs the saving side accepts.
            auto job = std::make_shared<JobV1>(id);
            job->SetStatus(status);
            job->SetWaiting(waiting);
            return job;
          }));
}

void RegisterOptions(py::module_& m) {
  py::class_<Options, std::shared_ptr<Options>>(m, "Options")
      .def(py::init([](const py::kwargs& kwargs) {
        Options options;
        for (const auto& item : kwargs) {
          const std::string name = py::str(item.first);
          // Values must be integers: pybind11 does not cast a float to int64_t, so Options(a=1.5)
          // raises and no object is made.
          const auto value = item.second.cast<int64_t>();
          options.Add(name, value);
        }
        return options;
      }))
      .def("get", &Options::get)
      .def("update_options",
           [](Options& options, const py::kwargs& kwargs) {
             // At most one keyword is applied: the first that names an entry
             // and passes its check.
             for (const auto& item : kwargs) {
               const std::string name = py::str(item.first);
               // Unknown names are passed over before their value is converted, so a non-integer
               // under such a name raises nothing. Under a known name it raises, even if a later
               // keyword could have been applied.
               if (!options.Has(name)) continue;
               const auto value = item.second.cast<int64_t>();
               // With entries a and b, update_options(x=5, a=7, b=9) skips x, sets a to 7 and
               // leaves b alone. If a's check refuses 7, b is tried next.
               if (options.TryUpdate(name, value)) return;
             }
             // Reached when no keyword was applied, which includes a call without keywords.
             throw RunTimeError("Invalid arguments passed.");
           })
      .def("items", &Options::values)
      .def("keys", &Options::values)
      .def("values", &Options::values)
      .def("set_validator", py::overload_cast<const std::string&, const std::vector<int64_t>&>(&Options::SetValidator))
      .def("set_validator", py::overload_cast<const std::string&, int64_t>(&Options::SetValidator));
}

// The three values are given by position when constructing, and can only be read afterwards.
void RegisterQubitProperties(py::module_& m) {
  py::class_<QubitProperties, std::shared_ptr<QubitProperties>>(m, "QubitProperties")
      .def(py::init([](double t1, double t2, double frequency) { return QubitProperties{t1, t2, frequency}; }))
      .def_readonly("t1", &QubitProperties::t1)
      .def_readonly("t2", &QubitProperties::t2)
      .def_readonly("frequency", &QubitProperties::frequency)
      .def(py::pickle(
          [](const QubitProperties& p) { return py::make_tuple(p.t1, p.t2, p.frequency); },
          [](const py::tuple& state) {
            // Filled in the order the saving lambda wrote them: t1, t2, frequency. The two lambdas
            // must be changed together.
            QubitProperties p;
            p.t1 = state[0].cast<double>();
            p.t2 = state[1].cast<double>();
            p.frequency = state[2].cast<double>();
            return p;
          }));
}

}  // namespace hfl_python
