// Process-wide run settings shared by every thread of the system, and the
// backend globals built once while the library loads.
//
// The caller's thread writes the settings after parsing a run's options
// (PublishRunSettings); they show what the latest run was given. No run reads
// them back: a job's context is made from the circuit and the options.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "circuit/precision.h"

class RunSettings {
 public:
  std::atomic<bool> quiet{true};
  std::atomic<bool> sync_mode{true};
  std::atomic<bool> always_jacobi{true};
  std::atomic<bool> generate_amplitude{false};
  std::atomic<bool> transfer_to_cpu{true};
  std::atomic<bool> parallel_shots{true};
  std::atomic<uint64_t> shot_thread_count{0};
  // Written once at load.
  std::atomic<uint64_t> thread_count{0};
  std::atomic<uint64_t> max_thread_count{0};
  std::atomic<bool> guide_present{false};

  RunSettings();
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;

  std::vector<std::string> GuideList() const;
  // Replaces the guide list; an empty list also clears guide_present.
  void SetGuideList(std::vector<std::string> guides);

  const std::string& ActiveBackendName() const { return active_backend_name_; }

 private:
  mutable std::mutex guide_mutex_;
  std::vector<std::string> guide_list_;
  const std::string active_backend_name_;
};

// The one instance, built on first use (safe from any static initialiser).
RunSettings& GetRunSettings();

// Backend globals, read-only.
extern const char* const default_backend_name;         // "granite_halcyon_forge"
extern const char* const default_backend_description;  // "Halcyon Forge Simulator Granite"
extern const char* const default_mode_name;            // "AUTOMATIC"
extern const char* const toolkit_name;                 // "none;"

// Qubit count every new backend offers. The provider's all-to-all coupling map
// has 2n(n-1) entries, which keeps this moderate; circuits themselves may hold
// up to 1000 qubits and run on any backend.
constexpr int32_t backend_num_qubits = 200;
