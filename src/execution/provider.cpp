/*
 * Creates backends that share one usage-report queue, whose sender is started by the provider's
 * constructor and stopped by its destructor. Each successful get_backend call also queues a system
 * information record while the provider has a queue. The precision chosen there is process-wide,
 * so it stays in force for later calls that name none.
 */
#include "execution/provider.h"

#include <cctype>
#include <utility>

#include "circuit/errors.h"
#include "execution/backend.h"
#include "execution/run_settings.h"
#include "execution/telemetry_post.h"
#include "execution/telemetry_record.h"

HalcyonForgeProvider::HalcyonForgeProvider() : HalcyonForgeProvider(DefaultTelemetryPoster()) {}

HalcyonForgeProvider::HalcyonForgeProvider(TelemetryPoster poster) {
  InitializeHttpClient();
  telemetry = std::make_shared<TelemetryQueue>(std::move(poster));
  telemetry->StartSender();
}

HalcyonForgeProvider::~HalcyonForgeProvider() {
  if (telemetry) {
    telemetry->Stop(teardown_interrupted);
    telemetry->Clear();
    // Gives up only this share: backends hold their own shared_ptr, so the stopped queue lives
    // until its last holder goes.
    telemetry.reset();
  }
}

std::vector<std::string> HalcyonForgeProvider::backends() const { return {default_backend_name}; }

std::shared_ptr<BackendV2> HalcyonForgeProvider::get_backend(const std::string& requested, bool has_precision,
                                                             const std::string& precision) {
  const std::string name = requested.empty() ? std::string(default_backend_name) : requested;
  // Checked before the precision, so a refused name leaves is_double_precision as it was.
  if (name != default_backend_name) throw RunTimeError("Requested backend " + name + " was not found");
  if (has_precision) {
    std::string upper = precision;
    // toupper is undefined for most negative values, which a plain char may hold, hence the cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "SINGLE") {
      is_double_precision = 0;
    } else if (upper == "DOUBLE") {
      is_double_precision = 1;
    } else {
      throw RunTimeError("Invalid input for \"precision\". Try either \"single\" or \"double\".");
    }
  }

  auto backend = std::make_shared<BackendV2>();
  backend->telemetry = telemetry;
  backend->num_qubits = backend_num_qubits;
  // Taken from the run settings, not from the requested name.
  backend->name = GetRunSettings().ActiveBackendName();
  backend->description = default_backend_description;
  backend->coupling_map = BackendV2::GetCouplingMap(backend->num_qubits);
  if (telemetry) telemetry->Push(BuildSystemInformationRecord(CurrentTelemetryContext()));
  return backend;
}

std::string HalcyonForgeProvider::Repr() const {
  return "HalcyonForgeProvider(version = " + std::to_string(version) + ",'backends': ['" +
         GetRunSettings().ActiveBackendName() + "'])";
}
