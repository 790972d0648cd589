// parseSearchForm: the search form's text values into the typed members of
// CSearchParameters, field by field in a fixed order, each value checked and
// a bad one reported with its numbered message. Fields that are absent (or
// blank) keep the defaults of the search parameters. Whether the values
// make a valid search together is left to the checks of CSearchParameters
// that follow.
//
// Runs once per search on the main thread, right after the upload's entries
// were merged into the form.
#pragma once

#include <string_view>

namespace korvex {

class CFormData;
class CSearchParameters;
struct EngineOptions;

inline constexpr int kPeakListFormatCount = 11;

// The name of peak-list format number (0 to 10) as forms and node input
// files carry it; "" for another number.
const char* peakListFormatName(int format);

// expectedFormVersion is the option FormVersion, or empty on a cluster
// node. Returns false when a message that stops the search was reported
// (the parse ends there); warnings leave their fallback value and go on.
bool parseSearchForm(CFormData& form, CSearchParameters& parameters,
                     std::string_view expectedFormVersion);

// The process's own form: the upload reader's entries of SearchData merged
// into its form, then parsed into the process's search parameters.
bool parseProcessSearchForm(std::string_view expectedFormVersion);

// Applies the OPTION_ fields the form gave to the options record, each
// through its check: MaxPepNumVarMods, MaxPepNumModifiedSites,
// MaxPepModArrangements (search-wide, reported), DechargeFragmentPeaks.
void applyOptionOverrides(const CSearchParameters& parameters, EngineOptions& options);

}  // namespace korvex
