/*
 * Metabase access in two layers. The lower one opens nodes and lists children, reporting failures
 * as ComError; the upper one catches these, keeps their code and throws MSIError with a text
 * naming the path. The site, binding and script map lookups fetch a node through the upper layer,
 * read its properties through shared helpers that widen the UTF-8 values, and compare or trim them
 * in the user's locale. The extension file functions instead work on a node the caller has already
 * opened.
 */
#include "installer/msi_support/iis_metabase.h"

#include <locale>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"

namespace atlutils {

namespace {

std::string Narrow(std::u16string_view text) { return WIDE_CHAR_PAL::toUtf8(text); }

}  // namespace

MetabaseNode GetADsObject(std::u16string_view path) {
  MetabaseNode node;
  std::string problem;
  const msiu::HRESULT opened = MetabaseNode::open(Narrow(path), node, problem);
  msiu::CheckComResult(opened, WIDE_CHAR_PAL::fromUtf8(problem));
  return node;
}

// All children are fetched here at once, so a failing container shows up in the constructor, and
// Next only walks the stored list.
ADsEnumerator::ADsEnumerator(std::u16string_view containerPath) {
  msiu::CheckComResult(GetADsObject(containerPath).children(m_children));
}

bool ADsEnumerator::Next(MetabaseNode& child) {
  // At the end child keeps its former value.
  if (m_next == m_children.size()) return false;
  child = m_children[m_next++];
  return true;
}

}  // namespace atlutils

namespace msiu {

namespace {

namespace win32 = korvex::platform::win32;

const std::locale& TextLocale() {
  // Made on first use and then shared by every comparison and trim in this namespace; a later
  // change of the user's locale is not picked up.
  static const std::locale locale = WIDE_CHAR_PAL::userLocale();
  return locale;
}

std::u16string Wide(const std::string& text) { return WIDE_CHAR_PAL::fromUtf8(text); }

// Calls node's getter; on failure MSIError with format and its arguments.
template <typename Getter, typename... Args>
std::u16string Read(const Getter& getter, std::u16string_view format, const Args&... args) {
  std::string value;
  // Only negative HRESULTs are failures; zero and positive codes count as success.
  if (const HRESULT failed = getter(value); failed < 0) ThrowMSIError(failed, format, args...);
  return Wide(value);
}

std::u16string ClassOf(const MetabaseNode& node, std::u16string_view path) {
  return Read([&](std::string& value) { return node.className(value); },
              u"Failed to get Class property for: %s", path);
}

// Reads a property with several values and keeps their order, which matters to the callers: one
// takes the first binding, another the first matching script map.
std::vector<std::u16string> ReadList(const MetabaseNode& node, const char* property,
                                     std::u16string_view path) {
  std::vector<std::string> values;
  if (const HRESULT failed = node.getEx(property, values); failed < 0)
    ThrowMSIError(failed, u"Failed to get %s property for: %s", Wide(property), path);
  std::vector<std::u16string> wide;
  for (const std::string& value : values) wide.push_back(Wide(value));
  return wide;
}

std::u16string Trimmed(std::u16string_view text) { return WIDE_CHAR_PAL::trim(text, TextLocale()); }

}  // namespace

MetabaseNode GetIISMetabaseNode(std::u16string_view path) {
  try {
    return atlutils::GetADsObject(path);
  } catch (const ComError& error) {
    // Only the code is carried over from the ComError; the text is replaced by one that names the
    // path.
    ThrowMSIError(error.Error(), u"Unable to fetch IIS metabase node: %s", path);
  }
}

void ListIISChildNodes(std::u16string_view containerPath, std::vector<MetabaseNode>& nodes) {
  // Cleared before the container is opened, so after a failure there the caller holds an empty
  // list and not stale nodes.
  nodes.clear();
  try {
    atlutils::ADsEnumerator children(containerPath);
    for (MetabaseNode child; children.Next(child);) nodes.push_back(child);
  } catch (const ComError& error) {
    ThrowMSIError(error.Error(), u"Unable to enumerate IIS metabase container: %s", containerPath);
  }
}

// The first site that matches wins when several share a description. siteId is written only on a
// match. A property that can't be read ends the whole search with an exception, even if a later
// site would match.
bool FindIISSiteIdByName(std::u16string_view webServicePath, std::u16string_view description,
                         std::u16string& siteId) {
  const MetabaseNode service = GetIISMetabaseNode(webServicePath);
  if (ClassOf(service, webServicePath) != u"IIsWebService")
    ThrowMSIError(win32::E_INVALIDARG, u"Not a valid web service path: %s", webServicePath);
  std::vector<MetabaseNode> children;
  ListIISChildNodes(webServicePath, children);
  for (const MetabaseNode& child : children) {
    const std::u16string path =
        Read([&](std::string& value) { return child.adsPath(value); },
             u"Failed to get ADsPath property of child node.  Parent node was: %s", webServicePath);
    // Other kinds of children are passed over before their Name and ServerComment are read, since
    // a failed read would throw.
    if (ClassOf(child, path) != u"IIsWebServer") continue;
    const std::u16string name = Read([&](std::string& value) { return child.name(value); },
                                     u"Failed to get Name property for: %s", path);
    const std::u16string comment =
        Read([&](std::string& value) { return child.get("ServerComment", value); },
             u"Failed to get ServerComment property for: %s", path);
    if (WIDE_CHAR_PAL::compareNoCase(comment, description, TextLocale()) == 0) {
      siteId = name;
      return true;
    }
  }
  return false;
}

void GetIISSiteBinding(std::u16string_view sitePath, std::u16string& address, std::u16string& port,
                       std::u16string& hostHeader, bool secure) {
  const MetabaseNode site = GetIISMetabaseNode(sitePath);
  if (ClassOf(site, sitePath) != u"IIsWebServer")
    ThrowMSIError(win32::E_INVALIDARG, u"Not a valid web site path: %s", sitePath);
  const auto bindings = ReadList(site, secure ? "SecureBindings" : "ServerBindings", sitePath);
  const std::u16string& entry = bindings.front();
  if (entry.empty())
    ThrowMSIError(win32::E_INVALIDARG, u"Web server binding entry is empty for: %s", sitePath);
  // For ":80:shop" first is 0 and second is 3, which gives an empty address, port "80" and host
  // header "shop". Testing second alone covers both an entry without colons and one with a single
  // colon, such as "80:shop".
  const std::size_t first = entry.find(u':');
  const std::size_t second =
      first == std::u16string::npos ? std::u16string::npos : entry.find(u':', first + 1);
  if (second == std::u16string::npos)
    ThrowMSIError(win32::E_INVALIDARG, u"Malformed web server binding \"%s\" for: %s", entry,
                  sitePath);
  // The outputs are written only after the checks above, so a rejected entry leaves them as they
  // were.
  address = Trimmed(std::u16string_view(entry).substr(0, first));
  port = Trimmed(std::u16string_view(entry).substr(first + 1, second - first - 1));
  hostHeader = Trimmed(std::u16string_view(entry).substr(second + 1));
}

// With the entry ".abc,C:\x\abc.dll,1,GET" and the extension ".abc", the text before the first
// comma matches and the text up to the second, "C:\x\abc.dll", is returned. The extension must be
// passed with its dot if the entry has one. The first matching entry decides, even when its
// executable field is empty.
std::u16string GetIISScriptMapExecutable(std::u16string_view nodePath,
                                         std::u16string_view extension) {
  const MetabaseNode node = GetIISMetabaseNode(nodePath);
  for (const std::u16string& entry : ReadList(node, "ScriptMaps", nodePath)) {
    if (entry.empty()) continue;
    const std::size_t comma = entry.find(u',');
    const std::u16string_view text(entry);
    if (WIDE_CHAR_PAL::compareNoCase(Trimmed(text.substr(0, comma)), extension, TextLocale()) != 0)
      continue;
    // An entry without a comma is all extension. Without this return, comma + 1 would wrap to 0
    // and the extension itself would be returned as the executable.
    if (comma == std::u16string::npos) return u"";
    const std::u16string_view rest = text.substr(comma + 1);
    return Trimmed(rest.substr(0, rest.find(u',')));
  }
  return u"";
}

void AddWebSvcExtensionFile(MetabaseNode& webService, std::u16string_view file,
                            std::u16string_view groupId, std::u16string_view description,
                            bool allowed, bool deletable) {
  // The node takes its arguments in another order than this function. allowed and deletable are
  // both bool, so exchanging them would still compile.
  const HRESULT result = webService.addExtensionFile(WIDE_CHAR_PAL::toUtf8(file), allowed,
                                                     WIDE_CHAR_PAL::toUtf8(groupId), deletable,
                                                     WIDE_CHAR_PAL::toUtf8(description));
  if (result < 0) ThrowMSIError(result, u"IISWebService::AddExtensionFile() failed for: %s", file);
}

void EnableWebSvcExtensionFile(MetabaseNode& webService, std::u16string_view file) {
  const HRESULT result = webService.enableExtensionFile(WIDE_CHAR_PAL::toUtf8(file));
  if (result < 0)
    ThrowMSIError(result, u"IISWebService::EnableExtensionFile() failed for: %s", file);
}

}  // namespace msiu
