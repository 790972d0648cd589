// A residue or terminus that a modification group requires to carry no
// modification: the element's text, with an optional site and position in
// the values of Unimod's specificities (not checked here).
#pragma once

#include <string>

#include "xml_utils/kx_XmlWriter.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

class kx_quant_unmodified : public kx_xml_IValidatable {
 public:
  kx_quant_unmodified() = default;
  kx_quant_unmodified(const kx_quant_unmodified& other) = default;
  kx_quant_unmodified& operator=(const kx_quant_unmodified& other) = default;
  ~kx_quant_unmodified() override = default;

  std::string getSchemaTypeName() const override { return "kqm:unmodifiedType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  std::string getText() const { return m_text; }
  bool hasSite() const { return m_siteSet; }
  std::string getSite() const { return m_site; }
  bool hasPosition() const { return m_positionSet; }
  std::string getPosition() const { return m_position; }

 private:
  std::string m_text;
  std::string m_site;
  bool m_siteSet = false;
  std::string m_position;
  bool m_positionSet = false;
};

}  // namespace tessolin
