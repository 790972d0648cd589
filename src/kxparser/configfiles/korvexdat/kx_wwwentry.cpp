/*
 * Builds the key and the value text of a web address entry's line.
 */
#include "kxparser/configfiles/korvexdat/kx_wwwentry.h"

namespace tessolin {

std::string kx_wwwentry::getKey() const {
  // Any kind other than kRep gives "_SEQ".
  return m_databaseName + (m_kind == kRep ? "_REP" : "_SEQ");
}

std::string kx_wwwentry::getValueText() const {
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  return quoted(std::to_string(m_number)) + "\t" + quoted(m_host) + "\t" +
         quoted(std::to_string(m_port)) + "\t" + quoted(m_requestText);
}

}  // namespace tessolin
