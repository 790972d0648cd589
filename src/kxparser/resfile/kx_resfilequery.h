// A short-lived view of one query section's three ion series, as stored or
// with each peak's charge appended ("100.1:200:2"). Reads lazily, once, on
// the first request; borrows the reader, which must outlive it.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tessolin {

class kx_korvexresfile;

class kx_resfilequery {
 public:
  kx_resfilequery(kx_korvexresfile& file, int query);

  // The series (Ions1, Ions2, Ions3) as stored, or with charges: every peak
  // followed by ":" and its charge ("0" for peaks beyond the charge list).
  // A series without a charge text is returned as stored.
  std::string getIons1(bool withCharges) { return ions(0, withCharges); }
  std::string getIons2(bool withCharges) { return ions(1, withCharges); }
  std::string getIons3(bool withCharges) { return ions(2, withCharges); }

 private:
  static constexpr int kSeries = 3;
  void load();
  std::string ions(int series, bool withCharges);

  kx_korvexresfile& m_file;
  int m_query;
  bool m_loaded = false;
  bool m_numValsFetched = false;
  int m_numVals = 0;
  std::array<std::string, kSeries> m_ions;
  std::array<std::string, kSeries> m_chargeTexts;
  std::array<std::vector<std::string>, kSeries> m_charges;
};

}  // namespace tessolin
