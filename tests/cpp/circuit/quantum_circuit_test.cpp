#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/output_sink.h"
#include "circuit_test_support.h"

using namespace circuit_test;

namespace {

// The mutex of the stand-in engine cores below, which are no cores: the
// hooks only receive the reference.
ReleasingMutex& StandInCoreMutex(EngineCore&) {
  static ReleasingMutex mutex("The stand-in core is already in use by this thread.");
  return mutex;
}

template <typename Register>
std::shared_ptr<Register> Unsized(int32_t size, const std::string& name) {
  // Records made like the loaders make them: no counter involved.
  auto reg = std::make_shared<Register>();
  reg->size = size;
  reg->name = name;
  return reg;
}

class CapturedOutput {
 public:
  CapturedOutput() {
    previous_ = SetOutputSink([this](const std::string& text) { lines.push_back(text); });
  }
  ~CapturedOutput() { SetOutputSink(previous_); }
  std::vector<std::string> lines;

 private:
  OutputSink previous_;
};

TEST(QuantumCircuitConstruction, CountsFormChecksTheQubitCount) {
  const int32_t qubits_before = next_qubit_index.load();
  for (uint64_t bad : {0ull, 1001ull}) {
    try {
      QuantumCircuit c(bad, 1);
      ADD_FAILURE() << bad;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "Invalid number of qubits passed.");
    }
  }
  EXPECT_EQ(next_qubit_index.load(), qubits_before);

  QuantumCircuit c(1000, 0, "big");
  EXPECT_EQ(c.total_qubits, 1000u);
  EXPECT_TRUE(c.classical_registers.empty());
  EXPECT_EQ(c.num_clbits, 0u);
}

TEST(QuantumCircuitConstruction, CountsFormLaysOutAndKeepsItsRange) {
  const int32_t qubits_before = next_qubit_index.load();
  const int32_t clbits_before = next_clbit_index.load();
  {
    QuantumCircuit c(2, 3, "x", 0.5);
    EXPECT_EQ(c.name, "x");
    EXPECT_EQ(c.global_phase, 0.5);
    EXPECT_EQ(c.quantum_registers.front()->name, "q");
    EXPECT_EQ(c.classical_registers.front()->name, "meas");
    EXPECT_EQ(c.quantum_registers.front()->start, 0);
    EXPECT_EQ(c.clbit_slots.size(), 3u);
    EXPECT_EQ(c.qubit_used.size(), 2u);
  }
  // The circuit's own registers keep the counters advanced for good.
  EXPECT_EQ(next_qubit_index.load(), qubits_before + 2);
  EXPECT_EQ(next_clbit_index.load(), clbits_before + 3);
}

TEST(QuantumCircuitConstruction, RegisterListFormSharesTheRecords) {
  CircuitRegisters regs;
  regs.quantum = {Unsized<QuantumRegister>(2, ""), Unsized<QuantumRegister>(3, "")};
  regs.ancilla = {Unsized<AncillaRegister>(1, "")};
  regs.classical = {Unsized<ClassicalRegister>(2, "c")};
  const int32_t before = next_qubit_index.load();
  QuantumCircuit c(regs, "", 0.0);
  EXPECT_EQ(next_qubit_index.load(), before);
  EXPECT_EQ(c.quantum_registers[1], regs.quantum[1]);
  EXPECT_EQ(regs.quantum[0]->name, "q");
  EXPECT_EQ(regs.quantum[1]->name, "q1");
  EXPECT_EQ(regs.quantum[1]->start, 2);
  EXPECT_EQ(regs.ancilla[0]->name, "a");
  EXPECT_EQ(regs.ancilla[0]->start, 5);
  EXPECT_EQ(c.total_qubits, 6u);
  EXPECT_EQ(c.num_qubits, 5u);
  EXPECT_EQ(c.num_ancillas, 1u);
  EXPECT_EQ(c.num_clbits, 2u);
  EXPECT_EQ(c.name.rfind("circuit_", 0), 0u);

  CircuitRegisters none;
  EXPECT_THROW(QuantumCircuit(none, "", 0.0), std::range_error);
  CircuitRegisters too_many;
  too_many.quantum = {Unsized<QuantumRegister>(1001, "")};
  EXPECT_THROW(QuantumCircuit(too_many, "", 0.0), std::range_error);
}

TEST(QuantumCircuitConstruction, DuplicateNamesAreRefused) {
  CircuitRegisters regs;
  regs.quantum = {Unsized<QuantumRegister>(1, "x")};
  regs.classical = {Unsized<ClassicalRegister>(1, "x")};
  try {
    QuantumCircuit c(regs, "", 0.0);
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "x Register name already defined.");
  }
}

TEST(QuantumCircuitConstruction, GeneratedNamesSkipTakenNames) {
  // A user register named "a" and an unnamed ancilla register: the ancilla
  // register must not become a second "a".
  CircuitRegisters regs;
  regs.quantum = {Unsized<QuantumRegister>(1, "a")};
  regs.ancilla = {Unsized<AncillaRegister>(1, "")};
  QuantumCircuit c(regs, "n", 0.0);
  EXPECT_EQ(regs.ancilla[0]->name, "a1");

  // An unnamed register before a register the user named "q".
  CircuitRegisters later;
  later.quantum = {Unsized<QuantumRegister>(1, ""), Unsized<QuantumRegister>(1, "q")};
  later.classical = {Unsized<ClassicalRegister>(1, ""), Unsized<ClassicalRegister>(1, "meas_1")};
  QuantumCircuit d(later, "n", 0.0);
  EXPECT_EQ(later.quantum[0]->name, "q1");
  EXPECT_EQ(later.quantum[1]->name, "q");
  EXPECT_EQ(later.classical[0]->name, "meas");
}

TEST(QuantumCircuitConstruction, CountOnlyFormFallsBackAndPrintsTheNotice) {
  CapturedOutput out;
  auto c = QuantumCircuit::CreateWithQubitCount(0, "", 0.0);
  EXPECT_EQ(c->total_qubits, 1000u);
  EXPECT_EQ(c->num_clbits, 1000u);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0],
            "You are using a function call which currently creates an equivalent number of classical bits as that "
            "of the qubits.");
  EXPECT_EQ(out.lines[1],
            "This functionality will be removed in an upcoming version. You have to explicity create the number of "
            "classical bits required.");
  EXPECT_EQ(out.lines[2],
            "Example:\nnum_qubits = 5\nnum_clbits = 4\nqc = QuantumCircuit(num_qubits, num_clbits, name=\"myCircuit\")");
}

TEST(QuantumCircuitConstruction, RegisterObjectsFormChecksSizes) {
  auto q = Unsized<QuantumRegister>(-1, "");
  EXPECT_THROW(QuantumCircuit::CreateFromRegisterObjects({q}, "", 0.0), std::range_error);
  auto big = Unsized<QuantumRegister>(1001, "");
  EXPECT_THROW(QuantumCircuit::CreateFromRegisterObjects({big}, "", 0.0), std::range_error);
  auto c = Unsized<ClassicalRegister>(-2, "");
  auto ok = Unsized<QuantumRegister>(1, "");
  EXPECT_THROW(QuantumCircuit::CreateFromRegisterObjects({ok, c}, "", 0.0), std::range_error);
}

TEST(QuantumCircuitLayout, ResetsRunStamps) {
  auto c = MakeCircuit(2, 2);
  AppendOneQubit(*c, gate_id::kH, 0);
  c->instructions.front()->start_stamp = 5;
  c->instructions.front()->end_stamp = 6;
  c->LayoutRegisters();
  EXPECT_EQ(c->instructions.front()->start_stamp, 0);
  EXPECT_EQ(c->instructions.front()->end_stamp, 0);
  // A second pass visits the same registers: their names stay.
  EXPECT_EQ(c->quantum_registers.front()->name, "q");
  EXPECT_EQ(c->quantum_name_counter, 2);
}

TEST(QuantumCircuitLayout, RegisterNameExistsComparesEarlierRegistersOfItsKind) {
  CircuitRegisters regs;
  regs.quantum = {Unsized<QuantumRegister>(1, "x"), Unsized<QuantumRegister>(1, "y")};
  regs.classical = {Unsized<ClassicalRegister>(1, "z")};
  QuantumCircuit c(regs, "n", 0.0);
  EXPECT_FALSE(c.RegisterNameExists("y", 1, 0));
  EXPECT_TRUE(c.RegisterNameExists("y", 2, 0));
  EXPECT_TRUE(c.RegisterNameExists("z", 0, 0));
  EXPECT_FALSE(c.RegisterNameExists("z", 0, 2));
  EXPECT_FALSE(c.RegisterNameExists("Y", 5, 0));
  EXPECT_EQ(c.FindClassicalRegister("z"), regs.classical[0]);
  EXPECT_EQ(c.FindClassicalRegister("x"), nullptr);
}

TEST(AddClBits, NamesFromTheCounterAndRelaysOut) {
  auto c = MakeCircuit(2, 2);
  const int32_t before = next_clbit_index.load();
  c->AddClBits(2, "");
  ASSERT_EQ(c->classical_registers.size(), 2u);
  EXPECT_EQ(c->classical_registers[0]->name, "meas");
  EXPECT_EQ(c->classical_registers[1]->name, "meas_2");
  EXPECT_EQ(c->classical_registers[1]->start, 2);
  EXPECT_EQ(c->num_clbits, 4u);
  EXPECT_EQ(c->clbit_slots.size(), 4u);
  EXPECT_EQ(next_clbit_index.load(), before + 2);
  c->AddClBits(1, "flags");
  EXPECT_EQ(c->classical_registers[2]->name, "flags");
  EXPECT_EQ(c->num_clbits, 5u);
}

// A register added to a circuit whose layout is current is laid out on its
// own (a program may add one on every loop turn), and gets the start and the
// name that laying all of them out again gave it: a generated name takes its
// number from the counter as if every register before it had been visited,
// and passes over a name that another register carries.
TEST(AddClBits, AnAddedRegisterGetsWhatAFullLayoutGaveIt) {
  CircuitRegisters regs;
  regs.quantum = {Unsized<QuantumRegister>(2, "q")};
  regs.classical = {Unsized<ClassicalRegister>(1, "meas_2")};
  QuantumCircuit c(regs, "n", 0.0);
  c.AddClBits(1, "");  // counter 1, one register before it: meas_2 is taken
  c.AddClBits(2, "x");
  c.AddClBits(1, "");  // counter 7, three registers before it
  c.AddClBitsUnderNewName(3, "y");
  c.AddClBits(0, "");  // counter 16, five registers before it
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"meas_2", 0}, {"meas_3", 1}, {"x", 2}, {"meas_10", 4}, {"y", 5}, {"meas_21", 8}};
  ASSERT_EQ(c.classical_registers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.classical_registers[i]->name, expected[i].first);
    EXPECT_EQ(c.classical_registers[i]->start, expected[i].second);
  }
  EXPECT_EQ(c.classical_name_counter, 22);
  EXPECT_EQ(c.num_clbits, 8u);
  EXPECT_EQ(c.clbit_slots.size(), 8u);
  // A full layout finds everything where the additions put it.
  c.LayoutClassicalRegisters();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(c.classical_registers[i]->start, expected[i].second);
  // A register put in behind the layout's back is laid out with the others
  // by the next call.
  c.classical_registers.insert(c.classical_registers.begin(), Unsized<ClassicalRegister>(2, "front"));
  c.num_clbits += 2;
  c.clbit_slots.resize(c.num_clbits);
  c.AddClBits(1, "last");
  EXPECT_EQ(c.classical_registers[1]->start, 2);
  EXPECT_EQ(c.classical_registers.back()->start, 10);
  EXPECT_EQ(c.num_clbits, 11u);
}

TEST(AddClBits, RefusedCallLeavesEverythingAsItWas) {
  auto c = MakeCircuit(2, 2);
  const int32_t before = next_clbit_index.load();
  try {
    c->AddClBits(3, "meas");
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "meas Register name already defined.");
  }
  EXPECT_THROW(c->AddClBits(3, "q"), RunTimeError);
  EXPECT_THROW(c->AddClBits(-1, ""), std::invalid_argument);
  EXPECT_EQ(c->classical_registers.size(), 1u);
  EXPECT_EQ(c->num_clbits, 2u);
  EXPECT_EQ(c->clbit_slots.size(), 2u);
  EXPECT_EQ(next_clbit_index.load(), before);
}

TEST(AddClBits, AnEngineThatCannotGrowLeavesEverythingAsItWas) {
  // The engine's bits are resized before the circuit changes; here that
  // runs out of memory.
  const EngineClbitCountHook saved = engine_clbit_count_hook.load();
  const EngineCoreMutexHook saved_mutex = engine_core_mutex_hook.load();
  engine_core_mutex_hook.store(StandInCoreMutex);
  engine_clbit_count_hook.store([](EngineCore&, uint64_t) { throw std::bad_alloc(); });
  static int stand_in = 0;  // the hook only receives the reference
  auto c = MakeCircuit(2, 2);
  c->engine_core = std::shared_ptr<EngineCore>(reinterpret_cast<EngineCore*>(&stand_in), [](EngineCore*) {});
  const int32_t before = next_clbit_index.load();
  const int64_t names = c->classical_name_counter;
  EXPECT_THROW(c->AddClBits(3, ""), std::bad_alloc);
  EXPECT_THROW(c->AddClBits(3, "extra"), std::bad_alloc);
  engine_clbit_count_hook.store(saved);
  engine_core_mutex_hook.store(saved_mutex);
  c->engine_core.reset();
  EXPECT_EQ(c->classical_registers.size(), 1u);
  EXPECT_EQ(c->num_clbits, 2u);
  EXPECT_EQ(c->clbit_slots.size(), 2u);
  EXPECT_EQ(c->classical_name_counter, names);
  EXPECT_EQ(next_clbit_index.load(), before);
  // And the same call then succeeds as usual.
  c->AddClBits(3, "extra");
  EXPECT_EQ(c->num_clbits, 5u);
  EXPECT_EQ(c->classical_registers.back()->start, 2);
  EXPECT_EQ(next_clbit_index.load(), before + 3);
}

TEST(QuantumCircuitCopies, CopySharesRegistersAndDeepCopiesInstructions) {
  auto c = MakeCircuit(2, 2, "src");
  AppendOneQubit(*c, gate_id::kH, 0);
  c->qubit_order.layout = {1, 0};
  c->qubit_order.renumbering = {1, 0};
  c->qubit_order.renumbered_count = 1;
  c->mode = 3;
  c->num_ctrl_qubits = 1;
  c->global_phase = 0.25;
  const int64_t counter = circuit_instance_counter.load();
  auto copy = c->copy("");
  EXPECT_EQ(circuit_instance_counter.load(), counter + 1);
  EXPECT_EQ(copy->name, "src");
  EXPECT_EQ(copy->quantum_registers.front(), c->quantum_registers.front());
  ASSERT_EQ(copy->instructions.size(), 1u);
  EXPECT_NE(copy->instructions.front(), c->instructions.front());
  EXPECT_EQ(copy->qubit_order.layout, c->qubit_order.layout);
  EXPECT_EQ(copy->qubit_order.renumbering, c->qubit_order.renumbering);
  EXPECT_EQ(copy->qubit_order.renumbered_count, 1u);
  EXPECT_EQ(copy->mode, 3u);
  EXPECT_EQ(copy->num_ctrl_qubits, 1u);
  EXPECT_EQ(copy->global_phase, 0.25);
  // The copy names and places a register added later as the source would.
  EXPECT_EQ(copy->quantum_name_counter, c->quantum_name_counter);
  EXPECT_EQ(copy->classical_name_counter, c->classical_name_counter);
  EXPECT_EQ(copy->qubit_used, c->qubit_used);
  c->AddClBits(1, "");
  copy->AddClBits(1, "");
  EXPECT_EQ(copy->classical_registers.back()->name, c->classical_registers.back()->name);
  EXPECT_EQ(copy->classical_registers.back()->start, 2);

  auto empty = c->copy_empty_like("other");
  EXPECT_EQ(empty->name, "other");
  EXPECT_TRUE(empty->instructions.empty());
  // What the runs left goes on with it; the optimiser's renumbering stays
  // with the records it renumbered.
  EXPECT_EQ(empty->qubit_order.layout, c->qubit_order.layout);
  EXPECT_EQ(empty->mode, 3u);
  EXPECT_TRUE(empty->qubit_order.renumbering.empty());
  EXPECT_EQ(empty->qubit_order.renumbered_count, 0u);
  EXPECT_EQ(empty->qubit_used, (std::vector<int64_t>{0, 0}));
}

TEST(QuantumCircuitCopies, ClearFreesRecordsAndKeepsTheRest) {
  auto c = MakeCircuit(2, 2);
  AppendOneQubit(*c, gate_id::kH, 1);
  std::weak_ptr<Instruction> record = c->instructions.front();
  c->clear();
  EXPECT_TRUE(c->instructions.empty());
  EXPECT_TRUE(record.expired());
  EXPECT_EQ(c->qubit_used, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(c->num_clbits, 2u);
}

// clear() leaves the circuit as copy_empty_like() leaves its copy, field by
// field; only the object itself (its name, and the engine core that a
// restored circuit starts its runs from) stays as it was.
TEST(QuantumCircuitCopies, ClearLeavesWhatAnEmptyCopyHolds) {
  auto c = MakeCircuit(3, 3, "src");
  AppendOneQubit(*c, gate_id::kH, 0);
  AppendOneQubit(*c, gate_id::kX, 2);
  auto measure = std::make_shared<Instruction>();
  measure->gate_id = gate_id::kMeasure;
  measure->qubits = {0};
  measure->clbits = {1};
  c->AddRecord(c->instructions, measure);
  // Bit 1 is measured by the records, so neither keeps its stored 1; bit 2
  // is left as stored, with the read the load made of bit 0.
  c->clbit_slots = {kClbitNotStored, kClbitStoresOne, kClbitStoresZero};
  c->clbit_reads = {{0, true}};
  c->qubit_order.layout = {2, 0, 1};
  c->qubit_order.renumbering = {1, 0, 2};
  c->qubit_order.renumbered_count = 2;
  c->mode = 3;
  c->threshold = 16;
  c->shots = 7;
  c->global_phase = 0.5;
  c->num_ctrl_qubits = 1;
  auto empty = c->copy_empty_like("");
  c->clear();
  EXPECT_TRUE(c->instructions.empty());
  EXPECT_EQ(c->qubit_used, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(c->qubit_used, empty->qubit_used);
  EXPECT_EQ(c->clbit_slots, (std::vector<int64_t>{kClbitNotStored, kClbitNotStored, kClbitStoresZero}));
  EXPECT_EQ(c->clbit_slots, empty->clbit_slots);
  EXPECT_EQ(c->clbit_reads, empty->clbit_reads);
  EXPECT_EQ(c->qubit_order.layout, empty->qubit_order.layout);
  EXPECT_EQ(c->qubit_order.renumbering, empty->qubit_order.renumbering);
  EXPECT_TRUE(c->qubit_order.renumbering.empty());
  EXPECT_EQ(c->qubit_order.renumbered_count, empty->qubit_order.renumbered_count);
  EXPECT_EQ(c->mode, empty->mode);
  EXPECT_EQ(c->threshold, empty->threshold);
  EXPECT_EQ(c->shots, empty->shots);
  EXPECT_EQ(c->global_phase, empty->global_phase);
  EXPECT_EQ(c->num_ctrl_qubits, empty->num_ctrl_qubits);
  EXPECT_EQ(c->name, empty->name);
  EXPECT_EQ(c->classical_registers, empty->classical_registers);
  EXPECT_EQ(c->classical_name_counter, empty->classical_name_counter);
}

TEST(RegisterLookups, LocateAndIndex) {
  CircuitRegisters regs;
  regs.quantum = {Unsized<QuantumRegister>(2, "a"), Unsized<QuantumRegister>(3, "b")};
  regs.ancilla = {Unsized<AncillaRegister>(1, "anc")};
  regs.classical = {Unsized<ClassicalRegister>(2, "c0"), Unsized<ClassicalRegister>(3, "c1")};
  QuantumCircuit c(regs, "n", 0.0);
  EXPECT_EQ(c.LocateQubit(4), (RegisterPosition{"b", 2}));
  EXPECT_EQ(c.LocateQubit(5), (RegisterPosition{"anc", 0}));
  try {
    c.LocateQubit(6);
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid Qubit Index: 6");
  }
  EXPECT_EQ(LocateClassicalBit(c.classical_registers, 3), (RegisterPosition{"c1", 1}));
  try {
    LocateClassicalBit(c.classical_registers, 5);
    ADD_FAILURE();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid Classical Bit Index: 5");
  }
  EXPECT_EQ(c.GetQubitIndex("anc", 0), 5);
  EXPECT_EQ(c.GetQubitIndex("b", 7), 9);
  EXPECT_EQ(c.GetQubitIndex("none", 0), -1);
  EXPECT_EQ(c.GetClbitIndex("c1", 1), 3);
  EXPECT_EQ(c.GetClbitIndex("c1", -1), -1);
  EXPECT_EQ(c.GetClbitIndex("zz", 0), -1);
  EXPECT_EQ(c.GetQuantumRegisterSize("b"), 3);
  EXPECT_EQ(c.GetQuantumRegisterSize("anc"), 1);
  EXPECT_EQ(c.GetQuantumRegisterSize("c0"), -1);
}

TEST(RegisterLookups, QuantumRegisterWinsOverAncillaOfTheSameName) {
  // Only reachable for records laid out elsewhere: the layout refuses the clash.
  QuantumCircuit c;
  c.quantum_registers = {Unsized<QuantumRegister>(2, "s")};
  c.ancilla_registers = {Unsized<AncillaRegister>(4, "s")};
  c.quantum_registers[0]->start = 0;
  c.ancilla_registers[0]->start = 2;
  EXPECT_EQ(c.GetQuantumRegisterSize("s"), 2);
  EXPECT_EQ(c.GetQubitIndex("s", 1), 1);
}

TEST(Registers, CountersFollowCreationAndRelease) {
  const int32_t start = next_qubit_index.load();
  auto first = std::make_unique<QuantumRegister>(2, "");
  auto second = std::make_unique<QuantumRegister>(3, "");
  EXPECT_EQ(first->start, start);
  EXPECT_EQ(second->start, start + 2);
  EXPECT_EQ(next_qubit_index.load(), start + 5);
  first.reset();
  EXPECT_EQ(next_qubit_index.load(), start + 3);
  QuantumRegister third(1, "");
  EXPECT_EQ(third.start, start + 3);
  // Copies never touch the counter.
  {
    QuantumRegister copy(*second);
    QuantumRegister assigned;
    assigned = *second;
    EXPECT_EQ(copy.start, second->start);
  }
  EXPECT_EQ(next_qubit_index.load(), start + 4);
  // Each kind counts on its own; negative sizes are refused.
  const int32_t ancillas = next_ancilla_index.load();
  AncillaRegister anc(4, "");
  EXPECT_EQ(next_ancilla_index.load(), ancillas + 4);
  EXPECT_EQ(next_qubit_index.load(), start + 4);
  EXPECT_THROW(ClassicalRegister(-1, ""), std::invalid_argument);
}

}  // namespace
