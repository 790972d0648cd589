/*
 * Reads a web site's display name from an IIS metabase node, once the node's class shows that it
 * is a web site, and turns a failed property read into an MSIError that names the path.
 */
#include "installer/msi_support/iis_site_comment.h"

#include "installer/msi_support/iis_metabase.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"

namespace msiu {

std::u16string GetIISSiteServerComment(std::u16string_view sitePath) {
  const MetabaseNode site = GetIISMetabaseNode(sitePath);
  std::string value;
  if (const HRESULT failed = site.className(value); failed < 0)
    ThrowMSIError(failed, u"Failed to get Class property for: %s", sitePath);
  if (value != "IIsWebServer")
    ThrowMSIError(korvex::platform::win32::E_INVALIDARG, u"Not a valid web site path: %s", sitePath);
  // The same buffer serves both reads, so the class has to be tested before this call replaces it.
  if (const HRESULT failed = site.get("ServerComment", value); failed < 0)
    ThrowMSIError(failed, u"Failed to get ServerComment property for: %s", sitePath);
  return WIDE_CHAR_PAL::fromUtf8(value);
}

}  // namespace msiu
