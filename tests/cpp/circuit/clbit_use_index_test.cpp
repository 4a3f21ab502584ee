// What a circuit keeps of its records' uses of its classical bits
// (QuantumCircuit::RecordUsesOf, ClbitUseIndex): after each way its record
// list changes, with or without a question in between, it says what a walk
// of the records says (UsesOfClbits), bit by bit.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/clbit_values.h"
#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit_test_support.h"

using namespace circuit_test;

namespace {

// Registers c (bits 0-1) and d (bits 2-4); one bit past them is asked too.
constexpr uint64_t kBits = 5;

std::shared_ptr<QuantumCircuit> Circuit() {
  CircuitRegisters regs;
  auto reg = [](int32_t size, const std::string& name) {
    auto made = std::make_shared<ClassicalRegister>();
    made->size = size;
    made->name = name;
    return made;
  };
  regs.quantum = {std::make_shared<QuantumRegister>()};
  regs.quantum.front()->size = 3;
  regs.quantum.front()->name = "q";
  regs.classical = {reg(2, "c"), reg(3, "d")};
  return std::make_shared<QuantumCircuit>(regs, "uses", 0.0);
}

class Records {
 public:
  explicit Records(uint64_t seed) : rng_(seed) {}

  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // A bit condition, or a condition on one of qc's registers.
  void Condition(const QuantumCircuit& qc, Instruction& r) {
    r.has_condition = true;
    r.condition_value = Below(2);
    if (Chance(0.6)) {
      r.condition_kind = 1;
      r.condition_bit = Below(kBits);
    } else {
      r.condition_kind = 0;
      r.condition_register = qc.classical_registers[Below(qc.classical_registers.size())];
    }
  }

  // A gate, a measurement, either under a condition at times, or a
  // composite of such records (conditioned at times too).
  InstructionPtr Make(const QuantumCircuit& qc, int depth = 0) {
    auto r = std::make_shared<Instruction>();
    r->qubits = {Below(3)};
    const uint64_t kind = Below(depth < 2 ? 4 : 3);
    if (kind == 0) {
      r->gate_id = gate_id::kX;
    } else if (kind == 1 || kind == 2) {
      r->gate_id = gate_id::kMeasure;
      r->clbits = {Below(kBits)};
    } else {
      r->gate_id = gate_id::kComposite;
      for (uint64_t k = Below(4); k > 0; --k) r->nested.push_back(Make(qc, depth + 1));
    }
    if (Chance(0.3)) Condition(qc, *r);
    return r;
  }

  // One record of the list, top level or nested, picked at random.
  InstructionPtr Any(const InstructionList& list) {
    std::vector<InstructionPtr> all;
    std::vector<const InstructionList*> pending{&list};
    while (!pending.empty()) {
      const InstructionList* at = pending.back();
      pending.pop_back();
      for (const auto& r : *at) {
        all.push_back(r);
        pending.push_back(&r->nested);
      }
    }
    return all.empty() ? nullptr : all[Below(all.size())];
  }

 private:
  std::mt19937_64 rng_;
};

void ExpectWalkedUses(const QuantumCircuit& qc, const std::string& step) {
  std::vector<uint64_t> bits;
  for (uint64_t bit = 0; bit <= kBits; ++bit) bits.push_back(bit);
  const ClbitUses walked = UsesOfClbits(qc.instructions, bits);
  const ClbitUses kept = qc.RecordUsesOf(bits);
  ASSERT_EQ(kept.size(), walked.size()) << step;
  for (uint64_t bit : bits) {
    const ClbitUse& k = kept.at(bit);
    const ClbitUse& w = walked.at(bit);
    EXPECT_EQ(k.measured, w.measured) << step << ", bit " << bit;
    EXPECT_EQ(k.tested, w.tested) << step << ", bit " << bit;
    EXPECT_EQ(k.start_seen, w.start_seen) << step << ", bit " << bit;
    EXPECT_EQ(k.decided, w.decided) << step << ", bit " << bit;
  }
}

}  // namespace

TEST(ClbitUseIndex, SaysWhatTheWalkSaysAfterEveryChangeOfTheRecords) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    auto qc = Circuit();
    Records make(seed);
    for (int step = 0; step < 300; ++step) {
      const uint64_t what = make.Below(10);
      std::string said;
      switch (what) {
        case 0:
        case 1:
        case 2:
          said = "added behind";
          qc->AddRecord(qc->instructions, make.Make(*qc));
          break;
        case 3:
          said = "added in front";
          qc->AddRecord(qc->instructions, make.Make(*qc), true);
          break;
        case 4:
          // Records put in or taken out of the list without a word.
          said = "pushed without a word";
          qc->instructions.push_back(make.Make(*qc));
          break;
        case 5:
          said = "one taken out and another pushed without a word";
          if (!qc->instructions.empty()) {
            qc->instructions.erase(std::next(qc->instructions.begin(), make.Below(qc->instructions.size())));
          }
          qc->instructions.push_back(make.Make(*qc));
          break;
        case 6:
          said = "a condition given where a record stands";
          if (InstructionPtr r = make.Any(qc->instructions)) {
            make.Condition(*qc, *r);
            qc->RecordsChanged();
          }
          break;
        case 7: {
          said = "a condition given by a gate object";
          InstructionPtr r = make.Any(qc->instructions);
          if (!r) break;
          Gate gate;
          gate.circuit = qc;
          gate.AddInstruction(r);
          if (make.Chance(0.5)) {
            gate.c_if(make.Below(kBits), make.Below(2));
          } else {
            gate.c_if(qc->classical_registers[make.Below(2)], make.Below(4));
          }
          break;
        }
        case 8:
          // A register that conditions read stands elsewhere (as a shared
          // register laid out by another circuit would).
          said = "a register moved";
          qc->classical_registers[1]->start = qc->classical_registers[1]->start == 2 ? 1 : 2;
          break;
        default:
          said = make.Chance(0.2) ? "cleared" : "nothing";
          if (said == "cleared") qc->clear();
      }
      // Asked now and then, so that records also pass while nothing is kept.
      if (make.Chance(0.7)) ExpectWalkedUses(*qc, "seed " + std::to_string(seed) + ", step " +
                                                      std::to_string(step) + ": " + said);
      if (HasFailure()) return;
    }
  }
}

// The uses of a record put in front come before those of the list: a
// measurement put in front decides that nothing sees the bit's start, where
// the list tested it first.
TEST(ClbitUseIndex, ARecordInFrontComesFirst) {
  auto qc = Circuit();
  auto tested = std::make_shared<Instruction>();
  tested->gate_id = gate_id::kX;
  tested->qubits = {0};
  tested->has_condition = true;
  tested->condition_bit = 1;
  qc->AddRecord(qc->instructions, tested);
  EXPECT_TRUE(qc->RecordUsesOf({1}).at(1).start_seen);
  auto measured = std::make_shared<Instruction>();
  measured->gate_id = gate_id::kMeasure;
  measured->qubits = {0};
  measured->clbits = {1};
  qc->AddRecord(qc->instructions, measured, true);
  const ClbitUse use = qc->RecordUsesOf({1}).at(1);
  EXPECT_TRUE(use.measured && use.tested && use.decided);
  EXPECT_FALSE(use.start_seen);
}

// A register that conditions read, moved while a record conditioned on it
// was added and then moved back before the next question: the tests of
// both records are of the bits it stands for at that question.
TEST(ClbitUseIndex, ARegisterMovedAndBackBetweenQuestions) {
  auto qc = Circuit();
  const std::shared_ptr<ClassicalRegister> d = qc->classical_registers[1];
  auto conditioned = [&] {
    auto r = std::make_shared<Instruction>();
    r->gate_id = gate_id::kX;
    r->qubits = {0};
    r->has_condition = true;
    r->condition_kind = 0;
    r->condition_register = d;
    return r;
  };
  qc->AddRecord(qc->instructions, conditioned());
  ExpectWalkedUses(*qc, "first record");
  d->start = 1;
  qc->AddRecord(qc->instructions, conditioned());
  d->start = 2;
  ExpectWalkedUses(*qc, "moved and back");
  EXPECT_FALSE(qc->RecordUsesOf({1}).at(1).tested);
}
