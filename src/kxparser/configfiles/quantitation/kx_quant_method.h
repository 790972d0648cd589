// One quantitation method ("method" of quantitation.xml): the modification
// groups and components the search applies, and everything else the method
// carries (report ratios, exclusions, "seq" and "comp" texts, quality,
// integration, outlier, normalisation and protocol settings) kept unchanged
// so that the results file can embed the method as configured.
//
// The integration settings are held in shared ownership so that the
// protocol can keep an expiring reference to them; a copied method has its
// own copy of them.
#pragma once

#include <memory>
#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_integration.h"
#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"
#include "kxparser/configfiles/quantitation/kx_quant_normalisation.h"
#include "kxparser/configfiles/quantitation/kx_quant_protocol.h"
#include "kxparser/configfiles/quantitation/kx_quant_quality.h"
#include "kxparser/configfiles/quantitation/kx_quant_ratio.h"
#include "kxparser/configfiles/quantitation/kx_quant_savable.h"

namespace tessolin {

class kx_quant_method : public kx_quant_savable {
 public:
  kx_quant_method();
  kx_quant_method(const kx_quant_method& other);
  kx_quant_method& operator=(const kx_quant_method& other) = delete;
  ~kx_quant_method() override;

  std::string getSchemaTypeName() const override { return "kqm:methodType"; }

  // Replaces the whole content by the element's. Children are read before
  // the attributes; of "comp", "quality", "integration", "outliers",
  // "normalisation" and "protocol" only the first is read. The name loses
  // its non-ASCII bytes and is present afterwards, empty when not given.
  // False at the first problem, keeping what was read so far.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  // The present attributes, then the children in schema order.
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override;

  std::string getName() const;
  std::string getDescription() const;
  // Empty when the method has no "comp".
  std::string getComp() const;
  bool isConstrainSearch() const;
  int getMinNumPeptides() const;

  int getNumberOfModificationGroups() const;
  // Null when index is out of range, as for the other indexed getters.
  const kx_quant_modgroup* getModificationGroupByNumber(int index) const;
  int getNumberOfComponents() const;
  const kx_quant_component* getComponentByNumber(int index) const;
  int getNumberOfReportRatios() const;
  const kx_quant_ratio* getReportRatioByNumber(int index) const;

  // Null when the method has none.
  const kx_quant_quality* getQuality() const;
  const kx_quant_integration* getIntegration() const;
  const kx_quant_outliers* getOutliers() const;
  const kx_quant_normalisation* getNormalisation() const;
  const kx_quant_protocol* getProtocol() const;

 private:
  struct Content;
  std::unique_ptr<Content> m_content;
};

}  // namespace tessolin
