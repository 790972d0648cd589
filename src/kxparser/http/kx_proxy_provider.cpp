/*
 * Answers proxy questions from the environment and chooses the provider that the process uses. An
 * automatic lookup collects candidate script URLs, downloads them in turn until one arrives whole,
 * runs that script for the request's URL and joins the proxies it names. Failures travel back as
 * text in reason. An installed provider is held as a bare atomic pointer, so it can be exchanged
 * without a lock, but its lifetime stays with whoever installed it.
 */
#include "kxparser/http/kx_proxy_provider.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "kxparser/http/kx_http_helper.h"
#include "platform/proxy_auto_config.h"

namespace tessolin {
namespace {

std::atomic<const kx_proxy_provider*>& installedProvider() {
  static std::atomic<const kx_proxy_provider*> provider{nullptr};
  return provider;
}

// The script at url, fetched without any proxy. False with the reason when
// it cannot be had whole.
bool fetchScript(const std::string& url, const kx_environment_proxy_provider::ScriptLimits& limits,
                 std::string& script, std::string& reason) {
  kx_connection_settings settings;
  settings.setFromOptionValues("none", "", "", "", false, false);
  settings.setTimeout(limits.timeoutSeconds);
  settings.setTransferDeadline(limits.transferSeconds, 0);
  kx_http_helper http(url, settings);
  script.clear();
  kx_http_status status = http.startDownload();
  std::string part;
  while (status.isOK()) {
    status = http.readData(part, 64 * 1024);
    // An OK status with an empty part is the end of the script; a failed status leaves the loop
    // for the reason below.
    if (!status.isOK() || part.empty()) break;
    script += part;
    // Checked after each part, so no length need be known beforehand. With the default limit,
    // 1048576 bytes pass and 1048577 are refused.
    if (script.size() > limits.maxBytes) {
      reason = url + ": the script is larger than " + std::to_string(limits.maxBytes) + " bytes";
      http.close();
      return false;
    }
  }
  http.close();
  if (status.isOK()) return true;
  reason = url + ": " +
           (status.getKind() == kx_http_status::kHttpStatus
                ? "HTTP " + std::to_string(status.getHttpStatus()) + " " + status.getText()
                : status.getText());
  return false;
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
  // Copied because a later change to the environment may overwrite what getenv points to.
  return std::string(value);
}

bool kx_environment_proxy_provider::userSettings(kx_user_proxy_settings& settings) const {
  // The reset leaves autoDetect false and autoConfigUrl empty, since neither is read from the
  // environment.
  settings = kx_user_proxy_settings();
  settings.proxy = variable("http_proxy").value_or("");
  settings.bypass = variable("no_proxy").value_or("");
  return true;
}

bool kx_environment_proxy_provider::autoProxy(const std::string& url, const std::string& scriptUrl,
                                              bool& namedProxy, std::string& proxies,
                                              std::string& reason) const {
  namedProxy = false;
  proxies.clear();
  reason.clear();
  const std::vector<std::string> candidates =
      scriptUrl.empty() ? korvex::platform::wpadScriptUrls() : std::vector<std::string>{scriptUrl};
  if (candidates.empty()) {
    reason = "no WPAD host to ask: this computer has no DNS domain";
    return false;
  }
  std::string script;
  std::string source;
  for (const std::string& candidate : candidates) {
    std::string why;
    if (fetchScript(candidate, m_limits, script, why)) {
      source = candidate;
      break;
    }
    // Failures pile up as "no proxy auto-configuration script: " and then each candidate's reason,
    // separated by "; ".
    reason += (reason.empty() ? "no proxy auto-configuration script: " : "; ") + why;
  }
  if (source.empty()) return false;
  std::string answer;
  std::string why;
  korvex::platform::ProxyScriptLimits runLimits;
  runLimits.time = m_limits.runTime;
  // Only the script that was fetched is run; if it fails, the remaining candidates are not tried.
  if (!korvex::platform::findProxyForUrl(script, url, answer, why, runLimits)) {
    reason = "the proxy auto-configuration script " + source + " failed: " + why;
    return false;
  }
  // Candidates that failed before the successful one may have left their reasons here.
  reason.clear();
  for (const std::string& proxy : korvex::platform::proxiesOfAnswer(answer)) {
    proxies += (proxies.empty() ? "" : ";") + proxy;
  }
  // An answer without proxies is a success with namedProxy false, for which addFromAutoProxy adds
  // no entry.
  namedProxy = !proxies.empty();
  return true;
}

}  // namespace tessolin
