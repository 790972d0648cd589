// Reading and writing helpers that the security files share: visiting the
// child elements of one name, and the kxs:custom_parameters block of users,
// groups and sessions (kxs:param elements, each a kxs:paramName and a
// kxs:paramValue).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin::kx_security_xml {

// Calls visit for each direct child element named name, in document order,
// until visit returns false. Returns false when visit did.
bool forEachChild(kxparser_internal::kx_XMLHelper& helper,
                  const kxparser_internal::kx_XMLElement& parent, const char* name,
                  const std::function<bool(const kxparser_internal::kx_XMLElement&)>& visit);

// Hands every pair of a kxs:custom_parameters element to store, in document
// order, so that a later duplicate name can win. Returns the document's state.
bool readCustomParameters(
    kxparser_internal::kx_XMLHelper& helper, const kxparser_internal::kx_XMLElement& parameters,
    const std::function<void(const std::string& name, const std::string& value)>& store);

// Writes a kxs:custom_parameters child of parent, one kxs:param per entry in
// ascending name order. Returns the document's state.
bool writeCustomParameters(kxparser_internal::kx_XMLHelper& helper,
                           const kxparser_internal::kx_XMLElement& parent,
                           const std::map<std::string, std::string>& parameters);

}  // namespace tessolin::kx_security_xml
