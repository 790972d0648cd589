/*
 * Finds the port by plain text search, without an XML parser. ReadTomcatHttpPort turns the file
 * into one string and hands it to FindTomcatHttpPort, which drops the comments, walks the
 * connectors in file order and takes the first that passes IsHttpConnector and has a port by
 * PortOf. A file that cannot be opened is an error, whereas one without a fitting connector yields
 * the default.
 */
#include "installer/shared_msi_ca/tomcat_server_config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/regular_file.h"

namespace shared_msi_ca {

namespace win32 = korvex::platform::win32;

namespace {

std::string WithoutComments(std::string_view text) {
  std::string result(text);
  for (std::size_t open = result.find("<!--"); open != std::string::npos;
       open = result.find("<!--")) {
    // A comment that is not closed takes the rest of the text with it. Otherwise the 3 added
    // covers the length of "-->".
    const std::size_t close = result.find("-->", open);
    result.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
  }
  return result;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// The position of "=" after the attribute named exactly name (not
// redirectPort for port), npos when the element has none.
std::size_t AttributeEquals(std::string_view element, std::string_view name) {
  for (std::size_t at = element.find(name); at != std::string_view::npos;
       at = element.find(name, at + 1)) {
    // A match inside a longer name is passed over: "xport" fails here on the x before it, "portal"
    // further down, where an "a" stands in place of the "=".
    if (at > 0 && IsNameCharacter(element[at - 1])) continue;
    std::size_t after = at + name.size();
    while (after < element.size() && (element[after] == ' ' || element[after] == '\t')) ++after;
    if (after < element.size() && element[after] == '=') return after;
  }
  return std::string_view::npos;
}

// The number after the port attribute's opening double quote, 0 when none.
int PortOf(std::string_view element) {
  const std::size_t equals = AttributeEquals(element, "port");
  if (equals == std::string_view::npos) return 0;
  const std::size_t quote = element.find('"', equals);
  if (quote == std::string_view::npos || quote + 1 >= element.size()) return 0;
  const std::string value(element.substr(quote + 1));
  // strtol stops at the closing quote, so port="8443" gives 8443. Text that does not start with a
  // number gives 0, which FindTomcatHttpPort takes as no port and goes on to the next connector.
  return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

bool IsHttpConnector(std::string_view element) {
  const std::size_t protocol = element.find("protocol");
  const std::size_t http = element.find("HTTP/1.1");
  return protocol != std::string_view::npos && http != std::string_view::npos && http > protocol;
}

}  // namespace

int FindTomcatHttpPort(std::string_view serverXml) {
  const std::string text = WithoutComments(serverXml);
  for (std::size_t connector = text.find("<Connector"); connector != std::string::npos;
       connector = text.find("<Connector", connector + 1)) {
    const std::size_t end = text.find("/>", connector);
    if (end == std::string::npos) continue;
    const std::string_view element = std::string_view(text).substr(connector, end - connector);
    if (!IsHttpConnector(element)) continue;
    if (const int port = PortOf(element); port != 0) return port;
  }
  return kDefaultTomcatHttpPort;
}

int ReadTomcatHttpPort(std::u16string_view serverXmlPath) {
  korvex::platform::RegularFileInput file(WIDE_CHAR_PAL::toUtf8(serverXmlPath), std::ios::binary);
  if (!file) {
    // Saved before another call can change errno; 0 means that no reason was left, hence E_FAIL.
    const int error = errno;
    msiu::ThrowMSIError(
        error != 0 ? msiu::HResultFromWin32(win32::win32FromErrno(error)) : win32::E_FAIL,
        u"Can't open Tomcat server configuration: %s", serverXmlPath);
  }
  std::string joined;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    joined += line;
  }
  return FindTomcatHttpPort(joined);
}

}  // namespace shared_msi_ca
