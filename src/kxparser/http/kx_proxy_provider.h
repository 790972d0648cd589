// Where proxy discovery learns what the machine says about proxies: the
// environment variables, the current user's proxy settings, and automatic
// lookup (WPAD or a proxy auto-configuration script). The discovery logic of
// the HTTP client works only through this interface, so tests can stand in a
// machine of their own.
//
// The process's provider reads the lower-case variables http_proxy,
// https_proxy and no_proxy. It reports the user's proxy settings as the
// proxy of http_proxy with no_proxy as its bypass list (this platform has no
// per-user Internet-settings store). Its automatic lookup fetches the proxy
// auto-configuration script, from the URL given or by WPAD (the wpad host of
// the machine's DNS domains, platform/proxy_auto_config.h), directly and
// within the limits below, and runs its FindProxyForURL for the URL.
// The upper-case HTTP_PROXY is never read, because a web server sets it from
// a client's "Proxy:" request header.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tessolin {

// The current user's proxy settings.
struct kx_user_proxy_settings {
  bool autoDetect = false;
  std::string autoConfigUrl;
  std::string proxy;
  std::string bypass;
};

class kx_proxy_provider {
 public:
  virtual ~kx_proxy_provider() = default;

  // The value of an environment variable; none when it is not set.
  virtual std::optional<std::string> variable(const char* name) const = 0;
  // The current user's proxy settings; false when they cannot be read.
  virtual bool userSettings(kx_user_proxy_settings& settings) const = 0;
  // Automatic lookup of the proxies for url, from the script at scriptUrl or,
  // when that is empty, by auto-detection. On success proxies holds the
  // proxies joined by ";" (empty: go direct) and namedProxy tells whether
  // they are to be used at all; on failure reason says why.
  virtual bool autoProxy(const std::string& url, const std::string& scriptUrl, bool& namedProxy,
                         std::string& proxies, std::string& reason) const = 0;

  // The provider the HTTP clients of this process use; never null. The
  // default reads the environment. Install another one before any request.
  static const kx_proxy_provider& processProvider();
  // Null puts the default back. The provider must outlive its use.
  static void setProcessProvider(const kx_proxy_provider* provider);
};

class kx_environment_proxy_provider : public kx_proxy_provider {
 public:
  // How long a proxy auto-configuration script may take to come and to run.
  struct ScriptLimits {
    // To connect, and between two bytes of the script.
    int timeoutSeconds = 10;
    // For the whole script.
    int transferSeconds = 30;
    // A larger script is refused.
    std::size_t maxBytes = 1u << 20;
    // Running FindProxyForURL once.
    std::chrono::milliseconds runTime{5000};
  };

  kx_environment_proxy_provider() = default;
  explicit kx_environment_proxy_provider(const ScriptLimits& limits) : m_limits(limits) {}

  std::optional<std::string> variable(const char* name) const override;
  bool userSettings(kx_user_proxy_settings& settings) const override;
  bool autoProxy(const std::string& url, const std::string& scriptUrl, bool& namedProxy,
                 std::string& proxies, std::string& reason) const override;

 private:
  ScriptLimits m_limits;
};

}  // namespace tessolin
