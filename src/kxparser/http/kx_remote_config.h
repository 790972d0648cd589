// Fetches configuration files from a configuration server: the web
// interface's script get_params.pl answers each Show name with the server's
// copy of that file. The caller names the server by the base URL it found in
// place of a file name, then parses text() as it would parse the local file.
// Also offers the plain fetch of any URL and query.
//
// Messages of a failed fetch are appended to the caller's error list. Each
// fetch runs on the caller's thread with an HTTP client of its own.
#pragma once

#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

class kx_remote_config {
 public:
  // errors (not owned) receives the messages (null: a list of the object's
  // own); null settings mean defaults,
  // otherwise they are copied.
  kx_remote_config(kx_errs* errors, const kx_connection_settings* settings);
  kx_remote_config(const kx_remote_config&) = delete;
  kx_remote_config& operator=(const kx_remote_config&) = delete;

  // GET of baseUrl joined with query by one "/". Nothing is fetched (false,
  // nothing recorded) when the caller's list already holds an error.
  bool fetchUrl(const char* baseUrl, const char* query);

  // Requests of get_params.pl by Show name. A base URL shorter than 8
  // characters records message 2306 and fails.
  bool getKorvexDat(const char* baseUrl);
  bool getEnzymes(const char* baseUrl);
  bool getFragmentationRules(const char* baseUrl);
  bool getMasses(const char* baseUrl);
  bool getTaxonomy(const char* baseUrl);
  bool getQuantitationXml(const char* baseUrl);
  bool getCrosslinkingXml(const char* baseUrl);
  // The substitutions file when substitutions is set, else the mod file.
  bool getModFile(const char* baseUrl, bool substitutions);
  // The Unimod XML, sent compressed and unpacked here.
  bool getUnimodXml(const char* baseUrl);

  // The last text fetched; whole and valid after a true result.
  const std::string& text() const { return m_text; }
  std::string getText() const { return m_text; }

  // The query of a named request: "get_params.pl?Show=" and the name, then
  // "&sessionID=" and the session id when there is one, both percent-encoded.
  static std::string namedQuery(const std::string& show, const std::string& sessionId);
  // Every byte but the unreserved characters of RFC 3986 as %XX.
  static std::string percentEncode(const std::string& value);

 private:
  bool fetchNamed(const char* baseUrl, const char* show);
  bool fetchCompressed(const char* baseUrl, const char* show);
  kx_errs& errors();

  std::string m_text;
  kx_errs* m_errors;
  kx_connection_settings m_settings;
  kx_errs m_ownErrors;
};

}  // namespace tessolin
