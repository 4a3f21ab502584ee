// How a row of the gate table (circuit/gate_table.def) reaches the row
// macros a reader defines. A row's columns are tagged: Kind(...) or NoKind,
// Twin(...), TwinOf(...) or NoTwin, Class(...) or NoClass, and a method tag
// (Fixed, Angle, Pair, AnglePair, Triple, Own) or NoMethod. The tag word picks
// the reader's macro; its parenthesised values become that macro's arguments,
// after the row's own context (its key, its class, whether it is the gate's
// own method or another name for it).
#pragma once

// Pastes the prefix to the tag word of a column, without expanding the column.
#define HFL_GT_PICK(prefix, column) prefix##column
#define HFL_GT_UNPAREN(...) __VA_ARGS__
// M(arguments) once the arguments are expanded, so that a column's values
// opened with HFL_GT_UNPAREN count as separate arguments.
#define HFL_GT_CALL(M, ...) HFL_GT_CALL_(M, __VA_ARGS__)
#define HFL_GT_CALL_(M, ...) M(__VA_ARGS__)
#define HFL_GT_NOTHING(...)

// The values of a tagged column, parenthesised.
#define HFL_GT_ARGS(column) HFL_GT_PICK(HFL_GT_ARGS_, column)
#define HFL_GT_ARGS_Kind(...) (__VA_ARGS__)
#define HFL_GT_ARGS_NoKind ()
#define HFL_GT_ARGS_Twin(...) (__VA_ARGS__)
#define HFL_GT_ARGS_TwinOf(...) ()
#define HFL_GT_ARGS_NoTwin ()
#define HFL_GT_ARGS_Fixed(...) (__VA_ARGS__)
#define HFL_GT_ARGS_Angle(...) (__VA_ARGS__)
#define HFL_GT_ARGS_Pair(...) (__VA_ARGS__)
#define HFL_GT_ARGS_AnglePair(...) (__VA_ARGS__)
#define HFL_GT_ARGS_Triple(...) (__VA_ARGS__)
#define HFL_GT_ARGS_Own(...) (__VA_ARGS__)
#define HFL_GT_ARGS_NoMethod ()

// The record kind: HFL_GATE_KIND(Key, id, name, draw_label, qubits, angles, twin, basis_order, kernel).
#define HFL_GT_KIND(Key, KIND, TWIN) \
  HFL_GT_CALL(HFL_GT_PICK(HFL_GT_KIND_OF_, KIND), Key, HFL_GT_PICK(HFL_GT_NUMERIC_TWIN_, TWIN), \
              HFL_GT_UNPAREN HFL_GT_ARGS(KIND))
#define HFL_GT_KIND_OF_Kind(...) HFL_GT_KIND_ROW
#define HFL_GT_KIND_OF_NoKind HFL_GT_NOTHING
#define HFL_GT_KIND_ROW(Key, twin, id, name, draw_label, qubits, angles, basis_order, kernel) \
  HFL_GATE_KIND(Key, id, name, draw_label, qubits, angles, twin, basis_order, kernel)
// A symbolic kind of its own names its numeric twin; the others have none.
#define HFL_GT_NUMERIC_TWIN_TwinOf(NumericKey) gate_id::k##NumericKey
#define HFL_GT_NUMERIC_TWIN_Twin(...) 0
#define HFL_GT_NUMERIC_TWIN_NoTwin 0

// The symbolic twin of a numeric kind: kind <Key>Sym with the row's name,
// label and counts, never a basis gate.
#define HFL_GT_TWIN(Key, KIND, TWIN) \
  HFL_GT_CALL(HFL_GT_PICK(HFL_GT_TWIN_OF_, TWIN), Key, HFL_GT_UNPAREN HFL_GT_ARGS(KIND), \
              HFL_GT_UNPAREN HFL_GT_ARGS(TWIN))
#define HFL_GT_TWIN_OF_Twin(...) HFL_GT_TWIN_ROW
#define HFL_GT_TWIN_OF_TwinOf(...) HFL_GT_NOTHING
#define HFL_GT_TWIN_OF_NoTwin HFL_GT_NOTHING
#define HFL_GT_TWIN_ROW(Key, id, name, draw_label, qubits, angles, basis_order, kernel, twin_id, twin_kernel) \
  HFL_GATE_KIND(Key##Sym, twin_id, name, draw_label, qubits, angles, id, 0, twin_kernel)

// The gate class: HFL_GATE_CLASS(CppClass, python_name, order).
#define HFL_GT_CLASS(CLASS) HFL_GT_PICK(HFL_GT_CLASS_OF_, CLASS)
#define HFL_GT_CLASS_OF_Class(CppClass, python_name, order) HFL_GATE_CLASS(CppClass, python_name, order)
#define HFL_GT_CLASS_OF_NoClass
#define HFL_GT_CLASS_NAME(CLASS) HFL_GT_PICK(HFL_GT_CLASS_NAME_, CLASS)
#define HFL_GT_CLASS_NAME_Class(CppClass, python_name, order) CppClass
#define HFL_GT_CLASS_NAME_NoClass void

// The gate method: HFL_<SHAPE>_METHOD(Key, GateClass, own, method, order, ...).
#define HFL_GT_METHOD(Key, GateClass, own, METHOD) \
  HFL_GT_CALL(HFL_GT_PICK(HFL_GT_METHOD_OF_, METHOD), Key, GateClass, own, HFL_GT_UNPAREN HFL_GT_ARGS(METHOD))
#define HFL_GT_METHOD_OF_Fixed(...) HFL_FIXED_METHOD
#define HFL_GT_METHOD_OF_Angle(...) HFL_ANGLE_METHOD
#define HFL_GT_METHOD_OF_Pair(...) HFL_PAIR_METHOD
#define HFL_GT_METHOD_OF_AnglePair(...) HFL_ANGLE_PAIR_METHOD
#define HFL_GT_METHOD_OF_Triple(...) HFL_TRIPLE_METHOD
#define HFL_GT_METHOD_OF_Own(...) HFL_OWN_METHOD
#define HFL_GT_METHOD_OF_NoMethod HFL_GT_NOTHING
