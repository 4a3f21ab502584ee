// Lookups of registers by name go through an index of the circuit's
// registers, which follows every way the lists grow and registers are named:
// a circuit may hold a register for each of a million bits, and each new
// one is checked against all the others.
#include "circuit/register_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"

namespace {

TEST(RegisterNames, LookupsFollowAppendsAndGeneratedNames) {
  QuantumCircuit qc(2, 1, "c");
  const int n = 100000;
  for (int k = 0; k < n; ++k) qc.AddClBits(1, "r" + std::to_string(k));
  for (int k = 0; k < 10; ++k) qc.AddClBits(1, "");
  EXPECT_THROW(qc.AddClBits(1, "r0"), RunTimeError);
  EXPECT_THROW(qc.AddClBits(1, "r" + std::to_string(n - 1)), RunTimeError);
  EXPECT_EQ(qc.GetClbitIndex("r0", 0), 1);
  EXPECT_EQ(qc.GetClbitIndex("r" + std::to_string(n - 1), 0), n);
  EXPECT_EQ(qc.FindClassicalRegister("r12345")->start, 12346);
  EXPECT_EQ(qc.GetClbitIndex("missing", 0), -1);
  EXPECT_EQ(qc.GetQubitIndex("q", 1), 1);
  EXPECT_EQ(qc.GetQuantumRegisterSize("q"), 2);
  EXPECT_EQ(qc.GetQubitIndex("r0", 0), -1);
  // The names given to unnamed registers are told apart from every other.
  std::set<std::string> names;
  for (const auto& reg : qc.classical_registers) EXPECT_TRUE(names.insert(reg->name).second) << reg->name;
  EXPECT_EQ(names.size(), qc.classical_registers.size());
  // A name a register took from the layout is found under it.
  const std::string generated = qc.classical_registers.back()->name;
  EXPECT_THROW(qc.AddClBits(1, generated), RunTimeError);
  EXPECT_EQ(qc.GetClbitIndex(generated, 0), static_cast<int64_t>(qc.num_clbits) - 1);
}

TEST(RegisterNames, LookupsFollowListsThatGrewBehindTheirBack) {
  QuantumCircuit qc(1, 1, "c");
  qc.AddClBits(1, "a");
  auto pushed = std::make_shared<ClassicalRegister>();
  pushed->size = 1;
  pushed->name = "b";
  pushed->start = static_cast<int32_t>(qc.num_clbits);
  qc.classical_registers.push_back(pushed);
  qc.num_clbits += 1;
  qc.clbit_slots.resize(qc.num_clbits, 0);
  EXPECT_THROW(qc.AddClBits(1, "b"), RunTimeError);
  EXPECT_EQ(qc.FindClassicalRegister("b"), pushed);
  EXPECT_EQ(qc.GetClbitIndex("a", 0), 1);
}

}  // namespace
