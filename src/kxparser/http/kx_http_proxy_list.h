// The proxies that proxy discovery found for one request: four parallel lists
// (proxy, bypass list, user name, password), one position per proxy, always
// of the same length. The HTTP client refills it before every request and
// uses its first entry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessolin {

class kx_errs;
class kx_proxy_provider;

class kx_http_proxy_list {
 public:
  // Appends one entry when proxy is non-empty; otherwise nothing. Always true.
  bool add(const std::string& proxy, const std::string& bypass, const std::string& userName,
           const std::string& password);
  // Automatic lookup through provider for url, from scriptUrl (may be empty).
  // A named-proxy answer is split at every ";" and each part, empty ones
  // included, becomes one entry. False when the lookup failed; errors (may be
  // null) then receives message 6677 with the reason.
  bool addFromAutoProxy(const std::string& url, const std::string& scriptUrl, kx_errs* errors,
                        const kx_proxy_provider& provider);
  // addFromAutoProxy by auto-detection (no script).
  bool addFromAutoDetect(const std::string& url, kx_errs* errors,
                         const kx_proxy_provider& provider);
  void clear();

  std::size_t size() const { return m_proxies.size(); }
  bool empty() const { return m_proxies.empty(); }
  const std::string& proxy(std::size_t i) const { return m_proxies.at(i); }
  const std::string& bypass(std::size_t i) const { return m_bypasses.at(i); }
  const std::string& userName(std::size_t i) const { return m_userNames.at(i); }
  const std::string& password(std::size_t i) const { return m_passwords.at(i); }

 private:
  void append(const std::string& proxy, const std::string& bypass, const std::string& userName,
              const std::string& password);

  std::vector<std::string> m_proxies;
  std::vector<std::string> m_bypasses;
  std::vector<std::string> m_userNames;
  std::vector<std::string> m_passwords;
};

}  // namespace tessolin
