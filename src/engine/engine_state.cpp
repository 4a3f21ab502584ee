// Construction, state preparation, classical bits, memory reports, qubit order
// maps, backups, snapshots and engine copies.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "circuit/errors.h"
#include "circuit/give_back.h"
#include "engine/engine_operations.h"
#include "engine/engine_runtimes.h"
#include "circuit/output_sink.h"
#include "engine/cpu_core_engine_internal.h"

namespace {

using namespace cpu_core_engine_internal;
using namespace engine_op;

// A generator seeded from the system random device. Eight words of the device
// go through a seed sequence: the whole 64-bit state depends on them, so two
// engines made at the same moment (a job's engine and its shot thread's) draw
// unrelated streams.
std::mt19937_64 SeededGenerator() {
  std::unique_ptr<std::random_device> device;
  try {
    device = std::make_unique<std::random_device>("/dev/urandom");
  } catch (const std::exception&) {
    device = std::make_unique<std::random_device>();
  }
  std::array<std::seed_seq::result_type, 8> words;
  for (auto& word : words) word = (*device)();
  std::seed_seq sequence(words.begin(), words.end());
  return std::mt19937_64(sequence);
}

// Copies a chain (sites, bond weights and the two qubit maps) over another:
// aside first, then swapped in, so that running out of memory part way
// leaves the destination as it was.
template <typename Site, typename Weights>
void CopyChainOver(const std::vector<Site>& sites, const std::vector<Weights>& weights,
                   const std::vector<uint64_t>& index, const std::vector<uint64_t>& sequence,
                   std::vector<Site>& to_sites, std::vector<Weights>& to_weights, std::vector<uint64_t>& to_index,
                   std::vector<uint64_t>& to_sequence) {
  std::vector<Site> new_sites(sites);
  std::vector<Weights> new_weights(weights);
  std::vector<uint64_t> new_index(index), new_sequence(sequence);
  to_sites.swap(new_sites);
  to_weights.swap(new_weights);
  to_index.swap(new_index);
  to_sequence.swap(new_sequence);
}

}  // namespace

template <typename T>
CpuCoreEngine<T>::CpuCoreEngine(uint64_t num_qubits, uint64_t num_clbits, const EngineSettings& settings)
    : num_qubits_(num_qubits),
      num_clbits_(num_clbits),
      generator_(SeededGenerator()),
      clbit_values_(num_clbits, 0),
      work_(new Workspace) {
  if (num_qubits == 0) throw std::range_error("Invalid number of qubits passed.");
  engine_settings_ = settings;
  PrepareEngineRuntimes();
  RefreshBlasTurnPolicy();
}

template <typename T>
CpuCoreEngine<T>::CpuCoreEngine(const CpuCoreEngine& source)
    : PrecisionEngine<T>(),
      num_qubits_(source.num_qubits_),
      num_clbits_(source.num_clbits_),
      // The copy draws from a stream of its own, never its source's.
      generator_(SeededGenerator()),
      is_initialized_(source.is_initialized_),
      clbit_values_(source.clbit_values_),
      // A copy truncates like its source: resetting the limit would cut
      // the gates applied to it under another bond limit than the run's.
      bond_limit_(source.bond_limit_),
      sites_(source.sites_),
      bond_weights_(source.bond_weights_),
      bond_weights_aux_(source.bond_weights_aux_),
      qubit_index_(source.qubit_index_),
      qubit_sequence_(source.qubit_sequence_),
      discarded_weight_(source.discarded_weight_),
      bond_limit_cut_(source.bond_limit_cut_),
      canonical_form_broken_(source.canonical_form_broken_),
      form_approximate_(source.form_approximate_),
      deferred_sweeps_(source.deferred_sweeps_),
      work_(new Workspace) {
  engine_settings_ = source.engine_settings_;
  guide_bitstrings = source.guide_bitstrings;
  RefreshBlasTurnPolicy();
}

template <typename T>
std::string CpuCoreEngine<T>::GetEngineName() const {
  return "CpuCoreEngine";
}

template <typename T>
void CpuCoreEngine<T>::LogStatus(const std::string&) {}
template <typename T>
void CpuCoreEngine<T>::ReservedHookA() {}
template <typename T>
void CpuCoreEngine<T>::ReservedHookB() {}

template <typename T>
uint64_t CpuCoreEngine<T>::GetNumberOfQubits() const {
  return num_qubits_;
}

template <typename T>
uint64_t CpuCoreEngine<T>::GetNumberOfClbits() const {
  return num_clbits_;
}

template <typename T>
void CpuCoreEngine<T>::SetNumberOfClbits(uint64_t count) {
  clbit_values_.resize(count, 0);
  num_clbits_ = count;
}

template <typename T>
int64_t CpuCoreEngine<T>::GetClbitValue(uint64_t clbit) const {
  if (clbit >= clbit_values_.size()) ThrowIndexError();
  return clbit_values_[clbit];
}

template <typename T>
void CpuCoreEngine<T>::SetClbitValue(uint64_t clbit, int64_t value) {
  if (clbit >= clbit_values_.size()) ThrowIndexError();
  clbit_values_[clbit] = value;
}

template <typename T>
std::string CpuCoreEngine<T>::GetMeasuredBitstring() const {
  const size_t count = clbit_values_.size();
  std::string text(count, '0');
  for (size_t i = 0; i < count; ++i)
    if (clbit_values_[i] == 1) text[count - 1 - i] = '1';
  return text;
}

template <typename T>
std::string CpuCoreEngine<T>::GetClassicalRegisterText() const {
  const size_t count = clbit_values_.size();
  std::string text(count, '-');
  for (size_t i = 0; i < count; ++i) {
    const int64_t v = clbit_values_[i];
    text[count - 1 - i] = v == -1 ? 'X' : v == 0 ? '0' : v == 1 ? '1' : '-';
  }
  return text;
}

namespace {

template <typename T>
uint64_t SiteBytes(const std::vector<SiteTensor<T>>& sites) {
  uint64_t bytes = 0;
  for (const auto& s : sites) bytes += s.ElementBytes();
  return bytes;
}

template <typename T>
uint64_t WeightBytes(const std::vector<std::vector<T>>& weights) {
  uint64_t bytes = 0;
  for (const auto& w : weights) bytes += uint64_t(w.size()) * sizeof(T);
  return bytes;
}

}  // namespace

template <typename T>
uint64_t CpuCoreEngine<T>::GetStateMemorySize() const {
  return SiteBytes(sites_) + WeightBytes(bond_weights_) + 8 * uint64_t(qubit_index_.size()) +
         8 * uint64_t(qubit_sequence_.size());
}

template <typename T>
std::string CpuCoreEngine<T>::GetMemoryReport() const {
  const uint64_t core = GetStateMemorySize() + WeightBytes(bond_weights_aux_);
  const uint64_t backup = SiteBytes(backup_sites_) + WeightBytes(backup_bond_weights_) +
                          8 * uint64_t(backup_qubit_index_.size()) + 8 * uint64_t(backup_qubit_sequence_.size());
  return "Core:" + std::to_string(core) + " Backup:" + std::to_string(backup) + " GPU:0 Total:" +
         std::to_string((core + backup) / 1048576) + " MB";
}

template <typename T>
CpuCoreEngine<T>::~CpuCoreEngine() {
  const uint64_t state_bytes = SiteBytes(sites_) + SiteBytes(backup_sites_);
  std::vector<Site>().swap(sites_);
  std::vector<Site>().swap(backup_sites_);
  thread_work_.clear();
  work_.reset();
  NoteFreed(static_cast<std::size_t>(state_bytes));
}

template <typename T>
void CpuCoreEngine<T>::InitializeState(uint64_t bond_limit, double global_phase) {
  // The loaded state the run started from is gone, and only a backup (which
  // the walk restores next) can stand in for it: |0...0> would be a wrong start.
  if (!state_loaded_ && started_from_loaded_state_ && !has_backup_)
    throw RunTimeError("The loaded state to start from was not kept");
  std::fill(clbit_values_.begin(), clbit_values_.end(), 0);
  bond_limit_ = bond_limit;
  is_initialized_ = true;
  if (state_loaded_) {
    state_loaded_ = false;
    started_from_loaded_state_ = true;
    return;
  }
  // The factor is worked out in double precision for both engines: a phase
  // narrowed to float first would turn by the wrong angle from about 1e7 on,
  // and past the range of a float into a state of NaNs.
  std::complex<T> factor(T(1), T(0));
  const double magnitude = std::abs(global_phase);
  if (!(magnitude <= std::max(magnitude * 1e-12, 1e-15))) {
    factor = std::complex<T>(T(std::cos(global_phase)), T(std::sin(global_phase)));
  }
  ResetState(bond_limit);
  LogStatus("Initialized");
  if (factor != std::complex<T>(T(1), T(0))) {
    sites_[0].matrices[0] *= factor;
    sites_[0].matrices[1] *= factor;
  }
  state_loaded_ = false;
}

template <typename T>
void CpuCoreEngine<T>::ResetState(uint64_t bond_limit) {
  const uint64_t n = num_qubits_;
  // Every shot starts here, and a shot that measured all qubits leaves a
  // product state of 1 x 1 matrices: those are overwritten in place, which
  // cannot fail. Any other shape is rebuilt (and replaced only once built).
  const auto is_product_site = [](const Site& site) {
    return site.matrices.size() == 2 && site.matrices[0].size() == 1 && site.matrices[1].size() == 1;
  };
  if (sites_.size() == n && std::all_of(sites_.begin(), sites_.end(), is_product_site)) {
    for (Site& site : sites_) {
      site.bond_limit = int64_t(bond_limit);
      site.thread_count = engine_settings_.thread_count;
      site.max_thread_count = engine_settings_.max_thread_count;
      site.matrices[0](0, 0) = std::complex<T>(T(1), T(0));
      site.matrices[1](0, 0) = std::complex<T>(T(0), T(0));
    }
  } else {
    std::vector<Site> sites;
    sites.reserve(n);
    for (uint64_t p = 0; p < n; ++p)
      sites.emplace_back(int64_t(bond_limit), engine_settings_.thread_count, engine_settings_.max_thread_count);
    sites_.swap(sites);
  }
  bond_weights_.assign(n, Weights{T(1)});
  bond_weights_aux_.assign(n, Weights{T(1)});
  qubit_index_.resize(n);
  qubit_sequence_.resize(n);
  for (uint64_t p = 0; p < n; ++p) qubit_index_[p] = qubit_sequence_[p] = p;
  deferred_sweeps_.clear();
  discarded_weight_ = 0.0;
  bond_limit_cut_ = false;
  canonical_form_broken_ = false;
  form_approximate_ = false;
  started_from_loaded_state_ = false;
}

template <typename T>
void CpuCoreEngine<T>::ClearState() {
  sites_.clear();
  bond_weights_.clear();
  bond_weights_aux_.clear();
  qubit_index_.resize(num_qubits_);
  qubit_sequence_.resize(num_qubits_);
  for (uint64_t p = 0; p < num_qubits_; ++p) qubit_index_[p] = qubit_sequence_[p] = p;
  deferred_sweeps_.clear();
  discarded_weight_ = 0.0;
  bond_limit_cut_ = false;
  canonical_form_broken_ = false;
  form_approximate_ = false;
  started_from_loaded_state_ = false;
}

// ---------------------------------------------------------------- qubit maps

template <typename T>
uint64_t CpuCoreEngine<T>::GetQubitPosition(uint64_t qubit) const {
  if (qubit >= qubit_sequence_.size()) ThrowIndexError();
  return qubit_sequence_[qubit];
}

template <typename T>
std::vector<uint64_t> CpuCoreEngine<T>::GetQubitIndexVector() const {
  return qubit_index_;
}

template <typename T>
void CpuCoreEngine<T>::SetSkipBackwardSweep(bool skip) {
  skip_backward_sweep_ = skip;
}

template <typename T>
void CpuCoreEngine<T>::RebuildQubitSequence() {
  qubit_sequence_.resize(qubit_index_.size());
  for (uint64_t p = 0; p < qubit_index_.size(); ++p) qubit_sequence_[qubit_index_[p]] = p;
}

template <typename T>
void CpuCoreEngine<T>::SwapAdjacent(uint64_t position) {
  TwoSiteUpdate(position, kSWAP, false, nullptr);
  std::swap(qubit_index_[position], qubit_index_[position + 1]);
  qubit_sequence_[qubit_index_[position]] = position;
  qubit_sequence_[qubit_index_[position + 1]] = position + 1;
}

template <typename T>
void CpuCoreEngine<T>::RelabelQubits(const std::vector<uint64_t>& layout) {
  if (layout.empty()) return;
  // Only a permutation of all qubits is a relabelling; anything else would
  // leave two positions claiming one qubit.
  const uint64_t n = num_qubits_;
  std::vector<uint64_t> inverse(n, n);
  bool valid = layout.size() == n;
  for (uint64_t k = 0; valid && k < layout.size(); ++k) {
    if (layout[k] >= n || inverse[layout[k]] != n) valid = false;
    else inverse[layout[k]] = k;
  }
  if (!valid) throw RunTimeError("Invalid qubit layout: expected a permutation of all qubits of the circuit");
  for (uint64_t& q : qubit_index_) q = inverse[q];
  RebuildQubitSequence();
}

template <typename T>
void CpuCoreEngine<T>::RestoreNaturalQubitOrder() {
  RelabelQubits(qubit_remap);
  qubit_remap.clear();
  SettleAllDeferredSweeps();
  const uint64_t n = qubit_index_.size();
  if (n < 2 || sites_.size() != n) return;
  for (uint64_t pass = 0; pass + 1 < n; ++pass) {
    bool exchanged = false;
    for (uint64_t j = 0; j + 1 < n - pass; ++j) {
      if (qubit_index_[j] > qubit_index_[j + 1]) {
        SwapAdjacent(j);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
  // The exchanges may have cut weight under the bond limit.
  EnsureCanonicalForm();
}

template <typename T>
void CpuCoreEngine<T>::ReorderQubits(const std::vector<uint64_t>& order) {
  const uint64_t n = qubit_index_.size();
  if (order.size() > n || sites_.size() != n) ThrowIndexError();
  std::vector<char> seen(n, 0);
  for (uint64_t q : order) {
    if (q >= n || seen[q]) ThrowIndexError();
    seen[q] = 1;
  }
  SettleAllDeferredSweeps();
  for (uint64_t k = 0; k < order.size(); ++k) {
    uint64_t i = qubit_sequence_[order[k]];
    while (i > k) {
      SwapAdjacent(i - 1);
      --i;
    }
    while (i < k) {
      SwapAdjacent(i);
      ++i;
    }
  }
  EnsureCanonicalForm();
}

template <typename T>
void CpuCoreEngine<T>::PrintQubitMaps(const std::string& prefix) {
  std::string text = prefix;
  unsigned counter = 0;
  auto count = [&]() {
    if (++counter == 10) {
      text += ' ';
      counter = 0;
    }
  };
  text += "Qubit Index:[";
  for (uint64_t v : qubit_index_) {
    text += std::to_string(v) + ",  ";
    count();
  }
  text += "]Qubit Sequence:[";
  for (uint64_t v : qubit_sequence_) {
    text += std::to_string(v) + ",   ";
    count();
  }
  text += "]Qubit Remap Vector:[";
  for (uint64_t v : qubit_remap) {
    text += std::to_string(int64_t(v)) + ",   ";
    count();
  }
  text += "]";
  if (!engine_settings_.quiet && engine_settings_.sync_mode) PrintLine(text);
}

// ------------------------------------------------------------------- backups

template <typename T>
bool CpuCoreEngine<T>::HasBackup() const {
  return has_backup_;
}

template <typename T>
void CpuCoreEngine<T>::TakeBackup() {
  EnsureExactForm();
  // An older backup gives its memory back before the copy needs more.
  DiscardBackup();
  try {
    // A failed copy leaves no backup half made.
    CopyChainOver(sites_, bond_weights_, qubit_index_, qubit_sequence_, backup_sites_, backup_bond_weights_,
                  backup_qubit_index_, backup_qubit_sequence_);
  } catch (const std::exception&) {
    DiscardBackup();
    backup_lost_ = true;
    // A state that started as |0...0> can be made again: without a backup
    // every shot recomputes from the start, which is slower, not wrong. A
    // loaded state was taken over by the first shot and cannot be made
    // again, so the later shots would start from |0...0> instead.
    if (started_from_loaded_state_) throw;
    return;
  }
  backup_discarded_weight_ = discarded_weight_;
  backup_bond_limit_cut_ = bond_limit_cut_;
  has_backup_ = true;
  backup_lost_ = false;
}

template <typename T>
void CpuCoreEngine<T>::RestoreBackup() {
  // Eigen's assignment of a matrix of another shape frees the old buffer
  // before it allocates the new one, and running out of memory there leaves
  // a freed pointer in the state (see ResizeFresh). So everything that needs
  // memory is made aside first; what follows only copies into room already
  // held and swaps, and a failure leaves the state as it was. A shot that
  // left the shapes of the backup (the common case) allocates nothing.
  const size_t n = backup_sites_.size();
  bool same_layout = sites_.size() == n && bond_weights_.size() == backup_bond_weights_.size();
  for (size_t p = 0; same_layout && p < n; ++p)
    same_layout = sites_[p].matrices.size() == backup_sites_[p].matrices.size();
  if (same_layout) {
    std::vector<std::pair<size_t, size_t>> reshaped;  // (site, matrix) whose shape differs
    for (size_t p = 0; p < n; ++p)
      for (size_t k = 0; k < sites_[p].matrices.size(); ++k) {
        const Matrix& from = backup_sites_[p].matrices[k];
        const Matrix& to = sites_[p].matrices[k];
        if (from.rows() != to.rows() || from.cols() != to.cols()) reshaped.emplace_back(p, k);
      }
    std::vector<Matrix> fresh;
    fresh.reserve(reshaped.size());
    for (const auto& at : reshaped) fresh.push_back(backup_sites_[at.first].matrices[at.second]);
    for (size_t p = 0; p < bond_weights_.size(); ++p) bond_weights_[p].reserve(backup_bond_weights_[p].size());
    qubit_index_.reserve(backup_qubit_index_.size());
    qubit_sequence_.reserve(backup_qubit_sequence_.size());
    // From here on nothing allocates.
    for (size_t i = 0; i < reshaped.size(); ++i) sites_[reshaped[i].first].matrices[reshaped[i].second].swap(fresh[i]);
    for (size_t p = 0; p < n; ++p) {
      Site& site = sites_[p];
      const Site& kept = backup_sites_[p];
      for (size_t k = 0; k < site.matrices.size(); ++k) site.matrices[k] = kept.matrices[k];  // same shapes now
      site.bond_limit = kept.bond_limit;
      site.thread_count = kept.thread_count;
      site.max_thread_count = kept.max_thread_count;
    }
    for (size_t p = 0; p < bond_weights_.size(); ++p)
      bond_weights_[p].assign(backup_bond_weights_[p].begin(), backup_bond_weights_[p].end());
    qubit_index_.assign(backup_qubit_index_.begin(), backup_qubit_index_.end());
    qubit_sequence_.assign(backup_qubit_sequence_.begin(), backup_qubit_sequence_.end());
  } else {
    CopyChainOver(backup_sites_, backup_bond_weights_, backup_qubit_index_, backup_qubit_sequence_, sites_,
                  bond_weights_, qubit_index_, qubit_sequence_);
  }
  deferred_sweeps_.clear();
  // The backup was taken in exact form.
  discarded_weight_ = backup_discarded_weight_;
  bond_limit_cut_ = backup_bond_limit_cut_;
  canonical_form_broken_ = false;
  form_approximate_ = false;
}

template <typename T>
void CpuCoreEngine<T>::DiscardBackup() {
  has_backup_ = false;
  backup_sites_.clear();
  backup_bond_weights_.clear();
  backup_qubit_index_.clear();
  backup_qubit_sequence_.clear();
}

template <typename T>
void CpuCoreEngine<T>::TurnBackupPhase(double phase) {
  if (!has_backup_ || backup_sites_.empty()) return;
  // Every amplitude is linear in each site's matrices: one site carries the
  // factor for the whole chain, and a factor of modulus 1 keeps its form.
  const std::complex<T> factor(static_cast<T>(std::cos(phase)), static_cast<T>(std::sin(phase)));
  for (Matrix& matrix : backup_sites_.front().matrices) matrix *= factor;
}

template <typename T>
void CpuCoreEngine<T>::CopyStateFromEngine(const EngineClass* source) {
  if (source == nullptr) {
    std::fputs("Invalid Source Engine. Given: none\n", stderr);
    std::fflush(stderr);
    return;
  }
  const std::string name = source->GetEngineName();
  if (name != "CpuCoreEngine") {
    std::fprintf(stderr, "Invalid Source Engine. Given: %s\n", name.c_str());
    std::fflush(stderr);
    return;
  }
  if (!source->HasBackup()) {
    std::fputs("Source does not have a backup\n", stderr);
    std::fflush(stderr);
    return;
  }
  // Both precisions share the name; only a backup of this precision and of
  // this qubit count can be taken over.
  const auto* typed = dynamic_cast<const CpuCoreEngine<T>*>(source);
  if (typed == nullptr || typed->num_qubits_ != num_qubits_) {
    std::fprintf(stderr, "Invalid Source Engine. Given: %s of another precision or qubit count\n", name.c_str());
    std::fflush(stderr);
    return;
  }
  DiscardBackup();
  CopyChainOver(typed->backup_sites_, typed->backup_bond_weights_, typed->backup_qubit_index_,
                typed->backup_qubit_sequence_, backup_sites_, backup_bond_weights_, backup_qubit_index_,
                backup_qubit_sequence_);
  backup_discarded_weight_ = typed->backup_discarded_weight_;
  backup_bond_limit_cut_ = typed->backup_bond_limit_cut_;
  has_backup_ = true;
}

// ----------------------------------------------------------------- snapshots

namespace {

class BlockWriter {
 public:
  explicit BlockWriter(std::vector<uint8_t>& block) : block_(block) {}
  void U64(uint64_t v) { Bytes(&v, sizeof v); }
  void Bytes(const void* data, size_t count) {
    if (count) std::memcpy(block_.data() + pos_, data, count);
    pos_ += count;
  }

 private:
  std::vector<uint8_t>& block_;
  size_t pos_ = 0;
};

class BlockReader {
 public:
  BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t U64() {
    uint64_t v;
    Bytes(&v, sizeof v);
    return v;
  }
  void Bytes(void* out, size_t count) {
    if (count > size_ - pos_) throw RunTimeError("Snapshot block is truncated");
    if (count) std::memcpy(out, data_ + pos_, count);
    pos_ += count;
  }
  // Number of whole items of item_size bytes left in the block.
  uint64_t ItemsLeft(uint64_t item_size) const { return (size_ - pos_) / item_size; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Checks that sites, weights and maps form a valid chain of n qubits.
template <typename T>
bool IsConsistentState(const std::vector<SiteTensor<T>>& sites, const std::vector<std::vector<T>>& weights,
                       const std::vector<uint64_t>& index, const std::vector<uint64_t>& sequence, uint64_t n) {
  if (sites.size() != n || weights.size() != n || index.size() != n || sequence.size() != n) return false;
  for (uint64_t p = 0; p < n; ++p) {
    const auto& m = sites[p].matrices;
    if (m.size() != 2 || m[0].rows() != m[1].rows() || m[0].cols() != m[1].cols()) return false;
    if (m[0].rows() < 1 || m[0].cols() < 1) return false;
    if (p == 0 && m[0].rows() != 1) return false;
    if (p + 1 == n) {
      if (m[0].cols() != 1 || weights[p].size() != 1 || !std::isfinite(weights[p][0])) return false;
    } else {
      if (m[0].cols() != sites[p + 1].matrices[0].rows()) return false;
      if (weights[p].size() != uint64_t(m[0].cols())) return false;
      for (T w : weights[p])
        if (!(w > T(0)) || !std::isfinite(w)) return false;
    }
    if (index[p] >= n || sequence[index[p]] != p) return false;
  }
  return true;
}

}  // namespace

template <typename T>
std::vector<uint8_t> CpuCoreEngine<T>::CreateSnapshot() {
  EnsureExactForm();
  constexpr uint64_t E = sizeof(std::complex<T>), W = sizeof(T), unit = sizeof(std::complex<T>);
  uint64_t content = 40;
  for (const auto& s : sites_) {
    content += 32;
    for (const auto& m : s.matrices) content += 16 + uint64_t(m.rows()) * uint64_t(m.cols()) * E;
  }
  for (const auto& w : bond_weights_) content += 8 + uint64_t(w.size()) * W;
  content += 16 + 8 * (uint64_t(qubit_index_.size()) + uint64_t(qubit_sequence_.size()));
  const uint64_t size = (content + unit - 1) / unit * unit;
  std::vector<uint8_t> block(size, 0);
  BlockWriter out(block);
  out.U64(size);
  out.U64(num_qubits_);
  out.U64(num_clbits_);
  out.U64(sites_.size());
  for (const auto& s : sites_) {
    out.U64(uint64_t(s.bond_limit));
    out.U64(s.thread_count);
    out.U64(s.max_thread_count);
    out.U64(s.matrices.size());
    for (const auto& m : s.matrices) {
      out.U64(uint64_t(m.rows()));
      out.U64(uint64_t(m.cols()));
      out.Bytes(m.data(), size_t(m.size()) * E);
    }
  }
  out.U64(bond_weights_.size());
  for (const auto& w : bond_weights_) {
    out.U64(w.size());
    out.Bytes(w.data(), w.size() * W);
  }
  out.U64(qubit_index_.size());
  out.Bytes(qubit_index_.data(), qubit_index_.size() * 8);
  out.U64(qubit_sequence_.size());
  out.Bytes(qubit_sequence_.data(), qubit_sequence_.size() * 8);
  return block;
}

template <typename T>
void CpuCoreEngine<T>::LoadSnapshot(const std::vector<uint8_t>& block) {
  constexpr uint64_t E = sizeof(std::complex<T>), W = sizeof(T), unit = sizeof(std::complex<T>);
  state_loaded_ = false;
  BlockReader in(block.data(), block.size());
  const uint64_t block_size = in.U64();
  const uint64_t qubits = in.U64();
  if (qubits != num_qubits_)
    throw RunTimeError("Number of qubits is not matching. Given: " + std::to_string(qubits) +
                       " Actual: " + std::to_string(num_qubits_));
  const uint64_t clbits = in.U64();
  if (clbits != num_clbits_)
    throw RunTimeError("Number of clbits is not matching. Given: " + std::to_string(clbits) +
                       " Actual: " + std::to_string(num_clbits_));
  const uint64_t site_count = in.U64();
  if (site_count != sites_.size())
    throw RunTimeError("Qubit States are not matching. Given: " + std::to_string(site_count) +
                       " Actual: " + std::to_string(sites_.size()));
  // Everything is read into new objects and checked before the state is
  // replaced, so a damaged block leaves the engine as it was.
  uint64_t content = 40;
  std::vector<Site> sites(site_count);
  for (auto& s : sites) {
    s.bond_limit = int64_t(in.U64());
    s.thread_count = in.U64();
    s.max_thread_count = in.U64();
    const uint64_t count = in.U64();
    if (count > in.ItemsLeft(16)) throw RunTimeError("Snapshot block is truncated");
    content += 32;
    s.matrices.resize(count);
    for (auto& m : s.matrices) {
      const uint64_t rows = in.U64(), cols = in.U64();
      const uint64_t available = in.ItemsLeft(E);
      // Each dimension on its own as well: 0 x 2^64-1 has a small product.
      if (rows > available || cols > available || (rows != 0 && cols > available / rows)) {
        throw RunTimeError("Snapshot block is truncated");
      }
      ResizeFresh(m, Eigen::Index(rows), Eigen::Index(cols));
      in.Bytes(m.data(), rows * cols * E);
      content += 16 + rows * cols * E;
    }
  }
  const uint64_t weight_count = in.U64();
  if (weight_count > in.ItemsLeft(8)) throw RunTimeError("Snapshot block is truncated");
  std::vector<Weights> weights(weight_count);
  for (auto& w : weights) {
    const uint64_t length = in.U64();
    if (length > in.ItemsLeft(W)) throw RunTimeError("Snapshot block is truncated");
    w.resize(length);
    in.Bytes(w.data(), length * W);
    content += 8 + length * W;
  }
  auto read_map = [&in](std::vector<uint64_t>& map) {
    const uint64_t count = in.U64();
    if (count > in.ItemsLeft(8)) throw RunTimeError("Snapshot block is truncated");
    map.resize(count);
    in.Bytes(map.data(), count * 8);
  };
  std::vector<uint64_t> index, sequence;
  read_map(index);
  read_map(sequence);
  content += 16 + 16 * uint64_t(index.size());
  const uint64_t expected = (content + unit - 1) / unit * unit;
  if (expected != block_size)
    throw RunTimeError("Memory Sizes are not matching. Given: " + std::to_string(block_size) +
                       " Found: " + std::to_string(expected));
  if (!IsConsistentState(sites, weights, index, sequence, num_qubits_))
    throw RunTimeError("Snapshot block holds an inconsistent state");
  sites_.swap(sites);
  bond_weights_.swap(weights);
  qubit_index_.swap(index);
  qubit_sequence_.swap(sequence);
  deferred_sweeps_.clear();
  // A snapshot is taken in exact form.
  canonical_form_broken_ = false;
  form_approximate_ = false;
  state_loaded_ = true;
}


// The members defined here, for both precisions.
#define HFL_ENGINE_STATE_MEMBERS(T) \
  template CpuCoreEngine<T>::CpuCoreEngine(uint64_t, uint64_t, const EngineSettings&); \
  template CpuCoreEngine<T>::CpuCoreEngine(const CpuCoreEngine&); \
  template CpuCoreEngine<T>::~CpuCoreEngine(); \
  template std::string CpuCoreEngine<T>::GetEngineName() const; \
  template void CpuCoreEngine<T>::LogStatus(const std::string&); \
  template void CpuCoreEngine<T>::ReservedHookA(); \
  template void CpuCoreEngine<T>::ReservedHookB(); \
  template uint64_t CpuCoreEngine<T>::GetNumberOfQubits() const; \
  template uint64_t CpuCoreEngine<T>::GetNumberOfClbits() const; \
  template void CpuCoreEngine<T>::SetNumberOfClbits(uint64_t); \
  template int64_t CpuCoreEngine<T>::GetClbitValue(uint64_t) const; \
  template void CpuCoreEngine<T>::SetClbitValue(uint64_t, int64_t); \
  template std::string CpuCoreEngine<T>::GetMeasuredBitstring() const; \
  template std::string CpuCoreEngine<T>::GetClassicalRegisterText() const; \
  template uint64_t CpuCoreEngine<T>::GetStateMemorySize() const; \
  template std::string CpuCoreEngine<T>::GetMemoryReport() const; \
  template void CpuCoreEngine<T>::InitializeState(uint64_t, double); \
  template void CpuCoreEngine<T>::ResetState(uint64_t); \
  template void CpuCoreEngine<T>::ClearState(); \
  template uint64_t CpuCoreEngine<T>::GetQubitPosition(uint64_t) const; \
  template std::vector<uint64_t> CpuCoreEngine<T>::GetQubitIndexVector() const; \
  template void CpuCoreEngine<T>::SetSkipBackwardSweep(bool); \
  template void CpuCoreEngine<T>::RebuildQubitSequence(); \
  template void CpuCoreEngine<T>::SwapAdjacent(uint64_t); \
  template void CpuCoreEngine<T>::RelabelQubits(const std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::RestoreNaturalQubitOrder(); \
  template void CpuCoreEngine<T>::ReorderQubits(const std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::PrintQubitMaps(const std::string&); \
  template bool CpuCoreEngine<T>::HasBackup() const; \
  template void CpuCoreEngine<T>::TakeBackup(); \
  template void CpuCoreEngine<T>::RestoreBackup(); \
  template void CpuCoreEngine<T>::DiscardBackup(); \
  template void CpuCoreEngine<T>::TurnBackupPhase(double); \
  template void CpuCoreEngine<T>::CopyStateFromEngine(const EngineClass*); \
  template std::vector<uint8_t> CpuCoreEngine<T>::CreateSnapshot(); \
  template void CpuCoreEngine<T>::LoadSnapshot(const std::vector<uint8_t>&);
HFL_ENGINE_STATE_MEMBERS(float)
HFL_ENGINE_STATE_MEMBERS(double)
#undef HFL_ENGINE_STATE_MEMBERS
