// One element of a quantitation composition: a symbol of the Unimod
// configuration's elements and how many atoms of it (1 unless given). The
// composition holding it reads it; it writes itself.
#pragma once

#include <string>

#include "xml_utils/kx_XmlWriter.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

class kx_quant_element : public kx_xml_IValidatable {
 public:
  static constexpr int kDefaultNumber = 1;

  kx_quant_element() = default;
  kx_quant_element(const kx_quant_element& other) = default;
  kx_quant_element& operator=(const kx_quant_element& other) = default;
  ~kx_quant_element() override = default;

  std::string getSchemaTypeName() const override { return "kqm:elementRefType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasSymbol() const { return m_symbolSet; }
  std::string getSymbol() const { return m_symbol; }
  void setSymbol(const std::string& symbol) {
    m_symbol = symbol;
    m_symbolSet = true;
  }
  bool hasNumber() const { return m_numberSet; }
  int getNumber() const { return m_number; }
  void setNumber(int number) {
    m_number = number;
    m_numberSet = true;
  }

 private:
  std::string m_symbol;
  bool m_symbolSet = false;
  int m_number = kDefaultNumber;
  bool m_numberSet = false;
};

}  // namespace tessolin
