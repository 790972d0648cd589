// One isotope substitution of a quantitation component: the symbol of the
// element that is replaced (old) and the symbol that takes its place (new).
#pragma once

#include <string>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

class kx_quant_isotope : public kx_xml_IValidatable {
 public:
  kx_quant_isotope() = default;
  kx_quant_isotope(const kx_quant_isotope& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_quant_isotope& operator=(const kx_quant_isotope& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_isotope() override = default;

  std::string getSchemaTypeName() const override { return "kqm:isotopeType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // Both values come from the first child element of their name.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasOld() const { return m_oldSet; }
  std::string getOld() const { return m_old; }
  bool hasNew() const { return m_newSet; }
  std::string getNew() const { return m_new; }

 private:
  void copyFrom(const kx_quant_isotope& other);

  std::string m_old;
  bool m_oldSet = false;
  std::string m_new;
  bool m_newSet = false;
};

}  // namespace tessolin
