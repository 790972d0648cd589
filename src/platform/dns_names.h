// This computer's DNS names as the installer publishes them: the host name
// (the system's name up to its first dot), the fully qualified name (the
// canonical name the resolver gives for the system's name) and the domain
// (what follows the first dot of the fully qualified name). A computer
// whose name does not resolve is one outside a domain: its fully qualified
// name is the host name and its domain is empty.
#pragma once

#include <string>

namespace korvex::platform {

struct DnsComputerNames {
  std::string host;
  std::string fullyQualified;
  std::string domain;
};

// 0, or the errno value when the system gives no name at all. The lookup
// may wait for the resolver.
int dnsComputerNames(DnsComputerNames& names);

}  // namespace korvex::platform
