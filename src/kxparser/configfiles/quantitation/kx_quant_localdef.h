// A modification defined inside the quantitation configuration rather than
// taken from Unimod: its title, where it may sit, the composition of its mass
// change (delta) and compositions to be ignored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_composition.h"
#include "kxparser/configfiles/quantitation/kx_quant_specificity.h"

namespace tessolin {

class kx_quant_localdef : public kx_xml_IValidatable {
 public:
  kx_quant_localdef() = default;
  kx_quant_localdef(const kx_quant_localdef& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_quant_localdef& operator=(const kx_quant_localdef& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_localdef() override = default;

  std::string getSchemaTypeName() const override { return "kqm:local_definitionType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasTitle() const { return m_titleSet; }
  std::string getTitle() const { return m_title; }
  int getNumberOfSpecificities() const { return static_cast<int>(m_specificities.size()); }
  // Null when index is out of range, as for the ignored compositions.
  const kx_quant_specificity* getSpecificity(int index) const;
  bool hasDelta() const { return m_delta != nullptr; }
  // Null when there is no delta.
  const kx_quant_composition* getDelta() const { return m_delta.get(); }
  int getNumberOfIgnored() const { return static_cast<int>(m_ignored.size()); }
  const kx_quant_composition* getIgnored(int index) const;

 private:
  void copyFrom(const kx_quant_localdef& other);

  std::vector<std::unique_ptr<kx_quant_specificity>> m_specificities;
  std::unique_ptr<kx_quant_composition> m_delta;  // present when set
  std::vector<std::unique_ptr<kx_quant_composition>> m_ignored;
  std::string m_title;
  bool m_titleSet = false;
};

}  // namespace tessolin
