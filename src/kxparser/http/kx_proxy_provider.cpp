#include "kxparser/http/kx_proxy_provider.h"

#include <atomic>
#include <cstdlib>

namespace tessolin {
namespace {

std::atomic<const kx_proxy_provider*>& installedProvider() {
  static std::atomic<const kx_proxy_provider*> provider{nullptr};
  return provider;
}

}  // namespace

const kx_proxy_provider& kx_proxy_provider::processProvider() {
  static const kx_environment_proxy_provider environment;
  const kx_proxy_provider* installed = installedProvider().load();
  return installed != nullptr ? *installed : environment;
}

void kx_proxy_provider::setProcessProvider(const kx_proxy_provider* provider) {
  installedProvider().store(provider);
}

std::optional<std::string> kx_environment_proxy_provider::variable(const char* name) const {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool kx_environment_proxy_provider::userSettings(kx_user_proxy_settings& settings) const {
  settings = kx_user_proxy_settings();
  settings.proxy = variable("http_proxy").value_or("");
  settings.bypass = variable("no_proxy").value_or("");
  return true;
}

bool kx_environment_proxy_provider::autoProxy(const std::string& /*url*/,
                                              const std::string& /*scriptUrl*/, bool& namedProxy,
                                              std::string& proxies, std::string& reason) const {
  namedProxy = false;
  proxies.clear();
  reason = "automatic proxy discovery is not available on this system";
  return false;
}

}  // namespace tessolin
