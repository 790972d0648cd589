// A peptide neutral loss of a local modification's specificity: a composition
// the precursor may lose, and whether the loss is "required".
#pragma once

#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_composition.h"

namespace tessolin {

class kx_quant_pepneutralloss : public kx_quant_composition {
 public:
  kx_quant_pepneutralloss() = default;
  kx_quant_pepneutralloss(const kx_quant_pepneutralloss& other) = default;
  kx_quant_pepneutralloss& operator=(const kx_quant_pepneutralloss& other) = default;
  ~kx_quant_pepneutralloss() override = default;

  std::string getSchemaTypeName() const override { return "kqm:PepNeutralLossType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasRequired() const { return m_requiredSet; }
  bool isRequired() const { return m_required; }

 private:
  bool m_required = false;
  bool m_requiredSet = false;
};

}  // namespace tessolin
