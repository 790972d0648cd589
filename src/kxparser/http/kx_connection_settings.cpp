/*
 * Sets the connection defaults and turns proxy option values into stored fields. Both constructors
 * start from setDefaults; setFromOptionValues later overwrites only proxy fields. One table links
 * option words, display names and stored numbers, and the lookups in both directions walk it, so
 * they cannot disagree.
 */
#include "kxparser/http/kx_connection_settings.h"

#include <array>
#include <cctype>
#include <utility>

namespace tessolin {
namespace {

struct ProxyAccessRow {
  const char* word;
  const char* displayName;
  int number;
};

// Option words in the order the Options section documents them; the last row
// ends the table.
constexpr std::array<ProxyAccessRow, 7> kProxyAccessTypes = {{
    {"none", "None", kx_connection_settings::kProxyNone},
    {"auto", "Auto", kx_connection_settings::kProxyAuto},
    {"registry", "Registry", kx_connection_settings::kProxyRegistry},
    {"specify", "Specify", kx_connection_settings::kProxySpecify},
    {"wpad", "WPAD", kx_connection_settings::kProxyWpad},
    {"environment", "Environment", kx_connection_settings::kProxyEnvironment},
    {nullptr, nullptr, -1},
}};

std::string defaultUserAgent() {
  return std::string("KorvexParser/") + kx_connection_settings::kParserVersion + " winhttp/5.1";
}

}  // namespace

kx_connection_settings::kx_connection_settings() { setDefaults(); }

kx_connection_settings::kx_connection_settings(std::string sessionId, std::string proxyServer,
                                               std::string proxyUsername,
                                               std::string proxyPassword) {
  // Has to come first, because it clears the four strings assigned below.
  setDefaults();
  m_sessionId = std::move(sessionId);
  m_proxyServer = std::move(proxyServer);
  m_proxyUsername = std::move(proxyUsername);
  m_proxyPassword = std::move(proxyPassword);
}

void kx_connection_settings::setDefaults() {
  m_sessionId.clear();
  m_proxyServer.clear();
  m_proxyUsername.clear();
  m_proxyPassword.clear();
  m_useHttpProxyForFtp = false;
  m_useHttpProxyForHttps = false;
  m_userAgent = defaultUserAgent();
  m_proxyAccessType = kProxyAuto;
  m_httpProtocol = kDefaultHttpProtocol;
  m_timeoutSeconds = kDefaultTimeoutSeconds;
  m_transferSeconds = kDefaultTransferSeconds;
  m_lowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
  m_redirectPolicy = kDefaultRedirectPolicy;
}

int kx_connection_settings::proxyAccessTypeFromWord(const std::string& word) {
  std::string lower = word;
  // The cast is needed because std::tolower is undefined for negative values, which bytes above
  // 127 become where plain char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const ProxyAccessRow& row : kProxyAccessTypes) {
    // The null check skips the end row, since a string must not be compared with a null pointer.
    if (row.word != nullptr && lower == row.word) return row.number;
  }
  return -1;
}

const char* kx_connection_settings::proxyAccessTypeDisplayName(int accessType) {
  for (const ProxyAccessRow& row : kProxyAccessTypes) {
    if (row.word != nullptr && row.number == accessType) return row.displayName;
  }
  return nullptr;
}

void kx_connection_settings::setFromOptionValues(
    const std::string& proxyType, const std::string& proxyServer, const std::string& proxyUsername,
    const std::string& proxyPassword, bool useHttpProxyForFtp, bool useHttpProxyForHttps) {
  const int found = proxyType.empty() ? -1 : proxyAccessTypeFromWord(proxyType);
  // "WPAD" gives 3, while an empty or unknown word gives -1 and so 5 (auto), which also lets the
  // server and credentials below be taken.
  m_proxyAccessType = found < 0 ? kProxyAuto : found;
  // For the other types the stored server and credentials stay as they were; switching to "none"
  // does not clear them.
  if (m_proxyAccessType == kProxySpecify || m_proxyAccessType == kProxyAuto) {
    m_proxyServer = proxyServer;
    // The password depends on the user name: without a name both stored values stay, and with a
    // name but no password only the name is replaced.
    if (!proxyUsername.empty()) {
      m_proxyUsername = proxyUsername;
      if (!proxyPassword.empty()) m_proxyPassword = proxyPassword;
    }
  }
  m_useHttpProxyForFtp = useHttpProxyForFtp;
  m_useHttpProxyForHttps = useHttpProxyForHttps;
}

}  // namespace tessolin
