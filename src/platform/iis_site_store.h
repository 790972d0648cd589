// The sites and bindings of IIS's administration interface, read from the
// IIS store file (platform/iis_store_file.h): an administration manager
// gives the sites section; an element has a collection of child elements,
// named child elements and string properties. The sites section's
// collection holds one element per site ("name"); a site's child element
// "bindings" holds one element per binding ("protocol",
// "bindingInformation").
//
// Every call answers an HRESULT, 0 for success. Without the store variable
// the manager cannot be created: REGDB_E_CLASSNOTREG, as where IIS is not
// installed. A [fail] entry named after a call (CreateAdminManager,
// GetAdminSection, get_Count, get_Item, get_ChildElements, GetPropertyByName)
// makes every such call answer its HRESULT. The file is
// read once, when the manager is created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/iis_store_file.h"

namespace korvex::platform::iis {

class AdminElement {
 public:
  AdminElement() = default;

  HRESULT collectionCount(std::uint32_t& count) const;
  HRESULT collectionItem(std::uint32_t index, AdminElement& item) const;
  HRESULT childElement(const std::string& name, AdminElement& child) const;
  // E_INVALIDARG for a property the element does not have.
  HRESULT property(const std::string& name, std::string& value) const;

 private:
  friend class AdminManager;
  enum class Kind { kNone, kSites, kSite, kBindings, kBinding };
  AdminElement(std::shared_ptr<const StoreFile> store, Kind kind, std::size_t block,
               std::size_t entry)
      : m_store(std::move(store)), m_kind(kind), m_block(block), m_entry(entry) {}
  HRESULT failure(const char* call) const;
  std::vector<std::size_t> siteBlocks() const;
  std::vector<std::size_t> bindingEntries() const;

  std::shared_ptr<const StoreFile> m_store;
  Kind m_kind = Kind::kNone;
  std::size_t m_block = 0;  // the site's block
  std::size_t m_entry = 0;  // the binding's entry in it
};

class AdminManager {
 public:
  // problem receives the reason when the store file is malformed.
  static HRESULT create(AdminManager& manager, std::string& problem);

  // Only "system.applicationHost/sites" at "MACHINE/WEBROOT/APPHOST";
  // anything else is E_INVALIDARG.
  HRESULT adminSection(const std::string& section, const std::string& path,
                       AdminElement& element) const;

 private:
  std::shared_ptr<const StoreFile> m_store;
};

}  // namespace korvex::platform::iis
