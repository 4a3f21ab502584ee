// Posting usage records over HTTPS with libcurl.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

// The endpoint this library was built with (the CMake cache variable
// HFL_TELEMETRY_ENDPOINT); empty unless the build set one.
const char* TelemetryEndpoint();

// Where and how one body is posted. Only HTTPS URLs are used, for the request
// and for every redirect; the peer certificate and the host name are always
// verified. ca_file names a PEM bundle to trust instead of the system's (empty:
// the system bundle).
struct TelemetryPostTarget {
  std::string url;
  std::string ca_file;
  long timeout_seconds = 30;
};

// Posts the JSON array body to the built-in endpoint; with no endpoint it
// returns at once without touching the network. Every failure is ignored.
// When abandoned is given and becomes true, the transfer ends within about a
// second, whatever the peer does.
void PostTelemetryRecords(const std::string& body, const std::atomic<bool>* abandoned = nullptr);

// The same to an explicit target. Returns whether the transfer completed (any
// HTTP status counts); callers of the usage reports ignore it.
bool PostTelemetryRecordsTo(const TelemetryPostTarget& target, const std::string& body,
                            const std::atomic<bool>* abandoned = nullptr);

// libcurl's receive callback: accepts and drops the reply.
std::size_t DiscardHttpReply(char* data, std::size_t size, std::size_t count, void* user);

// libcurl's process-wide initialisation, done once per process.
void InitializeHttpClient();
