// An engine that records the calls the execution layer makes on it, so the
// dispatcher and the shot loop can be checked without simulating anything.
#pragma once
#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_class.h"

// T is the engine's precision: the log names it (ONE_D / ONE_F, TWO_D / TWO_F).
template <typename T>
class BasicRecordingEngine : public PrecisionEngine<T> {
 public:
  using EngineClass::qubit_remap;

  // Only the qubit count is kept, with no state behind it; every classical bit starts at 0.
  BasicRecordingEngine(uint64_t qubits, uint64_t clbits) : num_qubits_(qubits), clbits_(clbits, 0) {}

  // Entries stand in call order. A call that throws on its way in leaves none, and methods with
  // empty bodies, the getters, DiscardBackup and the classical bit setters never add one.
  std::vector<std::string> log;
  // Outcome each qubit measures as (default 1).
  std::map<uint64_t, int64_t> outcomes;
  // Makes Measurequbits throw before it looks at the check or logs, so a failed measurement leaves
  // the log and the classical bits as they were.
  bool fail_measure = false;
  // Measurements and resets look at the interruption check after a while,
  // as the engine's sweeps after a projection do.
  bool check_in_measure = false;
  // Returns at once unless the flag is set and the engine holds a check, so tests that don't ask
  // for it pay no 60 ms sleep.
  void LookAtTheCheckAfterAWhile() {
    if (!check_in_measure || !this->interruption_check_) return;
    // The run's check is looked at no more than every 50 ms on a thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The check may throw to stop the run. ResetQubit and Measurequbits call this before they log,
    // so an interrupted call leaves no entry.
    this->interruption_check_();
  }
  // TakeBackup keeps nothing, as when copying the state fails.
  bool refuse_backup = false;
  // Handed back unchanged by GetStateMemorySize, so a test can pose as a state of another size by
  // setting it.
  uint64_t state_size = 100;

  // Comma-separated without spaces: {2, 0} gives "[2,0]" and an empty vector "[]".
  static std::string List(const std::vector<uint64_t>& v) {
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
    out << "]";
    return out.str();
  }

  // Sets a bit without a log entry; an index outside the register throws std::out_of_range.
  void SetClbit(uint64_t c, int64_t v) { clbits_.at(c) = v; }

  std::string GetEngineName() const override { return "RecordingEngine"; }
  void LogStatus(const std::string&) override {}
  void ReservedHookA() override {}
  void ReservedHookB() override {}
  void PrintQubitMaps(const std::string&) override {}
  std::string GetMemoryReport() const override { return "Core:0 Backup:0 GPU:0 Total:0 MB"; }
  uint64_t GetStateMemorySize() const override { return state_size; }
  // Zeroes the classical bits, so values given through SetClbit before this call are lost. The
  // backup flag and qubit_remap stay as they are.
  void InitializeState(uint64_t bond_limit, double) override {
    log.push_back("INIT " + std::to_string(bond_limit));
    for (auto& c : clbits_) c = 0;
  }
  bool HasBackup() const override { return has_backup_; }
  // The remap is logged before it is cleared; the other way round the entry would always read
  // "remap=[]".
  void RestoreNaturalQubitOrder() override {
    log.push_back("RESTORE_ORDER remap=" + List(qubit_remap));
    qubit_remap.clear();
  }
  // Leaves the same empty remap as RestoreNaturalQubitOrder, so the log entry is what tells which
  // of the two was called.
  void ApplyQubitRemap() override {
    log.push_back("KEEP_ORDER remap=" + List(qubit_remap));
    qubit_remap.clear();
  }
  // Positions equal qubit numbers even while qubit_remap holds entries.
  uint64_t GetQubitPosition(uint64_t qubit) const override { return qubit; }
  void ReorderQubits(const std::vector<uint64_t>&) override {}
  std::vector<uint64_t> GetQubitIndexVector() const override { return {}; }
  void SetSkipBackwardSweep(bool skip) override { log.push_back(std::string("SKIP ") + (skip ? "1" : "0")); }
  void ResetQubit(uint64_t position) override {
    LookAtTheCheckAfterAWhile();
    log.push_back("RESET " + std::to_string(position));
  }
  void ApplyIdentity(uint64_t p) override { log.push_back("I " + std::to_string(p)); }
  void ApplyX(uint64_t p) override { log.push_back("X " + std::to_string(p)); }
  void ApplyT(uint64_t p) override { log.push_back("T " + std::to_string(p)); }
  void ApplyS(uint64_t p) override { log.push_back("S " + std::to_string(p)); }
  void ApplyTdg(uint64_t p) override { log.push_back("TDG " + std::to_string(p)); }
  void ApplySdg(uint64_t p) override { log.push_back("SDG " + std::to_string(p)); }
  void ApplyH(uint64_t p) override { log.push_back("H " + std::to_string(p)); }
  // The three named two-qubit gates report 0 and log nothing, so a test cannot find them in the
  // log.
  int32_t ApplySwap(uint64_t, uint64_t) override { return 0; }
  int32_t ApplyCZ(uint64_t, uint64_t) override { return 0; }
  int32_t ApplyCX(uint64_t, uint64_t) override { return 0; }
  int32_t ApplyNoQubitOperation(int32_t id) override {
    log.push_back("NOQUBIT " + std::to_string(id));
    return 0;
  }
  // Reads the real part of the first matrix element only, which must exist. std::to_string prints
  // six decimals, so 1/sqrt(2) on qubit 0 in double precision logs "ONE_D 0 m00=0.707107".
  int32_t ApplyOneQubitGate(const std::complex<T>* data, uint64_t, uint64_t, uint64_t p) override {
    log.push_back(std::string("ONE_") + Letter() + " " + std::to_string(p) + " m00=" + std::to_string(data[0].real()));
    return 0;
  }
  // The matrix is never read; the code and the two positions, in the order given, are all that
  // identifies the gate in the log.
  int32_t ApplyTwoQubitGate(const std::complex<T>*, uint64_t, uint64_t, int32_t code, uint64_t a,
                            uint64_t b) override {
    log.push_back(std::string("TWO_") + Letter() + " " + std::to_string(code) + " " + std::to_string(a) + "," +
                  std::to_string(b));
    return 0;
  }
  void Measurequbits(const std::vector<uint64_t>& qubits, const std::vector<uint64_t>& clbits) override {
    if (fail_measure) throw std::runtime_error("engine measurement failure");
    LookAtTheCheckAfterAWhile();
    log.push_back("MEASURE " + List(qubits) + "->" + List(clbits));
    // clbits needs at least as many entries as qubits, since clbits[i] is not range checked. When
    // two qubits name the same classical bit, the later one wins.
    for (std::size_t i = 0; i < qubits.size(); ++i) {
      auto found = outcomes.find(qubits[i]);
      // With outcomes = {{0, 0}}, measuring [0,1] into [0,1] stores 0 in bit 0 and the default 1
      // in bit 1.
      clbits_.at(clbits[i]) = found == outcomes.end() ? 1 : found->second;
    }
  }
  uint64_t MeasureQubit(uint64_t, uint64_t) override { return 0; }
  // The attempt is logged even when refused, and a refusal also drops the flag of an earlier
  // backup; callers learn the result through HasBackup.
  void TakeBackup() override {
    log.push_back("TAKE_BACKUP");
    has_backup_ = !refuse_backup;
  }
  // Logs only: it neither asks whether a backup exists nor changes the classical bits.
  void RestoreBackup() override { log.push_back("RESTORE_BACKUP"); }
  uint64_t GetNumberOfQubits() const override { return num_qubits_; }
  uint64_t GetNumberOfClbits() const override { return clbits_.size(); }
  // Growing adds zeros at the high end, shrinking drops the highest bits, and the values that
  // remain are kept.
  void SetNumberOfClbits(uint64_t count) override { clbits_.resize(count, 0); }
  void ResetState(uint64_t) override {}
  void ClearState() override {}
  void DiscardBackup() override { has_backup_ = false; }
  void TurnBackupPhase(double) override {}
  void RelabelQubits(const std::vector<uint64_t>& layout) override { log.push_back("RELABEL " + List(layout)); }
  std::string GetClassicalRegisterText() const override { return GetMeasuredBitstring(); }
  int64_t GetClbitValue(uint64_t c) const override { return clbits_.at(c); }
  void SetClbitValue(uint64_t c, int64_t value) override { clbits_.at(c) = value; }
  // Walks from the highest bit down, so bit 0 is the last character: bits {1, 0, 0} give "001". A
  // value other than 1 prints as '0'.
  std::string GetMeasuredBitstring() const override {
    std::string bits;
    for (auto it = clbits_.rbegin(); it != clbits_.rend(); ++it) bits += *it == 1 ? '1' : '0';
    return bits;
  }
  std::vector<std::complex<double>> GetStatevector() override { return {}; }
  // Sizes the output as a real engine would, 2^n entries (8 for three qubits), but all are zero
  // and so do not sum to 1.
  void GetProbabilities(const std::vector<uint64_t>& qubits, std::vector<double>& p) override {
    log.push_back("PROBABILITIES " + List(qubits));
    p.assign(std::size_t{1} << qubits.size(), 0.0);
  }
  void GetDensityMatrix(const std::vector<uint64_t>& qubits,
                        std::vector<std::vector<std::complex<double>>>& rows) override {
    log.push_back("DENSITY " + List(qubits));
    rows.clear();
  }
  // The fixed 0.5 lets a caller's arithmetic on the value be checked by hand.
  std::complex<double> GetPauliExpectationValue(const std::vector<uint64_t>& qubits, const std::string& p) override {
    log.push_back("PAULI " + p + " " + List(qubits));
    return {0.5, 0.0};
  }
  std::complex<double> GetAmplitude(const std::string& bits) override {
    log.push_back("AMPLITUDE " + bits);
    return {0.0, 0.0};
  }
  std::vector<uint8_t> CreateSnapshot() override { return {}; }
  void LoadSnapshot(const std::vector<uint8_t>&) override {}
  void LoadStatevector(uint64_t, const std::vector<std::complex<double>>&) override {}
  void CopyStateFromEngine(const EngineClass*) override {}
  void SaveSystemState(std::ostream&) override {}
  void LoadSystemState(std::istream&) override {}

 private:
  // Tells the precisions apart by size, so float gives 'F'.
  static char Letter() { return sizeof(T) == sizeof(double) ? 'D' : 'F'; }

  uint64_t num_qubits_;
  std::vector<int64_t> clbits_;
  bool has_backup_ = false;
};

using RecordingEngine = BasicRecordingEngine<double>;
