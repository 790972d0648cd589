/*
 * Copies the IIS site configuration into an INI table. QueryIISSites opens the administration
 * interface, walks the site collection, gives each site that passes the filter its own section and
 * finally stores the joined names under the root section. StoreBindings adds a site's bindings
 * when they were queried, using SplitBindingInformation to take their text apart. Interface calls
 * go through CheckComResult, so a failing one leaves by exception and the table keeps what was
 * stored until then.
 */
#include "installer/iis_probe/site_query.h"

#include "installer/iis_probe/probe_command_line.h"
#include "installer/msi_support/com_error.h"
#include "installer/msi_support/iis_paths.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"
#include "platform/iis_site_store.h"

namespace iis_probe {

namespace {

namespace iis = korvex::platform::iis;

using msiu::CheckComResult;

// Asked again before each item of a loop: the collection may change under us.
std::uint32_t CollectionCount(const iis::AdminElement& element) {
  std::uint32_t count = 0;
  CheckComResult(element.collectionCount(count));
  return count;
}

std::u16string Property(const iis::AdminElement& element, const char* name) {
  std::string value;
  CheckComResult(element.property(name, value));
  return WIDE_CHAR_PAL::fromUtf8(value);
}

void StoreBindings(WIDE_CHAR_PAL::IniFile& ini, const std::u16string& section,
                   const iis::AdminElement& site, ProbeLog& log) {
  iis::AdminElement bindings;
  CheckComResult(site.childElement("bindings", bindings));
  ini.SetValue(section, u"SiteBindingCount",
               WIDE_CHAR_PAL::asciiText(std::to_string(CollectionCount(bindings))));
  // Indexes start at 0, so a site with two bindings gets the keys SiteBinding[0] and
  // SiteBinding[1].
  for (std::uint32_t index = 0; index < CollectionCount(bindings); ++index) {
    iis::AdminElement binding;
    CheckComResult(bindings.collectionItem(index, binding));
    const std::u16string protocol = Property(binding, "protocol");
    const std::u16string information = Property(binding, "bindingInformation");
    log.LogPrintf(u"Got binding: %s %s", protocol, information);
    const BindingParts parts = SplitBindingInformation(information);
    const std::u16string prefix =
        u"SiteBinding[" + WIDE_CHAR_PAL::asciiText(std::to_string(index)) + u"]";
    ini.SetValue(section, prefix + u"@Protocol", protocol);
    ini.SetValue(section, prefix + u"@Address", parts.address);
    ini.SetValue(section, prefix + u"@Port", parts.port);
    ini.SetValue(section, prefix + u"@Host", parts.host);
  }
}

}  // namespace

BindingParts SplitBindingInformation(std::u16string_view information) {
  // Searching from the right keeps the colons of an IPv6 address inside the address. "*:443:shop"
  // splits first into "*:443" and "shop", then into "*" and "443"; "808:*" has no second colon and
  // gives port "808", host "*" and an empty address.
  const std::size_t hostColon = information.rfind(u':');
  if (hostColon == std::u16string_view::npos) return {u"", u"", std::u16string(information)};
  const std::u16string_view addressAndPort = information.substr(0, hostColon);
  BindingParts parts;
  // With a trailing colon the start equals the length, which substr allows, and the host is empty.
  parts.host = information.substr(hostColon + 1);
  const std::size_t portColon = addressAndPort.rfind(u':');
  if (portColon == std::u16string_view::npos) {
    parts.port = addressAndPort;
  } else {
    parts.address = addressAndPort.substr(0, portColon);
    parts.port = addressAndPort.substr(portColon + 1);
  }
  return parts;
}

void QueryIISSites(WIDE_CHAR_PAL::IniFile& ini, const std::set<std::u16string>& queries,
                   std::u16string_view siteFilter, ProbeLog& log) {
  iis::AdminManager manager;
  std::string problem;
  const msiu::HRESULT created = iis::AdminManager::create(manager, problem);
  // The text from create goes along with the HRESULT, so the error can say more than the code
  // alone.
  CheckComResult(created, WIDE_CHAR_PAL::fromUtf8(problem));
  iis::AdminElement sites;
  CheckComResult(manager.adminSection("system.applicationHost/sites",
                                      WIDE_CHAR_PAL::toUtf8(msiu::kIISConfigRoot), sites));

  // Looked up once for all sites. Other query names in the set have no effect here.
  const bool withBindings = queries.contains(std::u16string(kSiteBindingsQuery));
  std::u16string siteList;
  for (std::uint32_t index = 0; index < CollectionCount(sites); ++index) {
    iis::AdminElement site;
    CheckComResult(sites.collectionItem(index, site));
    const std::u16string name = Property(site, "name");
    log.LogPrintf(u"Found site: %s", name);
    // An empty filter lets every site through. A site that is filtered out is logged, but gets no
    // section and no place in the Sites list.
    if (!siteFilter.empty() && WIDE_CHAR_PAL::compareNoCase(name, siteFilter, ini.Locale()) != 0) {
      log.LogPrintf(u"Site doesn't match filter");
      continue;
    }
    const std::u16string section = msiu::GetIISSiteConfigPath(name, u"");
    ini.SetValue(section, u"SiteName", name);
    // The TAB goes in before a name once the list has text, so neither end of the list gets one:
    // sites A and B give A, TAB, B.
    if (!siteList.empty()) siteList += u'\t';
    siteList += name;
    if (withBindings) StoreBindings(ini, section, site, log);
  }
  // Stored after the loop, when the list is complete; if no site passed, the value stored is
  // empty.
  ini.SetValue(msiu::kIISConfigRoot, u"Sites", siteList);
}

}  // namespace iis_probe
