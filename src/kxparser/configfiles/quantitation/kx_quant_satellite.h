// The satellite of a quantitation component: at most one modification group,
// whose modifications the results file carries beside the component's own.
#pragma once

#include <memory>
#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"

namespace tessolin {

class kx_quant_satellite : public kx_xml_IValidatable {
 public:
  kx_quant_satellite() = default;
  kx_quant_satellite(const kx_quant_satellite& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_quant_satellite& operator=(const kx_quant_satellite& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_satellite() override = default;

  std::string getSchemaTypeName() const override { return "kqm:satelliteType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // Only the first modifications child is read.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  bool hasModificationGroup() const { return m_group != nullptr; }
  // Null when the satellite has no group.
  const kx_quant_modgroup* getModificationGroup() const { return m_group.get(); }

 private:
  void copyFrom(const kx_quant_satellite& other);

  std::unique_ptr<kx_quant_modgroup> m_group;  // present when set
};

}  // namespace tessolin
