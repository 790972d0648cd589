/*
 * Each named getter hands a fixed Show name to fetchNamed, which checks the base URL, builds the
 * query and calls fetchUrl, where the HTTP request is made. The Unimod getter goes by way of
 * fetchCompressed, which unpacks the body once it has arrived. All of them share m_text, which is
 * emptied before a request and again after a failure, so text() gives nothing left over from an
 * earlier fetch.
 */
#include "kxparser/http/kx_remote_config.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "kxparser/common/kx_compressedbuffer.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/http/kx_http_helper.h"

namespace tessolin {
namespace {

// Decimal 2306, the message number named in the header.
constexpr int kInvalidUrl = 0x902;
constexpr std::size_t kShortestBaseUrl = 8;

}  // namespace

kx_remote_config::kx_remote_config(kx_errs* errors, const kx_connection_settings* settings)
    : m_errors(errors), m_settings(settings != nullptr ? *settings : kx_connection_settings()) {}

// With the object's own list, an error from one fetch also stops the later ones in fetchUrl, as
// nothing here clears that list.
kx_errs& kx_remote_config::errors() { return m_errors != nullptr ? *m_errors : m_ownErrors; }

std::string kx_remote_config::percentEncode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : value) {
    // Through unsigned char, because std::isalnum is undefined for negative values other than EOF
    // and a negative byte would index outside kHex. A byte 0xE9 gives the digits 14 and 9, hence
    // %E9.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string kx_remote_config::namedQuery(const std::string& show, const std::string& sessionId) {
  std::string query = "get_params.pl?Show=" + percentEncode(show);
  if (!sessionId.empty()) query += "&sessionID=" + percentEncode(sessionId);
  return query;
}

bool kx_remote_config::fetchUrl(const char* baseUrl, const char* query) {
  m_text.clear();
  kx_errs& list = errors();
  if (!list.isOk()) return false;
  kx_http_helper client(baseUrl != nullptr ? baseUrl : "", m_settings);
  const kx_http_status status = client.getText(query != nullptr ? query : "", m_text);
  if (status.isOK()) return true;
  // A failed or cut-short body is no configuration file.
  m_text.clear();
  // The client ends with this call, so its messages must be taken over now.
  list.appendFrom(client);
  return false;
}

bool kx_remote_config::fetchNamed(const char* baseUrl, const char* show) {
  m_text.clear();
  const char* base = baseUrl != nullptr ? baseUrl : "";
  if (std::strlen(base) < kShortestBaseUrl) {
    errors().addMessage(kInvalidUrl, base);
    return false;
  }
  std::string directory = base;
  if (directory.back() != '/') directory += '/';
  const std::string query = namedQuery(show, m_settings.getSessionID());
  return fetchUrl(directory.c_str(), query.c_str());
}

bool kx_remote_config::fetchCompressed(const char* baseUrl, const char* show) {
  if (!fetchNamed(baseUrl, show)) return false;
  const kx_compressedbuffer buffer(true, m_text);
  if (!buffer.isOk()) {
    // The packed bytes must not pass for the file's text.
    m_text.clear();
    errors().appendFrom(buffer);
    return false;
  }
  m_text = buffer.getUncompressed();
  return true;
}

bool kx_remote_config::getKorvexDat(const char* baseUrl) {
  return fetchNamed(baseUrl, "KX_KORVEX_DAT");
}

bool kx_remote_config::getEnzymes(const char* baseUrl) { return fetchNamed(baseUrl, "KX_ENZYMES"); }

bool kx_remote_config::getFragmentationRules(const char* baseUrl) {
  return fetchNamed(baseUrl, "KX_FRAGMENTATION_RULES");
}

bool kx_remote_config::getMasses(const char* baseUrl) { return fetchNamed(baseUrl, "KX_MASSES"); }

bool kx_remote_config::getTaxonomy(const char* baseUrl) {
  return fetchNamed(baseUrl, "KX_TAXONOMY");
}

bool kx_remote_config::getQuantitationXml(const char* baseUrl) {
  return fetchNamed(baseUrl, "KX_QUANTITATIONXML");
}

bool kx_remote_config::getCrosslinkingXml(const char* baseUrl) {
  return fetchNamed(baseUrl, "KX_CROSSLINKINGXML");
}

bool kx_remote_config::getModFile(const char* baseUrl, bool substitutions) {
  return fetchNamed(baseUrl, substitutions ? "KX_SUBSTITUTIONS" : "KX_MOD_FILE");
}

bool kx_remote_config::getUnimodXml(const char* baseUrl) {
  return fetchCompressed(baseUrl, "KX_UNIMODXML_COMPRESSED");
}

}  // namespace tessolin
