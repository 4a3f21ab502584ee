// Where the give-back (circuit/give_back.h) looks at the heaps for Python: as
// every call of the module returns to Python, and as Python lets go of one of
// the module's objects, which may have been the last holder of a circuit,
// an engine or a result. Both are the outermost of the module on the thread:
// a call inside a call (a binding that runs Python code that calls the
// module), or an object let go of inside a call, is left to the outer call's
// return, where no change that the interpreter lock keeps still is half
// done. The trim, and a look that lately took long, run with the lock let go.
//
// Every function of the module is one pybind11 function record whose Python
// method calls pybind11's dispatcher, and every class frees its instances
// with pybind11's deallocator: once the module is registered, each is
// replaced by one that calls it and then the give-back. New functions and
// classes need nothing of their own.
#include <pybind11/pybind11.h>

#include <atomic>
#include <unordered_set>

#include "circuit/give_back.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

// pybind11's dispatcher, which it keeps to itself.
struct PybindFunction : py::cpp_function {
  using py::cpp_function::dispatcher;
};

// Calls of the module under way on this thread.
thread_local int calls_under_way = 0;

std::atomic<unsigned long> main_thread_ident{0};
// A look that the main thread's Python runs next.
std::atomic<bool> look_pending{false};

void UnlockForGiveBack(void (*work)(void*), void* argument) {
  if (!PyGILState_Check() || InterpreterFinalizing()) {
    work(argument);
    return;
  }
  WithoutInterpreterLock([&] { work(argument); });
}

int PendingLook(void*) {
  look_pending.store(false);
  // Run by Python code that a call of the module runs: the call's return
  // looks.
  if (calls_under_way > 0) {
    LookAgainAtNextReturn();
    return 0;
  }
  GiveBackFreeHeap(&UnlockForGiveBack);
  return 0;
}

// The main thread looks where its Python code goes on, right after the call
// or the drop, before the next statement: where a look lets go of the lock, a
// Ctrl-C that comes meanwhile is then raised after the call, as Python
// raises one that comes after a call's last look for it, and never by a call
// that has done its work (a file it replaced). Other threads see no Ctrl-C.
void LookAtReturn() {
  if (PyThread_get_thread_ident() != main_thread_ident.load() || InterpreterFinalizing()) {
    GiveBackFreeHeap(&UnlockForGiveBack);
    return;
  }
  if (look_pending.exchange(true)) return;
  // Full (32 calls waiting) only where the main thread has not run Python
  // for a while.
  if (Py_AddPendingCall(&PendingLook, nullptr) != 0) PendingLook(nullptr);
}

PyObject* DispatchThenGiveBack(PyObject* self, PyObject* args, PyObject* kwargs) {
  ++calls_under_way;
  PyObject* result = PybindFunction::dispatcher(self, args, kwargs);
  if (--calls_under_way == 0 && GiveBackDue()) LookAtReturn();
  return result;
}

void DeallocThenGiveBack(PyObject* self) {
  py::detail::pybind11_object_dealloc(self);
  if (calls_under_way == 0 && GiveBackDue()) LookAtReturn();
}

const PyCFunction kDispatcher = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&PybindFunction::dispatcher));
const PyCFunction kDispatcherThenGiveBack =
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&DispatchThenGiveBack));

void GuardFunction(PyObject* function) {
  if (function == nullptr || !PyCFunction_Check(function)) return;
  PyMethodDef* method = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  if (method->ml_meth == kDispatcher) method->ml_meth = kDispatcherThenGiveBack;
}

void GuardAttribute(const py::handle& value, std::unordered_set<PyObject*>& seen);

void GuardClass(PyTypeObject* type, std::unordered_set<PyObject*>& seen) {
  if (!seen.insert(reinterpret_cast<PyObject*>(type)).second) return;
  // Only the module's own classes: pybind11 classes of other modules share
  // its records.
  if (py::detail::get_type_info(type) == nullptr) return;
  if (type->tp_dealloc == &py::detail::pybind11_object_dealloc) type->tp_dealloc = &DeallocThenGiveBack;
  for (const auto& item : py::reinterpret_borrow<py::dict>(type->tp_dict)) GuardAttribute(item.second, seen);
}

void GuardAttribute(const py::handle& value, std::unordered_set<PyObject*>& seen) {
  PyObject* object = value.ptr();
  if (PyType_Check(object)) {
    GuardClass(reinterpret_cast<PyTypeObject*>(object), seen);
  } else if (PyCFunction_Check(object)) {
    GuardFunction(object);
  } else if (PyInstanceMethod_Check(object)) {
    GuardFunction(PyInstanceMethod_GET_FUNCTION(object));
  } else if (PyObject_TypeCheck(object, &PyProperty_Type)) {
    for (const char* part : {"fget", "fset", "fdel"}) GuardAttribute(value.attr(part), seen);
  } else if (PyObject_TypeCheck(object, &PyStaticMethod_Type) || PyObject_TypeCheck(object, &PyClassMethod_Type)) {
    GuardAttribute(value.attr("__func__"), seen);
  }
}

}  // namespace

void GiveBackAtCallBoundaries(py::module_& m) {
  SetHeldLockCheck([] { return PyGILState_Check() != 0; });
  // The thread that runs calls added with Py_AddPendingCall.
  main_thread_ident.store(py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
  std::unordered_set<PyObject*> seen;
  for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
    // Classes of other modules that this one names are theirs.
    if (PyType_Check(item.second.ptr()) &&
        !py::str(item.second.attr("__module__")).equal(m.attr("__name__")))
      continue;
    GuardAttribute(item.second, seen);
  }
}

}  // namespace hfl_python
