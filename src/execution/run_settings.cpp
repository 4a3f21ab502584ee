/*
 * Holds the process-wide settings object and the backend's constant names. The constructor derives
 * the thread counts from the host, and the guide list is reached only under its mutex.
 */
#include "execution/run_settings.h"

#include <utility>

#include "circuit/fork_handlers.h"
#include "circuit/processors.h"

const char* const default_backend_name = "granite_halcyon_forge";
const char* const default_backend_description = "Halcyon Forge Simulator Granite";
const char* const default_mode_name = "AUTOMATIC";
const char* const toolkit_name = "none;";

RunSettings::RunSettings() : active_backend_name_(default_backend_name) {
  const uint64_t processors = HostProcessors();
  // 8 processors give 6; with 2 or fewer the result is 0, as the unsigned subtraction could wrap.
  thread_count = processors > 2 ? processors - 2 : 0;
  max_thread_count = processors;
  shot_thread_count = processors;
}

std::vector<std::string> RunSettings::GuideList() const {
  std::lock_guard<std::mutex> lock(guide_mutex_);
  return guide_list_;
}

void RunSettings::SetGuideList(std::vector<std::string> guides) {
  std::lock_guard<std::mutex> lock(guide_mutex_);
  // Read before the move, which may leave guides empty.
  guide_present = !guides.empty();
  guide_list_ = std::move(guides);
}

// Never destroyed: runs on other threads may still read it while the
// process's exit handlers run.
RunSettings& GetRunSettings() {
  static RunSettings& settings = *new RunSettings;
  return settings;
}

namespace {
const MadeAtImport settings_made_at_import([] { GetRunSettings(); });
}  // namespace
