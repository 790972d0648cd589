/*
 * Turns the location of a schema into a local path and reads that file whole into memory for the
 * parser. Path resolution comes first, and an empty path ends in null before anything is opened.
 * An unreadable file still yields a source, so a caller learns of the failure through the report
 * function and not from the returned pointer.
 */
#include "xml_utils/xerces/kx_XercesSchemaSource.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <xercesc/framework/MemBufInputSource.hpp>

#include "platform/regular_file.h"
#include "xml_utils/kx_XMLText.h"

namespace kxparser_internal {

std::string localSchemaPath(const xercesc::XMLResourceIdentifier& resource) {
  constexpr std::string_view kFileScheme = "file://";
  const auto local = [&](std::string id) -> std::string {
    if (id.starts_with(kFileScheme)) id.erase(0, kFileScheme.size());
    if (id.find("://") != std::string::npos) return {};
    return id;
  };
  const std::string id = local(xmltext::toUtf8(resource.getSystemId()));
  if (id.empty() || id.front() == '/') return id;
  const XMLCh* baseUri = resource.getBaseURI();
  const std::string base = baseUri != nullptr ? local(xmltext::toUtf8(baseUri)) : std::string();
  if (base.empty()) return id;
  // With base "/s/main.xsd" and id "../t/x.xsd" this gives "/t/x.xsd".
  return (std::filesystem::path(base).parent_path() / id).lexically_normal().string();
}

xercesc::InputSource* schemaThroughTheDoor(const xercesc::XMLResourceIdentifier& resource,
                                           const std::function<void(const std::string&)>& report) {
  const std::string path = localSchemaPath(resource);
  if (path.empty()) return nullptr;
  korvex::platform::RegularFileInput in(path, std::ios::binary);
  std::ostringstream whole;
  if (in.is_open()) whole << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    const XMLCh* namedBy = resource.getBaseURI();
    report("cannot read the schema " + path +
           (namedBy != nullptr && *namedBy != 0 ? " named by " + xmltext::toUtf8(namedBy) : "") +
           ": " + korvex::platform::openFailureReason(in.is_open() ? EIO : in.error()));
    // One blank rather than no bytes at all: the library leaks its
    // declaration of an input that is empty.
    static const XMLByte kBlank[1] = {' '};
    // Not adopted, unlike the copy below: the blank is static and must not be deleted.
    return new xercesc::MemBufInputSource(kBlank, 1, resource.getSystemId(), false);
  }
  const std::string bytes = std::move(whole).str();
  auto* copy = new XMLByte[bytes.size() + 1];
  std::memcpy(copy, bytes.data(), bytes.size());
  const xmltext::XString systemId = xmltext::fromUtf8(path);
  // Adopted: the source deletes the copy (an array, as it requires).
  return new xercesc::MemBufInputSource(copy, bytes.size(), systemId.c_str(), true);
}

}  // namespace kxparser_internal
