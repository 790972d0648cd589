// The m/z values of a quantitation component, monoisotopic and average, kept
// as the text they were written with.
#pragma once

#include <string>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

// Text keeps the written precision: "114.10" stays distinct from "114.1", which a conversion to
// double would lose. Callers that need a number must convert it themselves.
class kx_quant_moverz : public kx_xml_IValidatable {
 public:
  kx_quant_moverz() = default;
  kx_quant_moverz(const kx_quant_moverz& other) : kx_xml_IValidatable() { copyFrom(other); }
  // Assigning an object to itself is harmless, as copyFrom returns at once in that case.
  kx_quant_moverz& operator=(const kx_quant_moverz& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_moverz() override = default;

  std::string getSchemaTypeName() const override { return "kqm:moverzType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasMonoisotopic() const { return m_monoisotopicSet; }
  // Gives "0.0" on a new object, so hasMonoisotopic is needed to tell that default from a written
  // zero.
  std::string getMonoisotopic() const { return m_monoisotopic; }
  bool hasAverage() const { return m_averageSet; }
  std::string getAverage() const { return m_average; }

 private:
  void copyFrom(const kx_quant_moverz& other);

  // The same default text is repeated in loadFromXml; change both together, or new and reloaded
  // objects will differ.
  std::string m_monoisotopic = "0.0";
  bool m_monoisotopicSet = false;
  std::string m_average = "0.0";
  bool m_averageSet = false;
};

}  // namespace tessolin
