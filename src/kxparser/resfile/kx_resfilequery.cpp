/*
 * Pairs the peaks of a query's ion series with their charges. The first request makes load() read
 * the three series and split their charge lists; later requests work from the stored members
 * without asking the reader again. ions() then walks one series' text and joins each peak with the
 * charge at the same position.
 */
#include "kxparser/resfile/kx_resfilequery.h"

#include <cstdio>

#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {

kx_resfilequery::kx_resfilequery(kx_korvexresfile& file, int query)
    : m_file(file), m_query(query) {}

void kx_resfilequery::load() {
  if (!m_numValsFetched) {
    m_numVals = m_file.getQueryInt(m_query, "num_vals");
    m_numValsFetched = true;
  }
  // A num_vals of 0 skips the reads, so each series then comes back as empty text.
  if (m_numVals != 0) {
    char key[32];
    for (int i = 0; i < kSeries; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      std::snprintf(key, sizeof key, "Ions%d", i + 1);
      m_ions[slot] = m_file.getQueryString(m_query, key);
      std::snprintf(key, sizeof key, "Ions%d_charge", i + 1);
      m_chargeTexts[slot] = m_file.getQueryString(m_query, key);
      // One entry per comma-separated piece, empty ones and a trailing one
      // included.
      const std::string& text = m_chargeTexts[slot];
      if (!text.empty()) {
        std::size_t start = 0;
        for (;;) {
          const std::size_t comma = text.find(',', start);
          m_charges[slot].push_back(text.substr(start, comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
    }
  }
  m_loaded = true;
}

std::string kx_resfilequery::ions(int series, bool withCharges) {
  if (!m_loaded) load();
  const auto slot = static_cast<std::size_t>(series);
  const std::string& text = m_ions[slot];
  if (!withCharges || m_chargeTexts[slot].empty()) return text;
  const std::vector<std::string>& charges = m_charges[slot];
  std::string joined;
  std::size_t start = 0;
  for (std::size_t k = 0;; ++k) {
    const std::size_t comma = text.find(',', start);
    if (k > 0) joined += ',';
    // For the last piece comma is npos, and substr cuts the oversized length at the end of the
    // text.
    joined += text.substr(start, comma - start);
    joined += ':';
    // Peaks "100.1,200.5" with the charge text "2" give "100.1:2,200.5:0".
    joined += k < charges.size() ? charges[k] : "0";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return joined;
}

}  // namespace tessolin
