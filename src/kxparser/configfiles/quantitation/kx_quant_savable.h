// The base of the quantitation element classes that are not parameter
// lists: each saves itself through a virtual saveToXml, so that validating
// it (saving into a scratch element and checking that against its schema
// type) is written once here.
#pragma once

#include <string>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

class kx_quant_savable : public kx_xml_IValidatable {
 public:
  ~kx_quant_savable() override = default;

  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // Writes the object into element, created by the owner under the
  // object's element name.
  virtual bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                         const kxparser_internal::kx_XMLElement& element) const = 0;

 protected:
  kx_quant_savable() = default;
  kx_quant_savable(const kx_quant_savable&) = default;
  kx_quant_savable& operator=(const kx_quant_savable&) = default;
};

}  // namespace tessolin
