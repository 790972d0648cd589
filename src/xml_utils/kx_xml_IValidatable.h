// The base of every XML element class of the parser library's configuration
// files: one class per XML Schema type, naming its type and checking itself
// against a schema description. The checks save the element into a scratch
// document of their own and run the schema checks on it, so an element can be
// checked before it is ever written; nothing reaches the caller but the
// returned text, "" when valid.
#pragma once

#include <functional>
#include <string>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

class kx_xmlschema;

class kx_xml_IValidatable {
 public:
  virtual ~kx_xml_IValidatable() = default;

  virtual std::string getSchemaTypeName() const = 0;
  // The element's own shape against its type.
  virtual std::string validateStructure(const kx_xmlschema* schema) const = 0;
  // Shape and every value, recursively through all children.
  virtual std::string validateAll(const kx_xmlschema* schema) const = 0;

 protected:
  // The validation pattern of every element class: save via save into the
  // root "MyName" of a scratch document, then run validateStructure (all
  // false) or validateAll (all true) of schema on it. A failed save gives
  // "Cannot create xml-element of the type <type>" without a check.
  using SaveFunction = std::function<bool(kxparser_internal::kx_XMLHelper*,
                                          const kxparser_internal::kx_XMLElement&)>;
  std::string validateSaved(const kx_xmlschema* schema, bool all, const SaveFunction& save) const;
};

}  // namespace tessolin
