/*
 * Turns the Python value of "inputs" into ParameterInput records: each entry becomes a dict, its
 * "param" a string and its "values" a flat list of texts. ParseParameterInputs only looks the key
 * up and hands its value to ReadParameterInputs, which calls FlattenParameterValues for each
 * entry. Python errors from converting the containers become RunTimeError, while those from str()
 * of a leaf pass through.
 */
#include "python/parameter_inputs.h"

#include "circuit/errors.h"

namespace py = pybind11;

namespace hfl_python {

namespace {
// The outermost list is depth 0, so 100 nested lists pass and the 101st is refused.
constexpr int kMaxValueNesting = 100;
const char* const kProcessMessage = "Unable to process \"inputs\". Please check format.";
const char* const kContainedDataMessage = "Unable to parse the contained data in \"inputs\". Please check format.";
const char* const kParamMessage = "Key value \"param\" not found in \"inputs\".";

std::string ParamName(const py::handle& value) {
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
  if (PyByteArray_Check(value.ptr())) {
    // The explicit size keeps what follows an embedded NUL.
    return std::string(PyByteArray_AsString(value.ptr()), static_cast<std::size_t>(PyByteArray_Size(value.ptr())));
  }
  throw RunTimeError(kParamMessage);
}
}  // namespace

// [1, [2, 3]] gives the texts 1, 2, 3 and the outline [.[..]].
void FlattenParameterValues(const py::handle& values, std::vector<std::string>& texts, int depth,
                            std::string* nesting) {
  if (py::isinstance<py::list>(values) || py::isinstance<py::tuple>(values)) {
    // A list that contains itself would otherwise recurse until the stack is gone.
    if (depth >= kMaxValueNesting) throw RunTimeError(kContainedDataMessage);
    if (nesting) nesting->push_back('[');
    for (const py::handle element : values) FlattenParameterValues(element, texts, depth + 1, nesting);
    if (nesting) nesting->push_back(']');
    return;
  }
  texts.push_back(py::str(values).cast<std::string>());
  if (nesting) nesting->push_back('.');
}

void ParseParameterInputs(const py::dict& kwargs, std::vector<ParameterInput>& inputs) {
  if (!kwargs.contains("inputs")) return;
  ReadParameterInputs(py::object(kwargs["inputs"]), inputs);
}

void ReadParameterInputs(const py::handle& given, std::vector<ParameterInput>& inputs) {
  py::list entries;
  try {
    py::object value = py::reinterpret_borrow<py::object>(given);
    // A list is read in place; another iterable, such as a tuple, is first copied into one.
    entries = py::isinstance<py::list>(value) ? py::reinterpret_borrow<py::list>(value) : py::list(value);
  } catch (const py::error_already_set&) {
    throw RunTimeError(kProcessMessage);
  }
  for (const py::handle element : entries) {
    py::dict entry;
    try {
      // A sequence of key and value pairs passes too, as it does for Python's dict().
      entry = py::dict(py::reinterpret_borrow<py::object>(element));
    } catch (const py::error_already_set&) {
      throw RunTimeError(kContainedDataMessage);
    }
    if (!entry.contains("param")) throw RunTimeError(kParamMessage);
    ParameterInput input;
    input.param = ParamName(entry["param"]);
    py::object values = entry["values"];  // a missing key reaches Python as KeyError
    // [1, 2] gives [..], which is cleared below; [[1], [2]] gives [[.][.]] and stays.
    FlattenParameterValues(values, input.values, 0, &input.nesting);
    // A flat list is matched by its count alone; nested lists by their shape.
    if (input.nesting.size() < 2 || input.nesting.find('[', 1) == std::string::npos)
      std::string().swap(input.nesting);
    inputs.push_back(std::move(input));
  }
}

}  // namespace hfl_python
