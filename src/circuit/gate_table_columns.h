// How a row of the gate table (circuit/gate_table.def) reaches the row
// macros a reader defines. A row's columns are tagged: Kind(...) or NoKind,
// Twin(...), TwinOf(...) or NoTwin, Class(...) or NoClass, and a method tag
// (Fixed, Angle, Pair, AnglePair, Triple, Own) or NoMethod, Words(...) or
// NoWords, and Qasm(...) or NoQasm. The tag word picks the reader's macro; its parenthesised values
// become that macro's arguments, after the row's own context (its key, its
// class, whether it is the gate's own method or another name for it).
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

// The OpenQASM words of a row: HFL_GATE_WORD(Key, shape, method, angles, Name,
// token, qasm2, ctrl_order, Controlled, texts...) once per Word(...) of the
// column, with the shape (Fixed, Angle, Pair, AnglePair, Triple, Own or
// NoMethod), the method name (none without one) and the angle count of the
// row's method column.
#define HFL_GT_COUNT(...) HFL_GT_COUNT_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define HFL_GT_COUNT_(a, b, c, d, e, f, g, h, n, ...) n
#define HFL_GT_JOIN(a, b) HFL_GT_JOIN_(a, b)
#define HFL_GT_JOIN_(a, b) a##b
// A call of its own, since the row's other columns are read inside HFL_GT_CALL.
#define HFL_GT_WORD_CALL(M, ...) HFL_GT_WORD_CALL_(M, __VA_ARGS__)
#define HFL_GT_WORD_CALL_(M, ...) M(__VA_ARGS__)

#define HFL_GT_ARGS_Words(...) (__VA_ARGS__)
#define HFL_GT_ARGS_NoWords ()
#define HFL_GT_WORDS(Key, METHOD, WORDS) \
  HFL_GT_CALL(HFL_GT_PICK(HFL_GT_WORDS_OF_, WORDS), Key, (HFL_GT_PICK(HFL_GT_SHAPE_, METHOD)), \
              HFL_GT_UNPAREN HFL_GT_ARGS(WORDS))
#define HFL_GT_WORDS_OF_Words(...) HFL_GT_EACH_WORD
#define HFL_GT_WORDS_OF_NoWords HFL_GT_NOTHING
#define HFL_GT_EACH_WORD(Key, SHAPE, ...) \
  HFL_GT_JOIN(HFL_GT_EACH_WORD_, HFL_GT_COUNT(__VA_ARGS__))(Key, SHAPE, __VA_ARGS__)
#define HFL_GT_EACH_WORD_1(Key, SHAPE, a) HFL_GT_WORD_ITEM(Key, SHAPE, a)
#define HFL_GT_EACH_WORD_2(Key, SHAPE, a, b) HFL_GT_WORD_ITEM(Key, SHAPE, a) HFL_GT_WORD_ITEM(Key, SHAPE, b)
#define HFL_GT_EACH_WORD_3(Key, SHAPE, a, b, c) HFL_GT_EACH_WORD_2(Key, SHAPE, a, b) HFL_GT_WORD_ITEM(Key, SHAPE, c)
#define HFL_GT_WORD_ITEM(Key, SHAPE, WORD) \
  HFL_GT_WORD_CALL(HFL_GATE_WORD, Key, HFL_GT_UNPAREN SHAPE, HFL_GT_PICK(HFL_GT_WORD_FIELDS_, WORD))
// (CTRL pasted directly: HFL_GT_PICK is still expanding here.)
#define HFL_GT_WORD_FIELDS_Word(Name, token, qasm2, CTRL, ...) \
  Name, token, qasm2, HFL_GT_CTRL_##CTRL, __VA_ARGS__
#define HFL_GT_CTRL_Ctrl(order, Controlled) order, Controlled
#define HFL_GT_CTRL_NoCtrl 0, NoToken

// shape, method, angle count of a method column.
#define HFL_GT_SHAPE_Fixed(method, ...) Fixed, method, 0
#define HFL_GT_SHAPE_Angle(method, order, formula, symbolic, ANGLES, ...) Angle, method, HFL_GT_COUNT ANGLES
#define HFL_GT_SHAPE_Pair(method, ...) Pair, method, 0
#define HFL_GT_SHAPE_AnglePair(method, order, formula, symbolic, ANGLES, ...) AnglePair, method, HFL_GT_COUNT ANGLES
#define HFL_GT_SHAPE_Triple(method, ...) Triple, method, 0
#define HFL_GT_SHAPE_Own(method, ...) Own, method, 0
#define HFL_GT_SHAPE_NoMethod NoMethod, none, 0

// The inverse and control rules of a row: HFL_GATE_INVERSE(Key, id, RULE) and
// HFL_GATE_CONTROL(Key, id, RULE), and of its symbolic twin Key<Sym>, which is
// never inverted and is controlled as its row.
#define HFL_GT_KIND_ID(KIND) HFL_GT_PICK(HFL_GT_KIND_ID_, KIND)
#define HFL_GT_KIND_ID_Kind(id, ...) id
#define HFL_GT_KIND_ID_NoKind 0
#define HFL_GT_RULES(Key, KIND, TWIN, INVERSE, CONTROL)                                             \
  HFL_GATE_INVERSE(Key, HFL_GT_KIND_ID(KIND), INVERSE)                                              \
  HFL_GATE_CONTROL(Key, HFL_GT_KIND_ID(KIND), CONTROL)                                              \
  HFL_GT_RULES_CALL(HFL_GT_PICK(HFL_GT_TWIN_RULES_OF_, TWIN), Key, HFL_GT_UNPAREN HFL_GT_ARGS(TWIN))
// A call of its own, so that the readers may use HFL_GT_CALL.
#define HFL_GT_RULES_CALL(M, ...) HFL_GT_RULES_CALL_(M, __VA_ARGS__)
#define HFL_GT_RULES_CALL_(M, ...) M(__VA_ARGS__)
#define HFL_GT_TWIN_RULES_OF_Twin(...) HFL_GT_TWIN_RULES
#define HFL_GT_TWIN_RULES_OF_TwinOf(...) HFL_GT_NOTHING
#define HFL_GT_TWIN_RULES_OF_NoTwin HFL_GT_NOTHING
#define HFL_GT_TWIN_RULES(Key, twin_id, twin_kernel) \
  HFL_GATE_INVERSE(Key##Sym, twin_id, NotInvertible) HFL_GATE_CONTROL(Key##Sym, twin_id, ControlledAsTwin)

// What the OpenQASM writers read of a row: HFL_GATE_QASM_NAME(Key, name, files,
// definition_order, qasm2, qasm3, composite_angles, composite_qubits) once per
// entry of its Qasm(...) column.
#define HFL_GT_ARGS_Qasm(...) (__VA_ARGS__)
#define HFL_GT_ARGS_NoQasm ()
#define HFL_GT_QASM(Key, QASM) \
  HFL_GT_QASM_CALL(HFL_GT_PICK(HFL_GT_QASM_OF_, QASM), Key, HFL_GT_UNPAREN HFL_GT_ARGS(QASM))
#define HFL_GT_QASM_CALL(M, ...) HFL_GT_QASM_CALL_(M, __VA_ARGS__)
#define HFL_GT_QASM_CALL_(M, ...) M(__VA_ARGS__)
#define HFL_GT_QASM_OF_Qasm(...) HFL_GT_EACH_QASM
#define HFL_GT_QASM_OF_NoQasm HFL_GT_NOTHING
#define HFL_GT_EACH_QASM(Key, ...) HFL_GT_JOIN(HFL_GT_EACH_QASM_, HFL_GT_COUNT(__VA_ARGS__))(Key, __VA_ARGS__)
#define HFL_GT_EACH_QASM_1(Key, a) HFL_GT_QASM_ITEM(Key, a)
#define HFL_GT_EACH_QASM_2(Key, a, b) HFL_GT_QASM_ITEM(Key, a) HFL_GT_QASM_ITEM(Key, b)
#define HFL_GT_EACH_QASM_3(Key, a, b, c) HFL_GT_EACH_QASM_2(Key, a, b) HFL_GT_QASM_ITEM(Key, c)
#define HFL_GT_EACH_QASM_4(Key, a, b, c, d) HFL_GT_EACH_QASM_3(Key, a, b, c) HFL_GT_QASM_ITEM(Key, d)
#define HFL_GT_QASM_ITEM(Key, ENTRY) HFL_GT_QASM_ITEM_CALL(HFL_GATE_QASM_NAME, Key, HFL_GT_QASM_FIELDS_##ENTRY)
#define HFL_GT_QASM_ITEM_CALL(M, ...) HFL_GT_QASM_ITEM_CALL_(M, __VA_ARGS__)
#define HFL_GT_QASM_ITEM_CALL_(M, ...) M(__VA_ARGS__)
#define HFL_GT_QASM_FIELDS_Inc(name, files) name, HFL_GT_FILES_##files, 0, nullptr, nullptr, 0, 0
#define HFL_GT_QASM_FIELDS_Def(order, name, files, qasm2, qasm3) \
  name, HFL_GT_FILES_##files, order, qasm2, qasm3, 0, 0
#define HFL_GT_QASM_FIELDS_DefSame(order, name, text) name, 0, order, text, text, 0, 0
#define HFL_GT_QASM_FIELDS_Std(name, angles, qubits) name, 0, 0, nullptr, nullptr, angles, qubits
#define HFL_GT_FILES_Neither 0
#define HFL_GT_FILES_Qelib1 1
#define HFL_GT_FILES_Stdgates 2
#define HFL_GT_FILES_Both 3
