// The quality thresholds ("quality") and the outlier settings ("outliers")
// of a quantitation method: parameters and attributes, kept and written back
// for the quantitation report, never interpreted by the search.
#pragma once

#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_settings.h"

namespace tessolin {

// Nine attributes; the last four ("unique_pepseq" to
// "total_intensity_threshold") count as present after every read.
class kx_quant_quality : public kx_quant_settings {
 public:
  kx_quant_quality();
  kx_quant_quality(const kx_quant_quality& other) = default;
  kx_quant_quality& operator=(const kx_quant_quality& other) = default;
  ~kx_quant_quality() override = default;

  std::string getSchemaTypeName() const override { return "kqm:qualityType"; }
};

// One attribute, "method".
class kx_quant_outliers : public kx_quant_settings {
 public:
  kx_quant_outliers();
  kx_quant_outliers(const kx_quant_outliers& other) = default;
  kx_quant_outliers& operator=(const kx_quant_outliers& other) = default;
  ~kx_quant_outliers() override = default;

  std::string getSchemaTypeName() const override { return "kqm:outliersType"; }
};

}  // namespace tessolin
