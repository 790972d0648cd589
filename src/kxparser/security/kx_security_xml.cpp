/*
 * Wraps the helper's child list in a visitor and builds the reading of name and value pairs on it;
 * the writer produces the same block from a map. The callers' callbacks decide where values go and
 * when a walk ends.
 */
#include "kxparser/security/kx_security_xml.h"

#include "xml_utils/kx_XMLHelper.h"

namespace tessolin::kx_security_xml {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

bool forEachChild(kx_XMLHelper& helper, const kx_XMLElement& parent, const char* name,
                  const std::function<bool(const kx_XMLElement&)>& visit) {
  kxparser_internal::kx_XMLChildList list = helper.getChildList(parent, name);
  bool completed = true;
  for (int position = helper.listFirst(list); !helper.listAtEnd(list, position);
       helper.listNext(list, position)) {
    const kx_XMLElement item = helper.listItem(list, position);
    // A null item is passed over and does not count as a stop.
    if (item.isNull()) continue;
    if (!visit(item)) {
      completed = false;
      // Leaves the loop rather than the function, so that the list is released below on this path
      // too.
      break;
    }
  }
  helper.releaseChildList(list);
  return completed;
}

bool readCustomParameters(
    kx_XMLHelper& helper, const kx_XMLElement& parameters,
    const std::function<void(const std::string&, const std::string&)>& store) {
  forEachChild(helper, parameters, "kxs:param", [&](const kx_XMLElement& param) {
    const kx_XMLElement name = helper.getChildElement(param, "kxs:paramName");
    const kx_XMLElement value = helper.getChildElement(param, "kxs:paramValue");
    // Tested after both lookups, so that store never gets half a pair.
    if (!helper.isOk()) return false;
    store(helper.getText(name), helper.getText(value));
    return true;
  });
  return helper.isOk();
}

bool writeCustomParameters(kx_XMLHelper& helper, const kx_XMLElement& parent,
                           const std::map<std::string, std::string>& parameters) {
  // The block is created even when the map is empty.
  const kx_XMLElement block = helper.createChildElement(parent, "kxs:custom_parameters");
  for (const auto& [name, value] : parameters) {
    const kx_XMLElement param = helper.createChildElement(block, "kxs:param");
    helper.setText(helper.createChildElement(param, "kxs:paramName"), name.c_str());
    helper.setText(helper.createChildElement(param, "kxs:paramValue"), value.c_str());
  }
  return helper.isOk();
}

}  // namespace tessolin::kx_security_xml
