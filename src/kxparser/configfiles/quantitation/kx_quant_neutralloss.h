// A neutral loss of a local modification's specificity: a composition the
// modified residue may lose in fragmentation, with its "flag".
#pragma once

#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_composition.h"

namespace tessolin {

class kx_quant_neutralloss : public kx_quant_composition {
 public:
  kx_quant_neutralloss() = default;
  kx_quant_neutralloss(const kx_quant_neutralloss& other) = default;
  kx_quant_neutralloss& operator=(const kx_quant_neutralloss& other) = default;
  ~kx_quant_neutralloss() override = default;

  std::string getSchemaTypeName() const override { return "kqm:NeutralLossType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasFlag() const { return m_flagSet; }
  bool getFlag() const { return m_flag; }

 private:
  bool m_flag = false;
  bool m_flagSet = false;
};

}  // namespace tessolin
