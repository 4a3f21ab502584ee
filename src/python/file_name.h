// File and directory names as Python's own file functions take them: a str,
// a bytes object (its bytes as they are), or an os.PathLike object such as a
// pathlib.Path, whose __fspath__ gives one of those.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace hfl_python {

struct FileName {
  std::string path;
};

}  // namespace hfl_python

namespace pybind11::detail {

template <>
struct type_caster<hfl_python::FileName> {
  PYBIND11_TYPE_CASTER(hfl_python::FileName, const_name("str | bytes | os.PathLike"));

  bool load(handle src, bool convert) {
    make_caster<std::string> text;
    if (text.load(src, convert)) {
      value.path = cast_op<std::string&&>(std::move(text));
      return true;
    }
    // Asked of the type, as os.fspath asks; what __fspath__ raises (or a
    // result that is no name) reaches the caller as open() would pass it on.
    if (!src || PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(src.ptr())), "__fspath__") == 0) {
      return false;
    }
    const object name = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
    if (!name) throw error_already_set();
    if (!text.load(name, false)) return false;
    value.path = cast_op<std::string&&>(std::move(text));
    return true;
  }

  static handle cast(const hfl_python::FileName& name, return_value_policy policy, handle parent) {
    return make_caster<std::string>::cast(name.path, policy, parent);
  }
};

}  // namespace pybind11::detail
