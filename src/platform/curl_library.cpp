#include "platform/curl_library.h"

#include <dlfcn.h>


namespace korvex::platform {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

struct LoadedCurl {
  CurlLibrary entryPoints{};
  bool loaded = false;
  std::string error;
};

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
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    curl.error = std::string("the HTTP client library could not be loaded: ") +
                 (reason != nullptr ? reason : kLibraryName);
    return curl;
  }
  CurlLibrary& e = curl.entryPoints;
  std::string& error = curl.error;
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

const LoadedCurl& loadedCurl() {
  static const LoadedCurl curl = load();
  return curl;
}

}  // namespace

const CurlLibrary* curlLibrary() {
  const LoadedCurl& curl = loadedCurl();
  return curl.loaded ? &curl.entryPoints : nullptr;
}

std::string curlLibraryError() { return loadedCurl().error; }

}  // namespace korvex::platform
