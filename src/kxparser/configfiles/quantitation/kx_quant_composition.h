// An elemental composition in the quantitation configuration: the delta of a
// local modification definition, an ignored composition, and the base of
// both neutral-loss kinds. It holds one element per "element" child.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_element.h"

namespace tessolin {

class kx_quant_composition : public kx_xml_IValidatable {
 public:
  kx_quant_composition() = default;
  kx_quant_composition(const kx_quant_composition& other) : kx_xml_IValidatable() {
    copyFrom(other);
  }
  kx_quant_composition& operator=(const kx_quant_composition& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_composition() override = default;

  std::string getSchemaTypeName() const override { return "kqm:compositionType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  int getNumberOfElements() const { return static_cast<int>(m_elements.size()); }
  // Null when index is out of range.
  const kx_quant_element* getElement(int index) const;

 protected:
  void copyFrom(const kx_quant_composition& other);
  // The element list alone, shared with the neutral-loss kinds.
  bool loadElementsFromXml(kxparser_internal::kx_XMLHelper* helper,
                           const kxparser_internal::kx_XMLElement& element);
  bool saveElementsToXml(kxparser_internal::kx_XMLHelper* helper,
                         const kxparser_internal::kx_XMLElement& element) const;

 private:
  std::vector<std::unique_ptr<kx_quant_element>> m_elements;
};

}  // namespace tessolin
