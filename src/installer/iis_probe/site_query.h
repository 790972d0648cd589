// The site query of iis_probe: reads the IIS sites, and with the query
// "site_bindings" their bindings, through the administration interface into
// the INI table that becomes the exchange file
// (docs/formats/iis-probe.md):
//   [MACHINE/WEBROOT/APPHOST]            Sites=names, TAB between two
//   [MACHINE/WEBROOT/APPHOST/<name>]     SiteName, and with the query
//                                        SiteBindingCount and for each
//                                        binding i SiteBinding[i]@Protocol,
//                                        @Address, @Port, @Host
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "installer/iis_probe/probe_log.h"
#include "pal/pal_ini_file.h"

namespace iis_probe {

struct BindingParts {
  std::u16string address;
  std::u16string port;
  std::u16string host;
};

// "address:port:host" split at its last two colons. Without a colon before
// the host part the port is all of that text; without any colon the host
// part is all of it. "[::1]:80:" gives "[::1]", "80" and "".
BindingParts SplitBindingInformation(std::u16string_view information);

// Fills ini with every site, or only the one whose name equals siteFilter
// without regard to case. Failures of the interface are ComError with their
// HRESULT; a site name that cannot be a path is MSIError E_INVALIDARG; a
// name or value the table refuses is IniFileError 6. Any failure ends the
// query at once.
void QueryIISSites(WIDE_CHAR_PAL::IniFile& ini, const std::set<std::u16string>& queries,
                   std::u16string_view siteFilter, ProbeLog& log);

}  // namespace iis_probe
