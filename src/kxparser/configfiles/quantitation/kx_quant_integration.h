// The integration settings of a quantitation method ("integration"): its
// parameters, then seventeen attributes, each a value with a presence flag.
// Text values are kept exactly as read and never parsed. After any read the
// eight attributes from "matched_rho" to "allow_elution_shift" count as
// present, holding their defaults when the element did not carry them; a
// "method" other than "simpsons" or "trapezium" is kept as "none".
#pragma once

#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_settings.h"

namespace tessolin {

class kx_quant_integration : public kx_quant_settings {
 public:
  kx_quant_integration();
  kx_quant_integration(const kx_quant_integration& other) = default;
  kx_quant_integration& operator=(const kx_quant_integration& other) = default;
  ~kx_quant_integration() override = default;

  std::string getSchemaTypeName() const override { return "kqm:integrationType"; }

  bool hasMethod() const;
  std::string getMethod() const;
  bool hasXicMaxWidth() const;
  int getXicMaxWidth() const;

  // Shared with the precursor protocol of older documents.
  bool hasAllChargeStates() const;
  bool getAllChargeStates() const;
  void setAllChargeStates(bool value);
  void clearAllChargeStates();
  bool hasAllowElutionShift() const;
  bool getAllowElutionShift() const;
  void setAllowElutionShift(bool value);
  void clearAllowElutionShift();

 protected:
  bool loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                      const kxparser_internal::kx_XMLElement& element) override;
};

}  // namespace tessolin
