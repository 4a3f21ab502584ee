// File and directory names as Python's own file functions take them: a str
// (in the file-system encoding, escaped bytes included), a bytes object (its
// bytes as they are), or an os.PathLike object such as a pathlib.Path, whose
// __fspath__ gives one of those. Every call that takes a name converts it
// here, and what is refused is refused here, as open() refuses it: what is
// no name with TypeError, a name holding a NUL byte (which the system would
// take for the shorter name before it) with ValueError "embedded null byte".
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace hfl_python {

struct FileName {
  std::string path;
  // The name an argument that is not bound as a parameter gives (a run's
  // `file` option): TypeError with open()'s words for what is no name.
  static FileName From(pybind11::handle object);
};

}  // namespace hfl_python

namespace pybind11::detail {

template <>
struct type_caster<hfl_python::FileName> {
  PYBIND11_TYPE_CASTER(hfl_python::FileName, const_name("str | bytes | os.PathLike"));

  // False for what is no name: the call then binds no overload and raises
  // the binding's TypeError, which lists what the call takes.
  bool load(handle src, bool /*convert*/) {
    if (!src) return false;
    if (Take(src, value.path)) return Checked(value.path);
    // Asked of the type, as os.fspath asks; what __fspath__ raises (or a
    // result that is no name) reaches the caller as open() would pass it on.
    if (PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(src.ptr())), "__fspath__") == 0) return false;
    const object name = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
    if (!name) throw error_already_set();
    return Take(name, value.path) && Checked(value.path);
  }

  static handle cast(const hfl_python::FileName& name, return_value_policy policy, handle parent) {
    return make_caster<std::string>::cast(name.path, policy, parent);
  }

 private:
  static bool Checked(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw value_error("embedded null byte");
    return true;
  }

  // The bytes the system is given for name, as open() gives them: a str in
  // the file-system encoding with its escaped bytes restored (the str that
  // os.fsdecode makes of a name that is no UTF-8 names that file again),
  // bytes and bytearray as they are. False for anything else; a str that has
  // no such bytes raises UnicodeEncodeError, as open() does.
  static bool Take(handle name, std::string& path) {
    PyObject* object = name.ptr();
    if (PyUnicode_Check(object)) {
      const pybind11::object encoded = reinterpret_steal<pybind11::object>(PyUnicode_EncodeFSDefault(object));
      if (!encoded) throw error_already_set();
      path.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
      return true;
    }
    if (PyBytes_Check(object)) {
      path.assign(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
      return true;
    }
    if (PyByteArray_Check(object)) {
      path.assign(PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object)));
      return true;
    }
    return false;
  }
};

}  // namespace pybind11::detail

inline hfl_python::FileName hfl_python::FileName::From(pybind11::handle object) {
  pybind11::detail::make_caster<FileName> caster;
  if (!caster.load(object, true)) {
    throw pybind11::type_error("expected str, bytes or os.PathLike object, not " +
                               std::string(Py_TYPE(object.ptr())->tp_name));
  }
  return pybind11::detail::cast_op<FileName>(std::move(caster));
}
