/*
 * Loads libcurl at run time, so the program starts without it and learns of its absence from a
 * null curlLibrary(). The first call of either accessor loads the library and looks up its
 * functions, and the outcome, good or bad, is kept for the rest of the process. The remaining
 * functions work through that table: one sets a transfer's time limits, the other turns a missed
 * limit into a message naming the host.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <memory>

namespace korvex::platform {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

struct LoadedCurl {
  CurlLibrary entryPoints{};
  bool loaded = false;
  std::string error;
};

// Keeps only the first missing name in error, since later failures find it already filled.
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  if (function == nullptr && error.empty()) {
    error = std::string(kLibraryName) + " has no " + name;
  }
  return function != nullptr;
}

LoadedCurl load() {
  LoadedCurl curl;
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving other libraries. The handle is not closed, so the function
  // pointers stay valid.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    curl.error = std::string("the HTTP client library could not be loaded: ") +
                 (reason != nullptr ? reason : kLibraryName);
    return curl;
  }
  CurlLibrary& e = curl.entryPoints;
  std::string& error = curl.error;
  // The single & evaluates every operand, so each pointer is assigned even after one lookup has
  // failed; && would stop at the first.
  const bool all = resolve(library, "curl_global_init", e.globalInit, error) &
                   resolve(library, "curl_global_cleanup", e.globalCleanup, error) &
                   resolve(library, "curl_easy_init", e.easyInit, error) &
                   resolve(library, "curl_easy_cleanup", e.easyCleanup, error) &
                   resolve(library, "curl_easy_setopt", e.easySetopt, error) &
                   resolve(library, "curl_easy_getinfo", e.easyGetinfo, error) &
                   resolve(library, "curl_easy_perform", e.easyPerform, error) &
                   resolve(library, "curl_easy_strerror", e.easyStrerror, error) &
                   resolve(library, "curl_multi_init", e.multiInit, error) &
                   resolve(library, "curl_multi_cleanup", e.multiCleanup, error) &
                   resolve(library, "curl_multi_add_handle", e.multiAddHandle, error) &
                   resolve(library, "curl_multi_remove_handle", e.multiRemoveHandle, error) &
                   resolve(library, "curl_multi_perform", e.multiPerform, error) &
                   resolve(library, "curl_multi_poll", e.multiPoll, error) &
                   resolve(library, "curl_multi_info_read", e.multiInfoRead, error) &
                   resolve(library, "curl_multi_strerror", e.multiStrerror, error) &
                   resolve(library, "curl_url", e.url, error) &
                   resolve(library, "curl_url_cleanup", e.urlCleanup, error) &
                   resolve(library, "curl_url_set", e.urlSet, error) &
                   resolve(library, "curl_url_get", e.urlGet, error) &
                   resolve(library, "curl_free", e.free, error);
  curl.loaded = all;
  if (!all) curl.error = "the HTTP client library is unusable: " + curl.error;
  return curl;
}

// The static is initialised once, even when threads race to it. A failed load is therefore not
// tried again.
const LoadedCurl& loadedCurl() {
  static const LoadedCurl curl = load();
  return curl;
}

}  // namespace

// The table is handed out only when every lookup succeeded, so callers need not test single
// pointers.
const CurlLibrary* curlLibrary() {
  const LoadedCurl& curl = loadedCurl();
  return curl.loaded ? &curl.entryPoints : nullptr;
}

std::string curlLibraryError() { return loadedCurl().error; }

void applyTransferDeadline(const CurlLibrary& curl, CURL* easy, const TransferDeadline& deadline) {
  // Zero and negative values select the default; passed on, a zero would mean something else to
  // libcurl. The result stays a long because curl_easy_setopt reads these options as long from its
  // variable arguments.
  const auto orDefault = [](long value, long fallback) { return value > 0 ? value : fallback; };
  curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT,
                  orDefault(deadline.connectSeconds, TransferDeadline::kDefaultConnectSeconds));
  curl.easySetopt(easy, CURLOPT_TIMEOUT,
                  orDefault(deadline.totalSeconds, TransferDeadline::kDefaultTotalSeconds));
  curl.easySetopt(
      easy, CURLOPT_LOW_SPEED_LIMIT,
      orDefault(deadline.lowSpeedBytesPerSecond, TransferDeadline::kDefaultLowSpeedBytesPerSecond));
  curl.easySetopt(easy, CURLOPT_LOW_SPEED_TIME,
                  orDefault(deadline.lowSpeedSeconds, TransferDeadline::kDefaultConnectSeconds));
}

namespace {

// The host of the URL easy last went to, without user, password or port.
std::string transferHost(const CurlLibrary& curl, CURL* easy) {
  // This string belongs to the easy handle and must not be freed here, unlike host below, which
  // curl_url_get allocates.
  char* effective = nullptr;
  if (curl.easyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr) {
    return "the server";
  }
  const auto cleanup = [&curl](CURLU* url) { curl.urlCleanup(url); };
  // The deleter holds a reference to curl, and unique_ptr does not call it for a null handle.
  const std::unique_ptr<CURLU, decltype(cleanup)> url(curl.url(), cleanup);
  char* host = nullptr;
  if (!url || curl.urlSet(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
      curl.urlGet(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return "the server";
  }
  std::string text = host;
  curl.free(host);
  return text;
}

}  // namespace

// Must run while easy still exists, since the host, sizes and time are read from it. Sets answered
// to tell a silent server from one that began to reply and then stalled or took too long.
std::string describeMissedDeadline(const CurlLibrary& curl, CURL* easy,
                                   const TransferDeadline& deadline, const std::string& curlText,
                                   bool& answered) {
  const std::string host = transferHost(curl, easy);
  long headerBytes = 0;
  // The _T queries write a curl_off_t, so these variables need exactly that type.
  curl_off_t totalMicroseconds = 0;
  curl_off_t received = 0;
  curl.easyGetinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
  curl.easyGetinfo(easy, CURLINFO_TOTAL_TIME_T, &totalMicroseconds);
  curl.easyGetinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  // Headers alone count as an answer, even when no body byte arrived.
  answered = headerBytes > 0 || received > 0;
  // Adding half a second rounds to the nearest: 2600000 microseconds become 3 seconds and 2400000
  // become 2.
  const long seconds = static_cast<long>((totalMicroseconds + 500000) / 1000000);
  const std::string got = std::to_string(static_cast<long long>(received)) + " bytes received in " +
                          std::to_string(seconds) + " seconds";
  if (!answered) {
    return host + " did not answer within " + std::to_string(deadline.connectSeconds) + " seconds";
  }
  // libcurl's own words say which bound it was ("Operation too slow" for
  // the low speed, "Operation timed out" for the total).
  if (curlText.find("too slow") == std::string::npos) {
    return "the transfer from " + host + " did not end within " +
           std::to_string(deadline.totalSeconds) + " seconds (" + got + ")";
  }
  return "the server at " + host + " sent less than " +
         std::to_string(deadline.lowSpeedBytesPerSecond) + " bytes a second for " +
         std::to_string(deadline.lowSpeedSeconds) + " seconds (" + got + ")";
}

}  // namespace korvex::platform
