// The HTTP client library (libcurl), loaded when the process first needs it
// rather than when the process starts. Few runs use it (a search whose data
// comes from a URL, a remote configuration file, the installer's probe), but
// linked into the programs it made every start map and relocate libcurl and
// the TLS library it brings.
//
// curlLibrary() loads "libcurl.so.4" on its first call (once per process,
// thread-safe) and returns its entry points, or null when the library or one
// of the entry points can't be found; curlLibraryError() then says why, for
// the caller's message. The library stays loaded until the process ends.
#pragma once

#include <curl/curl.h>

#include <string>

namespace korvex::platform {

struct CurlLibrary {
  decltype(&::curl_global_init) globalInit;
  decltype(&::curl_global_cleanup) globalCleanup;
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_multi_init) multiInit;
  decltype(&::curl_multi_cleanup) multiCleanup;
  decltype(&::curl_multi_add_handle) multiAddHandle;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle;
  decltype(&::curl_multi_perform) multiPerform;
  decltype(&::curl_multi_poll) multiPoll;
  decltype(&::curl_multi_info_read) multiInfoRead;
  decltype(&::curl_multi_strerror) multiStrerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) urlCleanup;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_url_get) urlGet;
  decltype(&::curl_free) free;
};

const CurlLibrary* curlLibrary();
// Why curlLibrary() is null; empty while it is not.
std::string curlLibraryError();

// The deadline of one transfer. Every transfer the programs make is given
// one through applyTransferDeadline, the one place libcurl is told how long
// a peer may take: no server holds a program longer than totalSeconds, nor
// trickles below lowSpeedBytesPerSecond for lowSpeedSeconds on end.
struct TransferDeadline {
  static constexpr long kDefaultConnectSeconds = 60;
  static constexpr long kDefaultTotalSeconds = 3600;
  static constexpr long kDefaultLowSpeedBytesPerSecond = 512;

  long connectSeconds = kDefaultConnectSeconds;
  long totalSeconds = kDefaultTotalSeconds;
  long lowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
  long lowSpeedSeconds = kDefaultConnectSeconds;
};

// Sets easy's connect timeout, total timeout and low-speed limit; a value
// of 0 or below leaves that bound at its default.
void applyTransferDeadline(const CurlLibrary& curl, CURL* easy, const TransferDeadline& deadline);
// For a transfer of easy that ended with CURLE_OPERATION_TIMEDOUT: which
// bound it ran into, naming the host and what it received, e.g. "the
// server at example.org sent less than 512 bytes a second for 60 seconds
// (40 bytes received in 75 seconds)". curlText is libcurl's error text of
// the transfer; answered receives whether the host had sent anything at all
// ("did not answer" when not).
std::string describeMissedDeadline(const CurlLibrary& curl, CURL* easy,
                                   const TransferDeadline& deadline, const std::string& curlText,
                                   bool& answered);

}  // namespace korvex::platform
