/*
 * Defines the attribute tables for the quality and outlier settings and passes them to the base
 * class, which does the rest.
 */
#include "kxparser/configfiles/quantitation/kx_quant_quality.h"

#include <array>

namespace tessolin {

namespace {

using quant_attributes::Field;
using quant_attributes::Kind;

// The last column is true in the final four rows, those that count as present after every read, so
// a new row must choose it deliberately.
constexpr std::array<Field, 9> kQualityFields = {{
    {"min_precursor_charge", Kind::integer, "", 1, false},
    {"isolated_precursor", Kind::boolean, "", 0, false},
    {"minimum_a1", Kind::text, "0.0", 0, false},
    {"pep_threshold_type", Kind::text, "", 0, false},
    {"pep_threshold_value", Kind::text, "0.05", 0, false},
    {"unique_pepseq", Kind::boolean, "", 0, true},
    {"isolated_precursor_threshold", Kind::text, "0.5", 0, true},
    {"total_intensity", Kind::boolean, "", 0, true},
    {"total_intensity_threshold", Kind::text, "0", 0, true},
}};

// A separate table, though another settings class also has a "method" attribute.
constexpr std::array<Field, 1> kOutliersFields = {{
    {"method", Kind::text, "", 0, false},
}};

}  // namespace

kx_quant_quality::kx_quant_quality() : kx_quant_settings(kQualityFields) {}

kx_quant_outliers::kx_quant_outliers() : kx_quant_settings(kOutliersFields) {}

}  // namespace tessolin
