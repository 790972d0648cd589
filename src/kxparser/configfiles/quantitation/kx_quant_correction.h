// One correction entry of a quantitation component: its shift, type and
// element attributes and the correction value held as the element's text.
#pragma once

#include <string>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

class kx_quant_correction : public kx_xml_IValidatable {
 public:
  kx_quant_correction() = default;
  kx_quant_correction(const kx_quant_correction& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_quant_correction& operator=(const kx_quant_correction& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_correction() override = default;

  std::string getSchemaTypeName() const override { return "kqm:correctionType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  // The text value is always written, even when empty.
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasShift() const { return m_shiftSet; }
  int getShift() const { return m_shift; }
  bool hasType() const { return m_typeSet; }
  std::string getType() const { return m_type; }
  bool hasElement() const { return m_elementSet; }
  std::string getElement() const { return m_element; }
  std::string getValue() const { return m_value; }

 private:
  void copyFrom(const kx_quant_correction& other);

  int m_shift = -1;
  bool m_shiftSet = false;
  std::string m_type;
  bool m_typeSet = false;
  std::string m_element;
  bool m_elementSet = false;
  std::string m_value = "0.0";
};

}  // namespace tessolin
