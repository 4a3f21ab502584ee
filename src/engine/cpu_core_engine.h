// The matrix-product-state engine in single (T = float) or double
// (T = double) precision.
//
// The state is kept in weighted form: per site position p a SiteTensor whose
// matrices A_p^v run over the left bond (rows) and the right bond (columns),
// and per bond the descending vector lambda_p of its weights, so that the
// amplitude of a basis state is A_0^b0 lambda_0 A_1^b1 ... A_{n-1}^b{n-1}.
// Two-qubit gates move their qubits next to each other and leave them there;
// qubit_index (position -> qubit) and qubit_sequence (qubit -> position) record
// the permutation, and read-outs find the qubits through them: a read-out
// changes neither the state nor its order, at most its gauge
// (EnsureExactForm, engine_readout.cpp).
#pragma once
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_class.h"
#include "engine/site_tensor.h"

template <typename T>
class CpuCoreEngine final : public PrecisionEngine<T> {
 public:
  using Matrix = EngineMatrix<T>;
  using Weights = std::vector<T>;
  using Site = SiteTensor<T>;
  // The precision-free state of every engine (run bookkeeping and settings).
  using EngineClass::engine_settings_;
  using EngineClass::interruption_check_;
  using EngineClass::first_shot_index;
  using EngineClass::guide_bitstrings;
  using EngineClass::qubit_remap;
  using EngineClass::shot_index;

  CpuCoreEngine(uint64_t num_qubits, uint64_t num_clbits, const EngineSettings& settings = EngineSettings());
  // A private, independent copy of the state: it keeps the source's bond
  // limit but none of its backup.
  CpuCoreEngine(const CpuCoreEngine& source);
  CpuCoreEngine& operator=(const CpuCoreEngine&) = delete;
  ~CpuCoreEngine() override;

  std::string GetEngineName() const override;
  void LogStatus(const std::string& status) override;
  void ReservedHookA() override;
  void ReservedHookB() override;
  void PrintQubitMaps(const std::string& prefix) override;
  std::string GetMemoryReport() const override;
  uint64_t GetStateMemorySize() const override;
  void InitializeState(uint64_t bond_limit, double global_phase) override;
  bool HasBackup() const override;
  void RestoreNaturalQubitOrder() override;
  uint64_t GetQubitPosition(uint64_t qubit) const override;
  void ReorderQubits(const std::vector<uint64_t>& order) override;
  std::vector<uint64_t> GetQubitIndexVector() const override;
  void SetSkipBackwardSweep(bool skip) override;
  void ResetQubit(uint64_t position) override;
  void ApplyIdentity(uint64_t position) override;
  void ApplyX(uint64_t position) override;
  void ApplyT(uint64_t position) override;
  void ApplyS(uint64_t position) override;
  void ApplyTdg(uint64_t position) override;
  void ApplySdg(uint64_t position) override;
  void ApplyH(uint64_t position) override;
  int32_t ApplySwap(uint64_t position_a, uint64_t position_b) override;
  int32_t ApplyCZ(uint64_t position_a, uint64_t position_b) override;
  int32_t ApplyCX(uint64_t position_a, uint64_t position_b) override;
  int32_t ApplyNoQubitOperation(int32_t gate_id) override;
  int32_t ApplyOneQubitGate(const std::complex<T>* data, uint64_t rows, uint64_t cols,
                            uint64_t position) override;
  int32_t ApplyTwoQubitGate(const std::complex<T>* data, uint64_t rows, uint64_t cols, int32_t gate_code,
                            uint64_t position1, uint64_t position2) override;
  void Measurequbits(const std::vector<uint64_t>& qubits, const std::vector<uint64_t>& clbits) override;
  uint64_t MeasureQubit(uint64_t position, uint64_t end_position) override;
  void TakeBackup() override;
  void RestoreBackup() override;
  uint64_t GetNumberOfQubits() const override;
  uint64_t GetNumberOfClbits() const override;
  void SetNumberOfClbits(uint64_t count) override;
  void ResetState(uint64_t bond_limit) override;
  void ClearState() override;
  void DiscardBackup() override;
  void TurnBackupPhase(double phase) override;
  void RelabelQubits(const std::vector<uint64_t>& layout) override;
  std::string GetClassicalRegisterText() const override;
  int64_t GetClbitValue(uint64_t clbit) const override;
  void SetClbitValue(uint64_t clbit, int64_t value) override;
  std::string GetMeasuredBitstring() const override;
  std::vector<std::complex<double>> GetStatevector() override;
  void GetProbabilities(const std::vector<uint64_t>& qubits, std::vector<double>& probabilities) override;
  double ProbabilitiesWorkspaceBytes(const std::vector<uint64_t>& qubits) override;
  void GetDensityMatrix(const std::vector<uint64_t>& qubits,
                        std::vector<std::vector<std::complex<double>>>& rows) override;
  std::complex<double> GetPauliExpectationValue(const std::vector<uint64_t>& qubits,
                                                const std::string& paulis) override;
  std::complex<double> GetAmplitude(const std::string& bitstring) override;
  std::vector<uint8_t> CreateSnapshot() override;
  void LoadSnapshot(const std::vector<uint8_t>& block) override;
  void LoadStatevector(uint64_t num_qubits, const std::vector<std::complex<double>>& amplitudes) override;
  void CopyStateFromEngine(const EngineClass* source) override;
  void SaveSystemState(std::ostream& out) override;
  void LoadSystemState(std::istream& in) override;
  void ApplyConcurrently(const std::vector<std::function<void()>>& tasks) override;
  bool CanSampleBackup() const override;
  uint64_t DrawSeed() override;
  void SampleBackup(const std::vector<uint64_t>& qubits, std::mt19937_64& generator, uint64_t count,
                    std::vector<uint8_t>& outcomes) const override;
  double GetDiscardedWeight() const override { return discarded_weight_; }
  bool BondLimitCut() const override { return bond_limit_cut_; }
  // Brings the whole chain back to exact canonical form with norm 1 when a
  // truncating gate update has left it otherwise; does nothing else.
  void EnsureCanonicalForm();
  // Brings the chain to canonical form to rounding, with norm 1: runs the
  // sweeps that measurements put off, and canonicalises where a cut left
  // any bond's weights off by more than rounding. Every read-out, save,
  // snapshot and backup reads the chain after it, so all of them see one
  // state: the chain itself, in place (no copy of it is made). Costs nothing
  // when the chain is so already, and one sweep of decompositions along the
  // chain otherwise.
  void EnsureExactForm();

  // Read access to the state, for the state file, benchmarks and tests.
  const std::vector<Site>& Sites() const { return sites_; }
  const std::vector<Weights>& BondWeights() const { return bond_weights_; }
  const std::vector<uint64_t>& QubitSequence() const { return qubit_sequence_; }
  uint64_t BondLimit() const { return bond_limit_; }
  bool StateLoaded() const { return state_loaded_; }
  bool SkipBackwardSweep() const { return skip_backward_sweep_; }
  const std::vector<int64_t>& ClbitValues() const { return clbit_values_; }

 private:
  struct Workspace;

  void CheckPosition(uint64_t position) const;
  void ApplyPhase(uint64_t position, std::complex<T> factor);
  // Routes the two qubits next to each other and applies the gate (code and,
  // for matrix gates, a 4 x 4 column-major matrix).
  void ApplyTwoQubitKernel(uint64_t position_a, uint64_t position_b, int32_t code, const std::complex<T>* gate);
  // The two-site update of positions lower and lower + 1: merge, gate,
  // decomposition, truncation, split.
  void TwoSiteUpdate(uint64_t lower, int32_t code, bool reversed, const std::complex<T>* gate);
  // Calls the interruption check (see EngineClass) when it is set, on the
  // thread that drives the engine.
  void PollInterruption() const;
  // Exchanges the qubits at positions p and p + 1 and keeps the maps in step.
  void SwapAdjacent(uint64_t position);
  void RebuildQubitSequence();
  // Returns the position where a backward sweep stopped.
  uint64_t Recanonicalize(uint64_t position, uint64_t end_position, bool backward);
  // The weights of outcomes 0 and 1 of the qubit at position: the squared
  // norms of the state's two projections, whose sum is the state's own norm.
  std::array<T, 2> OutcomeWeights(uint64_t position) const;
  // The guide string of the shot being run, or null when its outcomes are
  // drawn.
  const std::string* ShotGuide() const;
  // Runs the backward sweeps that measurements with skip_backward_sweep set
  // have put off, when an operation reaches below them.
  void SettleDeferredSweeps(uint64_t lowest_position);
  void SettleAllDeferredSweeps();
  // What the read-outs share (engine_readout.cpp). The position of every
  // qubit, read through a pending qubit_remap, which stays pending; and of
  // the listed qubits (a list that CheckQubitList accepts).
  std::vector<uint64_t> ReadSequence() const;
  std::vector<uint64_t> ReadPositions(const std::vector<uint64_t>& qubits) const;
  // Contracts positions lo..hi of the chain in exact form (EnsureExactForm),
  // the listed ones kept apart and the others traced out, into one matrix:
  // row a + rows * c holds the amplitudes of the joint value c of the listed
  // positions (bit r: the r-th listed position from lo) over what was traced
  // (a, folded to at most what the answer needs, the weights left of lo
  // included), its columns run over the bond right of hi, whose weights are
  // applied: the rest of the chain, right-normalised, adds nothing.
  void MergeRun(uint64_t lo, uint64_t hi, const std::vector<char>& listed, Matrix& merged, Eigen::Index& rows) const;
  void CheckQubitList(const std::vector<uint64_t>& qubits) const;
  // A QR sweep to the right and an SVD sweep back: every bond then holds the
  // Schmidt weights of the state, normalised to 1.
  void Canonicalize();

  bool has_backup_ = false;
  // A backup was due and no memory was left for it: the state before the
  // first measurement, which amplitudes are read from, is gone.
  bool backup_lost_ = false;
  uint64_t num_qubits_;
  uint64_t num_clbits_;
  // Draws the measurement outcomes. Seeded once, when the engine is made,
  // from the system random device; every engine (copies included) has a
  // stream of its own.
  std::mt19937_64 generator_;
  bool is_initialized_ = true;
  std::vector<int64_t> clbit_values_;
  uint64_t bond_limit_ = 64;
  bool state_loaded_ = false;
  // The first InitializeState took over a loaded state: the engine cannot
  // make that state again, so later shots that start over need the backup.
  bool started_from_loaded_state_ = false;
  bool skip_backward_sweep_ = false;
  std::vector<Site> sites_;
  std::vector<Weights> bond_weights_;
  std::vector<Weights> bond_weights_aux_;
  std::vector<uint64_t> qubit_index_;
  std::vector<uint64_t> qubit_sequence_;
  std::vector<Site> backup_sites_;
  std::vector<Weights> backup_bond_weights_;
  std::vector<uint64_t> backup_qubit_index_;
  std::vector<uint64_t> backup_qubit_sequence_;
  // Weight cut by truncation since the state was prepared (see
  // GetDiscardedWeight), and its value at the backup.
  double discarded_weight_ = 0.0;
  double backup_discarded_weight_ = 0.0;
  bool bond_limit_cut_ = false;
  bool backup_bond_limit_cut_ = false;
  // A gate update cut weight: the bonds away from it no longer hold exact
  // Schmidt weights, so measurements, backups and read-outs canonicalise
  // first.
  bool canonical_form_broken_ = false;
  // A sweep after a projection cut values under the floor: the other bonds
  // hold their weights to within that cut only. Measurements take the chain
  // so (canonicalising after each sweep would make measuring quadratic in
  // the qubit count); read-outs, saves and backups, which must agree with
  // each other to rounding, canonicalise first.
  bool form_approximate_ = false;
  // Positions whose backward re-canonicalisation was put off.
  std::vector<uint64_t> deferred_sweeps_;
  // The sweeps put off are being run for EnsureExactForm: they keep every
  // weight above rounding (ExactFormFloor) instead of cutting at the floor.
  bool exact_sweeps_ = false;
  std::unique_ptr<Workspace> work_;
  // One workspace per thread of ApplyConcurrently but the caller's (which
  // uses work_), kept between layers, and
  // whether such a layer is running (the two-site update then takes the
  // workspace of its thread).
  std::vector<std::unique_ptr<Workspace>> thread_work_;
  bool concurrent_ = false;
  // A layer of bonds wider than a serial layer's is running (on a team or
  // not): its cuts are made as they stand (TwoSiteUpdate).
  bool wide_layer_ = false;
  Workspace& CurrentWorkspace();
  // How many threads a layer may use before their workspaces, sized for the
  // largest block the state can form (bonds up to largest_bond), pass the
  // layer's memory budget.
  int AffordableThreads(Eigen::Index largest_bond) const;
  // Bytes of the site matrices.
  double StateBytes() const;
};

extern template class CpuCoreEngine<float>;
extern template class CpuCoreEngine<double>;
