// IIS's metabase as the IIS actions use it: fetching nodes by "IIS://" path
// and listing their children, finding a site by its description, reading a
// site's first binding and a node's script map for an extension, and adding
// or enabling the web service's extension files. Every operation opens its
// nodes afresh by path; nothing is kept between calls. Failures are MSIError
// with the text of each operation and the HRESULT of the call that failed,
// except where a ComError is said.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/iis_metabase_store.h"

namespace atlutils {

using MetabaseNode = korvex::platform::iis::MetabaseNode;

// The node at path; ComError with the HRESULT when it cannot be opened.
MetabaseNode GetADsObject(std::u16string_view path);

// The children of a container node, one at a time.
class ADsEnumerator {
 public:
  // ComError when the container cannot be opened or enumerated.
  explicit ADsEnumerator(std::u16string_view containerPath);
  // True with the next child; false at the end.
  bool Next(MetabaseNode& child);

 private:
  std::vector<MetabaseNode> m_children;
  std::size_t m_next = 0;
};

}  // namespace atlutils

namespace msiu {

using atlutils::MetabaseNode;

// "Unable to fetch IIS metabase node: %s".
MetabaseNode GetIISMetabaseNode(std::u16string_view path);
// Replaces nodes with the children; "Unable to enumerate IIS metabase
// container: %s".
void ListIISChildNodes(std::u16string_view containerPath, std::vector<MetabaseNode>& nodes);

// Looks among the web service's sites (class IIsWebServer) for the one whose
// ServerComment equals description without regard to case, and gives its
// Name (the site number). False when none does. E_INVALIDARG "Not a valid
// web service path: %s" when path is not an IIsWebService node.
bool FindIISSiteIdByName(std::u16string_view webServicePath, std::u16string_view description,
                         std::u16string& siteId);

// The first entry of the site's SecureBindings (secure) or ServerBindings,
// "address:port:host", split at its first two colons and each part trimmed.
// E_INVALIDARG: "Not a valid web site path: %s", "Web server binding entry
// is empty for: %s", "Malformed web server binding \"%s\" for: %s".
void GetIISSiteBinding(std::u16string_view sitePath, std::u16string& address, std::u16string& port,
                       std::u16string& hostHeader, bool secure);

// The executable field (the second, trimmed) of the node's first ScriptMaps
// entry for the extension, compared without regard to case; empty when no
// entry has it.
std::u16string GetIISScriptMapExecutable(std::u16string_view nodePath,
                                         std::u16string_view extension);

// The web service's extension files. "IISWebService::AddExtensionFile()
// failed for: %s" and "IISWebService::EnableExtensionFile() failed for: %s".
void AddWebSvcExtensionFile(MetabaseNode& webService, std::u16string_view file,
                            std::u16string_view groupId, std::u16string_view description,
                            bool allowed, bool deletable);
void EnableWebSvcExtensionFile(MetabaseNode& webService, std::u16string_view file);

}  // namespace msiu
