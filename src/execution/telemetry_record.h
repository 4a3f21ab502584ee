// Usage records: the text of one "system_information" or "circuit_information"
// JSON object, and the process-wide values that go into them.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// The nine host-description texts of the usage records. They start empty and
// nothing in the library fills them; an embedding application may.
struct TelemetryHostDescription {
  std::string key;
  std::string hardware_concurrency;
  std::string sdk_version;
  std::string operating_system;
  std::string host_name;
  std::string user_name;
  std::string board_number;
  std::string processor_name;
  std::string processor_speed;
};

// Written only at start-up by the embedding application, if ever; read by
// the record builders. Never destroyed: a job's record may be built while
// the process's exit handlers run.
extern TelemetryHostDescription& telemetry_host_description;

// The per-run values of a "circuit_information" record.
struct CircuitUsage {
  std::string start_time;
  std::string end_time;
  std::string circuit_name;
  uint64_t qubits = 0;
  int64_t shots = 0;
  uint64_t threshold = 0;
  uint64_t accuracy_level = 0;
  std::string gate_map;  // JSON object text; empty means "{}"
  uint64_t circuit_complexity = 0;
  bool incremental_execution = false;
  uint64_t peak_simulation_size = 0;
};

// The process-wide values that enter a record, gathered in one place so that
// the builders are pure functions of their arguments.
struct TelemetryContext {
  TelemetryHostDescription host;
  std::string backend_name;
  uint64_t physical_memory = 0;
  bool transfer_to_cpu = true;
  bool double_precision = false;
};

// A JSON string body (without the surrounding quotes) for arbitrary bytes:
// quotes, backslashes and control characters are escaped and byte sequences
// that are not valid UTF-8 become U+FFFD, so no value can change the document.
std::string JsonEscape(const std::string& text);

// The gate-count object text of a circuit record, names in ascending byte
// order: {"h"  : "1","cx"  : "1"}; "{}" for an empty map. Names are escaped.
std::string BuildGateMapText(const std::map<std::string, int>& counts);

// The host's physical memory in bytes (physical pages times page size), 0 when
// the host does not tell.
uint64_t HostPhysicalMemory();

// The current process-wide values: host texts, backend name, memory, the
// transfer_to_cpu run setting and the precision flag. The last two change with
// every run: threads that run jobs take them from their job instead.
TelemetryContext CurrentTelemetryContext();

std::string BuildSystemInformationRecord(const TelemetryContext& context);
std::string BuildCircuitInformationRecord(const TelemetryContext& context, const CircuitUsage& usage);
