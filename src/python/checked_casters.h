// Objects made by `Cls.__new__(Cls)` without `__init__`, or left behind by a
// failed `__setstate__`, hold no C++ object: pybind11 would hand a method raw,
// unconstructed storage as its `self`. Every bound class gets a caster that
// refuses such an instance with TypeError instead. Included (through registration.h)
// before any binding code instantiates a caster for these classes.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>

#include "circuit/thread_data.h"

class BackendV2;
class ClassicalRegister;
class AncillaRegister;
class Gate;
class HalcyonForgeProvider;
class JobV1;
class OpenQASM;
class Options;
class Parameter;
class ParameterVector;
class QuantumCircuit;
class QuantumRegister;
class qasm2;
struct QubitProperties;
namespace HalcyonForge {
class Result;
}

namespace hfl_python {

template <typename T>
class InitialisedCaster : public pybind11::detail::type_caster_base<T> {
 public:
  bool load(pybind11::handle src, bool convert) {
    // Nearly every call from Python passes here first, on the calling
    // thread: a Python thread that calls in makes its per-thread data at its
    // first call, not at the throw of its first MemoryError.
    ReserveThreadData();
    if (!pybind11::detail::type_caster_base<T>::load(src, convert)) return false;
    // pybind11 hands out raw storage for an instance that was never
    // initialised; only an instance whose holder was made holds an object.
    // (An instance of a Python class with several of ours as bases holds one
    // of each.)
    if (!src.is_none() && !pybind11::detail::all_type_info(Py_TYPE(src.ptr())).empty()) {
      auto* inst = reinterpret_cast<pybind11::detail::instance*>(src.ptr());
      for (auto v_h : pybind11::detail::values_and_holders(inst)) {
        if (!v_h.holder_constructed()) {
          throw pybind11::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                     " object is not initialised: its __init__ was not called or failed.");
        }
      }
    }
    return true;
  }
};

// Arguments taken as std::shared_ptr<T> (a method's self among them) pass
// the holder's caster instead, which refuses an instance without a holder
// itself; the first call of a Python thread may be one of these, so the
// thread's data is made here too: a run on such a thread that runs out of
// memory before it lets go of the interpreter lock finds it made.
template <typename T>
class HeldCaster : public pybind11::detail::copyable_holder_caster<T, std::shared_ptr<T>> {
 public:
  bool load(pybind11::handle src, bool convert) {
    ReserveThreadData();
    return pybind11::detail::copyable_holder_caster<T, std::shared_ptr<T>>::load(src, convert);
  }
};

}  // namespace hfl_python

#define HFL_CHECKED_CASTER(T)                                              \
  template <>                                                              \
  class type_caster<T> : public hfl_python::InitialisedCaster<T> {};       \
  template <>                                                              \
  class type_caster<std::shared_ptr<T>> : public hfl_python::HeldCaster<T> {};

namespace pybind11::detail {

HFL_CHECKED_CASTER(BackendV2)
HFL_CHECKED_CASTER(ClassicalRegister)
HFL_CHECKED_CASTER(AncillaRegister)
HFL_CHECKED_CASTER(Gate)
HFL_CHECKED_CASTER(HalcyonForgeProvider)
HFL_CHECKED_CASTER(JobV1)
HFL_CHECKED_CASTER(OpenQASM)
HFL_CHECKED_CASTER(Options)
HFL_CHECKED_CASTER(Parameter)
HFL_CHECKED_CASTER(ParameterVector)
HFL_CHECKED_CASTER(QuantumCircuit)
HFL_CHECKED_CASTER(QuantumRegister)
HFL_CHECKED_CASTER(QubitProperties)
HFL_CHECKED_CASTER(qasm2)
HFL_CHECKED_CASTER(HalcyonForge::Result)
}  // namespace pybind11::detail

#undef HFL_CHECKED_CASTER
