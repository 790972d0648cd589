// A ratio the quantitation report shows ("report_ratio"): a name and the
// numerator and denominator terms, each naming a component of the method
// with an optional coefficient. The terms are written numerator first,
// whatever order the two kinds were read in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_attributes.h"
#include "kxparser/configfiles/quantitation/kx_quant_savable.h"

namespace tessolin {

// One term of a ratio ("numerator_component" or "denominator_component"):
// "name" and "coefficient" (default "1.0") and the element's text.
class kx_quant_numerator : public kx_quant_savable {
 public:
  kx_quant_numerator();
  kx_quant_numerator(const kx_quant_numerator& other) = default;
  kx_quant_numerator& operator=(const kx_quant_numerator& other) = default;
  ~kx_quant_numerator() override = default;

  std::string getSchemaTypeName() const override { return "kqm:numerator_denominatorType"; }

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override;

  const std::string& getName() const { return m_attributes.text(0); }
  const std::string& getCoefficient() const { return m_attributes.text(1); }
  const std::string& getText() const { return m_text; }

 private:
  quant_attributes::Values m_attributes;
  std::string m_text;
};

class kx_quant_ratio : public kx_quant_savable {
 public:
  kx_quant_ratio();
  kx_quant_ratio(const kx_quant_ratio& other);
  kx_quant_ratio& operator=(const kx_quant_ratio& other);
  ~kx_quant_ratio() override = default;

  std::string getSchemaTypeName() const override { return "kqm:ratioType"; }

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override;

  const std::string& getName() const { return m_attributes.text(0); }
  int getNumberOfNumerators() const { return static_cast<int>(m_numerators.size()); }
  int getNumberOfDenominators() const { return static_cast<int>(m_denominators.size()); }

 private:
  quant_attributes::Values m_attributes;
  std::vector<std::unique_ptr<kx_quant_numerator>> m_numerators;
  std::vector<std::unique_ptr<kx_quant_numerator>> m_denominators;
};

}  // namespace tessolin
