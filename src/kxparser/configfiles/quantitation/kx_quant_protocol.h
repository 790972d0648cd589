// The protocol of a quantitation method ("protocol"): the kind of
// quantitation, named by its one child ("reporter", "precursor",
// "multiplex", "replicate" or "average"), and that kind's settings. A
// protocol without any of them has the kind "null" and is written with an
// empty "null" child. Of several kinds the first in that order wins; of
// several children of one kind the first.
#pragma once

#include <memory>
#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_integration.h"
#include "kxparser/configfiles/quantitation/kx_quant_protocol_kinds.h"
#include "kxparser/configfiles/quantitation/kx_quant_savable.h"

namespace tessolin {

class kx_quant_protocol : public kx_quant_savable {
 public:
  kx_quant_protocol() = default;
  // A copy has no integration reference.
  kx_quant_protocol(const kx_quant_protocol& other);
  kx_quant_protocol& operator=(const kx_quant_protocol& other) = delete;
  ~kx_quant_protocol() override = default;

  std::string getSchemaTypeName() const override { return "kqm:protocolType"; }

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override;

  // The method's integration settings (empty when it has none), passed on
  // to precursor settings.
  void setIntegration(std::weak_ptr<kx_quant_integration> integration);

  const std::string& getType() const { return m_type; }
  // The settings of the kind, when they are of type T; else null.
  template <typename T>
  const T* getSettings() const {
    return dynamic_cast<const T*>(m_settings.get());
  }

 private:
  std::string m_type = "null";
  std::unique_ptr<kx_quant_settings> m_settings;  // of m_type; none for "null"
  std::weak_ptr<kx_quant_integration> m_integration;
};

}  // namespace tessolin
