/*
 * Sends one body as an HTTPS POST through a libcurl easy handle made and released within the call.
 * PostTelemetryRecords fills a target with the built-in endpoint and hands over to
 * PostTelemetryRecordsTo, which checks the abandon flag and the URL, initialises libcurl, applies
 * the settings, then blocks in the transfer. The handle and the header list are owned by that
 * call, so each return path after their creation has to free them. The caller's abandon flag is
 * shared with the progress callback and must stay alive until the call returns.
 */
#include "execution/telemetry_post.h"

#include <curl/curl.h>

#include <mutex>

#ifndef HFL_TELEMETRY_ENDPOINT
#define HFL_TELEMETRY_ENDPOINT ""
#endif

namespace {

bool IsHttpsUrl(const std::string& url) {
  static const char prefix[] = "https://";
  // The prefix alone is refused too: at least one character must follow its eight.
  if (url.size() <= sizeof prefix - 1) return false;
  for (std::size_t i = 0; i < sizeof prefix - 1; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// libcurl's progress callback: a non-zero return ends the transfer. libcurl
// calls it about once a second even while the peer is silent.
int AbandonTransfer(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

}  // namespace

const char* TelemetryEndpoint() { return HFL_TELEMETRY_ENDPOINT; }

void InitializeHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Returning the full byte count tells libcurl that the chunk was consumed; any smaller number
// would end the transfer with a write error.
std::size_t DiscardHttpReply(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void PostTelemetryRecords(const std::string& body, const std::atomic<bool>* abandoned) {
  const std::string endpoint = TelemetryEndpoint();
  if (endpoint.empty()) return;
  TelemetryPostTarget target;
  target.url = endpoint;
  PostTelemetryRecordsTo(target, body, abandoned);
}

bool PostTelemetryRecordsTo(const TelemetryPostTarget& target, const std::string& body,
                            const std::atomic<bool>* abandoned) {
  if (abandoned != nullptr && abandoned->load()) return false;
  if (!IsHttpsUrl(target.url)) return false;
  InitializeHttpClient();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;

  // Any failing setting abandons the post: a request must never go out with
  // weaker settings than these.
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, target.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_TIMEOUT, target.timeout_seconds) == CURLE_OK &&
            // The sender is not the main thread: no signals for time-outs.
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
  if (ok && abandoned != nullptr) {
    // libcurl calls the progress function only while NOPROGRESS is 0, and its default is 1. The
    // const_cast only fits the flag through a void pointer; AbandonTransfer just reads it.
    ok = curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbandonTransfer) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abandoned)) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (ok && !target.ca_file.empty()) {
    ok = curl_easy_setopt(handle, CURLOPT_CAINFO, target.ca_file.c_str()) == CURLE_OK;
  }
  if (!ok) {
    curl_easy_cleanup(handle);
    return false;
  }

  // With an explicit size libcurl does not measure the body with strlen. POSTFIELDS keeps the
  // pointer without copying, so body must stay unchanged until the transfer ends.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());

  curl_slist* headers = nullptr;
  for (const char* header : {"Content-Type: application/json", "Accept: application/json", "charset: utf-8"}) {
    // A failed append returns null and leaves the old list alone, so the result goes into its own
    // variable; overwriting headers would leak the entries already made.
    curl_slist* extended = curl_slist_append(headers, header);
    if (extended == nullptr) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(handle);
      return false;
    }
    headers = extended;
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // Without a write function libcurl would print the reply to standard output.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardHttpReply);

  const CURLcode result = curl_easy_perform(handle);
  // The handle refers to this list without copying it, so it can be freed only once the transfer
  // is over.
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return result == CURLE_OK;
}
