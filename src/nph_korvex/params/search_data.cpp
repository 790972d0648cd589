#include "nph_korvex/params/search_data.h"

namespace korvex {

const std::array<double, 26>& defaultResidueFrequencies() {
  static constexpr std::array<double, 26> kFrequencies = {
      0.076855,  // A
      0.0,       // B
      0.018055,  // C
      0.052655,  // D
      0.062655,  // E
      0.039855,  // F
      0.070855,  // G
      0.022655,  // H
      0.055155,  // I
      0.0,       // J
      0.058155,  // K
      0.091755,  // L
      0.023555,  // M
      0.044355,  // N
      0.0,       // O
      0.050555,  // P
      0.040355,  // Q
      0.052655,  // R
      0.070755,  // S
      0.058455,  // T
      0.0,       // U
      0.065255,  // V
      0.013155,  // W
      0.0,       // X
      0.032255,  // Y
      0.0,       // Z
  };
  return kFrequencies;
}

SearchData::SearchData(CGlobalContext* context_)
    : form(context_), residueFrequencies(&defaultResidueFrequencies()), context(context_) {
  factorials[0] = 1.0;
  for (std::size_t n = 1; n < kFactorialCount; ++n) {
    factorials[n] = n <= static_cast<std::size_t>(kLargestFactorial)
                        ? static_cast<double>(n) * factorials[n - 1]
                        : factorials[n - 1];
  }
}

SearchData& initSearchData(CGlobalContext* context) {
  static SearchData data(context);
  return data;
}

SearchData& getSearchData(CGlobalContext* context) { return initSearchData(context); }

}  // namespace korvex
