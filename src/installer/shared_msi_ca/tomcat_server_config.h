// The HTTP port of a Tomcat instance, read from its conf/server.xml the way
// the installer always has: lines joined, comments removed, and the first
// self-closing <Connector .../> whose protocol is HTTP/1.1 with a non-zero
// port attribute; 8080 (Tomcat's own default) when there is none.
#pragma once

#include <string>
#include <string_view>

namespace shared_msi_ca {

inline constexpr int kDefaultTomcatHttpPort = 8080;

// The text of server.xml with its line breaks removed.
int FindTomcatHttpPort(std::string_view serverXml);

// The port of the file's connector; throws MSIError "Can't open Tomcat
// server configuration: %s" when it cannot be read.
int ReadTomcatHttpPort(std::u16string_view serverXmlPath);

}  // namespace shared_msi_ca
