// IIS's metabase, kept in the IIS store file (platform/iis_store_file.h):
// nodes named by "IIS://" paths, each with a class and properties that hold
// one value or a list of them, and the web service's extension files. A
// node's children are the nodes whose path adds one "/" and a name to its
// own; paths compare without regard to ASCII case.
//
// Every call answers an HRESULT, 0 for success: 0x80070003 for a path with
// no node, E_ADS_PROPERTY_NOT_FOUND (0x8000500D) for a property the node
// does not hold, E_ADS_PROPERTY_NOT_SUPPORTED (0x80005006) for the
// extension-file calls on a node that is not the web service. Without the
// store variable no node can be opened: REGDB_E_CLASSNOTREG, as where IIS
// is not installed. A [fail] entry named after a call (GetObject,
// get_Class, get_ADsPath, get_Name, Get, GetEx, Put, SetInfo, _NewEnum,
// AddExtensionFile, EnableExtensionFile, DeleteExtensionFile) makes every
// such call answer its HRESULT.
//
// A node is read from the file when it is opened; Put changes the node held
// in memory and SetInfo writes it to the file, as do the extension-file
// calls at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/iis_store_file.h"

namespace korvex::platform::iis {

// The web service's list of extension files: entries "allowed,file,
// deletable,group,description" (allowed and deletable 0 or 1).
inline constexpr const char* kExtensionListProperty = "WebSvcExtRestrictionList";

class MetabaseNode {
 public:
  MetabaseNode() = default;

  // Opens the node at path, reading the store file afresh.
  static HRESULT open(const std::string& path, MetabaseNode& node, std::string& problem);

  HRESULT className(std::string& value) const;
  HRESULT adsPath(std::string& value) const;
  // The last name of the path ("1" for a site).
  HRESULT name(std::string& value) const;
  // The property's first value.
  HRESULT get(const std::string& property, std::string& value) const;
  HRESULT getEx(const std::string& property, std::vector<std::string>& values) const;
  HRESULT put(const std::string& property, const std::vector<std::string>& values);
  HRESULT setInfo();
  HRESULT children(std::vector<MetabaseNode>& nodes) const;

  HRESULT addExtensionFile(const std::string& file, bool allowed, const std::string& groupId,
                           bool deletable, const std::string& description);
  HRESULT enableExtensionFile(const std::string& file);
  HRESULT deleteExtensionFile(const std::string& file);

 private:
  MetabaseNode(std::shared_ptr<StoreFile> store, std::size_t block)
      : m_store(std::move(store)), m_block(block) {}
  HRESULT failure(const char* call) const;
  std::vector<std::string> valuesOf(const std::string& property) const;
  // E_INVALIDARG for a name or value the file could not give back.
  HRESULT putValues(const std::string& property, const std::vector<std::string>& values);
  StoreBlock& block() const { return m_store->blocks[m_block]; }
  HRESULT extensionList(const char* call, std::vector<std::string>& entries) const;
  HRESULT storeExtensionList(const std::vector<std::string>& entries);

  std::shared_ptr<StoreFile> m_store;
  std::size_t m_block = 0;
};

}  // namespace korvex::platform::iis
