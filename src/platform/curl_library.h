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

}  // namespace korvex::platform
