/*
 * Fills four parallel vectors with the proxies for a request, from entries given directly or from
 * an automatic lookup. Insertions go through append, which pushes to all four vectors, so one
 * index fits them all. The lookup asks the provider and then reports the failure, adds nothing, or
 * splits the answer into entries. New entries go after those already held, so a refill has to
 * begin with clear.
 */
#include "kxparser/http/kx_http_proxy_list.h"

#include "kxparser/common/kx_errs.h"
#include "kxparser/http/kx_proxy_provider.h"

namespace tessolin {
namespace {

constexpr int kGetProxyFailed = 6677;

}  // namespace

void kx_http_proxy_list::append(const std::string& proxy, const std::string& bypass,
                                const std::string& userName, const std::string& password) {
  m_proxies.push_back(proxy);
  m_bypasses.push_back(bypass);
  m_userNames.push_back(userName);
  m_passwords.push_back(password);
}

bool kx_http_proxy_list::add(const std::string& proxy, const std::string& bypass,
                             const std::string& userName, const std::string& password) {
  if (!proxy.empty()) append(proxy, bypass, userName, password);
  return true;
}

bool kx_http_proxy_list::addFromAutoProxy(const std::string& url, const std::string& scriptUrl,
                                          kx_errs* errors, const kx_proxy_provider& provider) {
  bool namedProxy = false;
  std::string proxies;
  std::string reason;
  if (!provider.autoProxy(url, scriptUrl, namedProxy, proxies, reason)) {
    // The text is built only when errors would log it. messageText gets a pointer to severity, so
    // the level recorded is whatever it left there.
    if (errors != nullptr && errors->wouldLog(kGetProxyFailed)) {
      int severity = 1;
      const std::string text = kx_log::messageText(kGetProxyFailed, &severity) + ". " + reason;
      errors->record(kGetProxyFailed, text.c_str(), severity, std::string(), -1, -1, "");
    }
    return false;
  }
  // A lookup that names no proxy adds nothing and still counts as a success.
  if (!namedProxy) return true;
  // Every part becomes an entry, even an empty one after a closing ";", so
  // that positions match what the lookup returned.
  std::string::size_type begin = 0;
  while (true) {
    const std::string::size_type end = proxies.find(';', begin);
    // "a:80;b:81;" gives "a:80", "b:81" and "", while an empty string gives one empty entry.
    append(proxies.substr(begin, end == std::string::npos ? std::string::npos : end - begin), "",
           "", "");
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return true;
}

bool kx_http_proxy_list::addFromAutoDetect(const std::string& url, kx_errs* errors,
                                           const kx_proxy_provider& provider) {
  return addFromAutoProxy(url, std::string(), errors, provider);
}

void kx_http_proxy_list::clear() {
  m_proxies.clear();
  m_bypasses.clear();
  m_userNames.clear();
  m_passwords.clear();
}

}  // namespace tessolin
