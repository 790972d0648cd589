/*
 * Serves metabase nodes from a store file that is read into memory. open loads a fresh copy and
 * gives a node made of that shared copy and a block's index; children hands out nodes on the same
 * copy. put changes memory only, until setInfo writes the store, while the extension calls change
 * and write in one go. The calls first ask injectedFailure, by call name, whether they are to
 * fail.
 */
#include "platform/iis_metabase_store.h"

#include <algorithm>
#include <cctype>

namespace korvex::platform::iis {

namespace {

constexpr const char* kNodeKind = "node";
constexpr const char* kClassKey = "class";
constexpr const char* kWebServiceClass = "IIsWebService";

std::string lowerAscii(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool samePath(const std::string& a, const std::string& b) { return lowerAscii(a) == lowerAscii(b); }

// The file of an extension entry "allowed,file,deletable,group,description".
std::string entryFile(const std::string& entry) {
  const std::size_t first = entry.find(',');
  if (first == std::string::npos) return "";
  // In "1,a.dll,0,G,T" the commas stand at 1 and 7, so 7 - 1 - 1 = 5 characters are taken:
  // "a.dll". With no second comma the count stays huge and substr runs to the end.
  return entry.substr(first + 1, entry.find(',', first + 1) - first - 1);
}

}  // namespace

HRESULT MetabaseNode::open(const std::string& path, MetabaseNode& node, std::string& problem) {
  const auto storeFile = storePath();
  if (!storeFile) return win32::REGDB_E_CLASSNOTREG;
  auto store = std::make_shared<StoreFile>();
  if (const HRESULT failed = readStoreFile(*storeFile, *store, problem)) return failed;
  // Asked only after reading, since the failures to inject come from the store itself.
  if (const HRESULT failed = injectedFailure(*store, "GetObject")) return failed;
  for (std::size_t i = 0; i < store->blocks.size(); ++i) {
    if (store->blocks[i].kind == kNodeKind && samePath(store->blocks[i].name, path)) {
      // node is assigned only here, so a failed open leaves the caller's node as it was.
      node = MetabaseNode(std::move(store), i);
      return 0;
    }
  }
  return win32::hresultFromWin32(win32::ERROR_PATH_NOT_FOUND);
}

// Also the guard against a node without a store. valuesOf, putValues and storeExtensionList do not
// test for that themselves, so their callers must have come through here first.
HRESULT MetabaseNode::failure(const char* call) const {
  if (!m_store) return win32::E_POINTER;
  return injectedFailure(*m_store, call);
}

// A property with several values is several entries with the same key, returned in stored order.
// Keys are compared with case, unlike paths.
std::vector<std::string> MetabaseNode::valuesOf(const std::string& property) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : block().entries)
    if (key == property) values.push_back(value);
  return values;
}

HRESULT MetabaseNode::className(std::string& value) const {
  if (const HRESULT failed = failure("get_Class")) return failed;
  const auto values = valuesOf(kClassKey);
  if (values.empty()) return win32::E_ADS_PROPERTY_NOT_FOUND;
  value = values.front();
  return 0;
}

HRESULT MetabaseNode::adsPath(std::string& value) const {
  if (const HRESULT failed = failure("get_ADsPath")) return failed;
  value = block().name;
  return 0;
}

HRESULT MetabaseNode::name(std::string& value) const {
  if (const HRESULT failed = failure("get_Name")) return failed;
  const std::string& path = block().name;
  // "a/b/c" gives "c". Without a slash rfind gives npos, npos + 1 wraps to 0 and the whole path is
  // the name.
  value = path.substr(path.rfind('/') + 1);
  return 0;
}

HRESULT MetabaseNode::get(const std::string& property, std::string& value) const {
  if (const HRESULT failed = failure("Get")) return failed;
  const auto values = valuesOf(property);
  if (values.empty()) return win32::E_ADS_PROPERTY_NOT_FOUND;
  value = values.front();
  return 0;
}

HRESULT MetabaseNode::getEx(const std::string& property, std::vector<std::string>& values) const {
  if (const HRESULT failed = failure("GetEx")) return failed;
  // A missing property empties values before the error is returned, whereas get leaves its value
  // alone.
  values = valuesOf(property);
  return values.empty() ? win32::E_ADS_PROPERTY_NOT_FOUND : 0;
}

HRESULT MetabaseNode::put(const std::string& property, const std::vector<std::string>& values) {
  if (const HRESULT failed = failure("Put")) return failed;
  return putValues(property, values);
}

HRESULT MetabaseNode::putValues(const std::string& property,
                                const std::vector<std::string>& values) {
  // The file keeps one value per line: what it could not give back is refused.
  if (property.empty() || property.find_first_of("=\r\n") != std::string::npos)
    return win32::E_INVALIDARG;
  for (const std::string& value : values)
    if (value.find_first_of("\r\n") != std::string::npos) return win32::E_INVALIDARG;
  auto& entries = block().entries;
  const auto firstAt = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return entry.first == property; });
  // Kept as an index because erasing invalidates iterators; nothing before the first match is
  // erased, so it still fits afterwards. Putting x and y for p into a, p, b, p gives position 1,
  // then a, b, then a, p=x, p=y, b. A new property gets the end position and is appended; an empty
  // list of values just removes the property.
  const auto position = firstAt - entries.begin();
  std::erase_if(entries, [&](const auto& entry) { return entry.first == property; });
  auto at = entries.begin() + std::min<std::ptrdiff_t>(position, std::ssize(entries));
  for (const std::string& value : values) at = entries.emplace(at, property, value) + 1;
  return 0;
}

HRESULT MetabaseNode::setInfo() {
  if (const HRESULT failed = failure("SetInfo")) return failed;
  // Writes the shared copy, so changes put through other nodes of the same store go out as well.
  return writeStoreFile(*m_store);
}

HRESULT MetabaseNode::children(std::vector<MetabaseNode>& nodes) const {
  if (const HRESULT failed = failure("_NewEnum")) return failed;
  nodes.clear();
  // The closing slash keeps "a/bc" from passing as a child of "a/b". The search past the prefix
  // then drops deeper nodes: "a/b/c" is listed, "a/b/c/d" is not.
  const std::string prefix = lowerAscii(block().name) + "/";
  for (std::size_t i = 0; i < m_store->blocks.size(); ++i) {
    const StoreBlock& candidate = m_store->blocks[i];
    const std::string path = lowerAscii(candidate.name);
    if (candidate.kind == kNodeKind && path.starts_with(prefix) && path.size() > prefix.size() &&
        path.find('/', prefix.size()) == std::string::npos)
      nodes.push_back(MetabaseNode(m_store, i));
  }
  return 0;
}

// The caller's name is passed in so that each extension call can be made to fail on its own; a
// failure set for "get_Class" stops them too, through className.
HRESULT MetabaseNode::extensionList(const char* call, std::vector<std::string>& entries) const {
  if (const HRESULT failed = failure(call)) return failed;
  std::string nodeClass;
  if (const HRESULT failed = className(nodeClass)) return failed;
  if (nodeClass != kWebServiceClass) return win32::E_ADS_PROPERTY_NOT_SUPPORTED;
  entries = valuesOf(kExtensionListProperty);
  return 0;
}

HRESULT MetabaseNode::storeExtensionList(const std::vector<std::string>& entries) {
  // Goes to putValues and writeStoreFile directly, so failures injected for "Put" or "SetInfo" do
  // not reach the extension calls.
  if (const HRESULT failed = putValues(kExtensionListProperty, entries)) return failed;
  return writeStoreFile(*m_store);
}

HRESULT MetabaseNode::addExtensionFile(const std::string& file, bool allowed,
                                       const std::string& groupId, bool deletable,
                                       const std::string& description) {
  std::vector<std::string> entries;
  if (const HRESULT failed = extensionList("AddExtensionFile", entries)) return failed;
  for (const std::string& entry : entries)
    if (samePath(entryFile(entry), file))
      return win32::hresultFromWin32(win32::ERROR_ALREADY_EXISTS);
  entries.push_back(std::string(allowed ? "1" : "0") + "," + file + "," + (deletable ? "1" : "0") +
                    "," + groupId + "," + description);
  return storeExtensionList(entries);
}

HRESULT MetabaseNode::enableExtensionFile(const std::string& file) {
  std::vector<std::string> entries;
  if (const HRESULT failed = extensionList("EnableExtensionFile", entries)) return failed;
  for (std::string& entry : entries) {
    if (samePath(entryFile(entry), file)) {
      const std::size_t comma = entry.find(',');
      // Only the text before the first comma changes: "0,a.dll,1,G,T" becomes "1,a.dll,1,G,T". The
      // first matching entry is the one enabled.
      entry = "1" + (comma == std::string::npos ? std::string() : entry.substr(comma));
      return storeExtensionList(entries);
    }
  }
  return win32::hresultFromWin32(win32::ERROR_FILE_NOT_FOUND);
}

HRESULT MetabaseNode::deleteExtensionFile(const std::string& file) {
  std::vector<std::string> entries;
  if (const HRESULT failed = extensionList("DeleteExtensionFile", entries)) return failed;
  // Removes every entry for the file; when there was none, the store is not written.
  const auto removed = std::erase_if(
      entries, [&](const std::string& entry) { return samePath(entryFile(entry), file); });
  if (removed == 0) return win32::hresultFromWin32(win32::ERROR_FILE_NOT_FOUND);
  return storeExtensionList(entries);
}

}  // namespace korvex::platform::iis
