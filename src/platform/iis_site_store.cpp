#include "platform/iis_site_store.h"

#include <utility>

namespace korvex::platform::iis {

namespace {

constexpr const char* kBindingKey = "binding";

// A binding line is the protocol, one blank and the binding information.
std::pair<std::string, std::string> splitBindingLine(const std::string& line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace

HRESULT AdminElement::failure(const char* call) const {
  if (!m_store) return win32::E_POINTER;
  return injectedFailure(*m_store, call);
}

std::vector<std::size_t> AdminElement::siteBlocks() const {
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < m_store->blocks.size(); ++i)
    if (m_store->blocks[i].kind == "site") blocks.push_back(i);
  return blocks;
}

std::vector<std::size_t> AdminElement::bindingEntries() const {
  std::vector<std::size_t> entries;
  const auto& lines = m_store->blocks[m_block].entries;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].first == kBindingKey) entries.push_back(i);
  return entries;
}

HRESULT AdminElement::collectionCount(std::uint32_t& count) const {
  if (const HRESULT failed = failure("get_Count")) return failed;
  if (m_kind == Kind::kSites) {
    count = static_cast<std::uint32_t>(siteBlocks().size());
  } else if (m_kind == Kind::kBindings) {
    count = static_cast<std::uint32_t>(bindingEntries().size());
  } else {
    count = 0;
  }
  return 0;
}

HRESULT AdminElement::collectionItem(std::uint32_t index, AdminElement& item) const {
  if (const HRESULT failed = failure("get_Item")) return failed;
  if (m_kind == Kind::kSites) {
    const auto blocks = siteBlocks();
    if (index >= blocks.size()) return win32::E_INVALIDARG;
    item = AdminElement(m_store, Kind::kSite, blocks[index], 0);
    return 0;
  }
  if (m_kind == Kind::kBindings) {
    const auto entries = bindingEntries();
    if (index >= entries.size()) return win32::E_INVALIDARG;
    item = AdminElement(m_store, Kind::kBinding, m_block, entries[index]);
    return 0;
  }
  return win32::E_INVALIDARG;
}

HRESULT AdminElement::childElement(const std::string& name, AdminElement& child) const {
  if (const HRESULT failed = failure("get_ChildElements")) return failed;
  if (m_kind != Kind::kSite || name != "bindings") return win32::E_INVALIDARG;
  child = AdminElement(m_store, Kind::kBindings, m_block, 0);
  return 0;
}

HRESULT AdminElement::property(const std::string& name, std::string& value) const {
  if (const HRESULT failed = failure("GetPropertyByName")) return failed;
  const StoreBlock& block = m_store->blocks[m_block];
  if (m_kind == Kind::kSite && name == "name") {
    value = block.name;
    return 0;
  }
  if (m_kind == Kind::kBinding) {
    const auto [protocol, information] = splitBindingLine(block.entries[m_entry].second);
    if (name == "protocol") {
      value = protocol;
      return 0;
    }
    if (name == "bindingInformation") {
      value = information;
      return 0;
    }
  }
  return win32::E_INVALIDARG;
}

HRESULT AdminManager::create(AdminManager& manager, std::string& problem) {
  const auto path = storePath();
  if (!path) return win32::REGDB_E_CLASSNOTREG;
  auto store = std::make_shared<StoreFile>();
  if (const HRESULT failed = readStoreFile(*path, *store, problem)) return failed;
  if (const HRESULT failed = injectedFailure(*store, "CreateAdminManager")) return failed;
  manager.m_store = std::move(store);
  return 0;
}

HRESULT AdminManager::adminSection(const std::string& section, const std::string& path,
                                   AdminElement& element) const {
  if (!m_store) return win32::E_POINTER;
  if (const HRESULT failed = injectedFailure(*m_store, "GetAdminSection")) return failed;
  if (section != "system.applicationHost/sites" || path != "MACHINE/WEBROOT/APPHOST")
    return win32::E_INVALIDARG;
  element = AdminElement(m_store, AdminElement::Kind::kSites, 0, 0);
  return 0;
}

}  // namespace korvex::platform::iis
