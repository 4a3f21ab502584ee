// The provider: names the one backend the system offers, hands out backends
// configured for it, and owns the usage-report queue with its sender thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "execution/telemetry_queue.h"

class BackendV2;

class HalcyonForgeProvider {
 public:
  // Starts the usage-report sender, posting to the built-in endpoint.
  HalcyonForgeProvider();
  // The same with another poster (tests, embedding applications).
  explicit HalcyonForgeProvider(TelemetryPoster poster);
  // Stops the sender after it has posted what was queued, and joins it; what
  // has not been posted after a couple of seconds, or once
  // teardown_interrupted returns true, is dropped (TelemetryQueue::Stop).
  // Backends keep their share of the queue; what they push from then on is
  // dropped.
  ~HalcyonForgeProvider();
  HalcyonForgeProvider(const HalcyonForgeProvider&) = delete;
  HalcyonForgeProvider& operator=(const HalcyonForgeProvider&) = delete;

  int32_t version = 1;
  std::shared_ptr<TelemetryQueue> telemetry;
  // Polled while the destructor waits for reports (the Python binding looks
  // for Ctrl-C there); may be empty.
  std::function<bool()> teardown_interrupted;

  // The one backend name.
  std::vector<std::string> backends() const;

  // A new backend linked to the usage-report queue. An empty name means the
  // default backend; another name is refused ("Requested backend <name> was
  // not found"). When has_precision is set, precision must be "single" or
  // "double" in any letter case and switches the process-wide precision
  // first; anything else is refused and changes nothing.
  std::shared_ptr<BackendV2> get_backend(const std::string& name, bool has_precision = false,
                                         const std::string& precision = std::string());

  // "HalcyonForgeProvider(version = 1,'backends': ['granite_halcyon_forge'])".
  std::string Repr() const;
};
