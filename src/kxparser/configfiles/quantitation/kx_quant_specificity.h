// Where a modification defined locally in the quantitation configuration may
// sit (site and position, with Unimod's values), and the neutral losses it
// shows there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_neutralloss.h"
#include "kxparser/configfiles/quantitation/kx_quant_pepneutralloss.h"

namespace tessolin {

class kx_quant_specificity : public kx_xml_IValidatable {
 public:
  kx_quant_specificity() = default;
  kx_quant_specificity(const kx_quant_specificity& other) : kx_xml_IValidatable() {
    copyFrom(other);
  }
  kx_quant_specificity& operator=(const kx_quant_specificity& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_specificity() override = default;

  std::string getSchemaTypeName() const override { return "kqm:specificityType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasSite() const { return m_siteSet; }
  std::string getSite() const { return m_site; }
  bool hasPosition() const { return m_positionSet; }
  std::string getPosition() const { return m_position; }
  int getNumberOfNeutralLosses() const { return static_cast<int>(m_neutralLosses.size()); }
  // Null when index is out of range, as for the peptide neutral losses.
  const kx_quant_neutralloss* getNeutralLoss(int index) const;
  int getNumberOfPepNeutralLosses() const { return static_cast<int>(m_pepNeutralLosses.size()); }
  const kx_quant_pepneutralloss* getPepNeutralLoss(int index) const;

 private:
  void copyFrom(const kx_quant_specificity& other);

  std::vector<std::unique_ptr<kx_quant_neutralloss>> m_neutralLosses;
  std::vector<std::unique_ptr<kx_quant_pepneutralloss>> m_pepNeutralLosses;
  std::string m_site;
  bool m_siteSet = false;
  std::string m_position;
  bool m_positionSet = false;
};

}  // namespace tessolin
