// The calculated fragment ions of one peptide, matched against an
// experimental peak list within a mass tolerance.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_fragment.h"

namespace tessolin {

class kx_fragmentvector {
 public:
  kx_fragmentvector() = default;
  virtual ~kx_fragmentvector() = default;

  // Appends a copy; nullptr is ignored.
  void appendFragment(const kx_fragment* fragment);
  void clearFragments() { m_fragments.clear(); }
  int getNumberOfFragments() const { return static_cast<int>(m_fragments.size()); }
  // nullptr when number is out of range.
  const kx_fragment* getFragmentByNumber(std::size_t number) const;

  // unit is "Da", "mmu" or "ppm" exactly; any other unit returns false and
  // changes nothing. Otherwise copies the peaks (mass to intensity), keeps
  // tolerance and unit and, when match is set, matches every fragment.
  bool setExperimentalPeaks(const std::map<double, double>& peaks, double tolerance,
                            const std::string& unit, bool match);
  double getTolerance() const { return m_tolerance; }
  const std::string& getUnit() const { return m_unit; }

 private:
  void matchFragments();

  std::vector<kx_fragment> m_fragments;
  std::map<double, double> m_peaks;
  double m_tolerance = 0.0;
  std::string m_unit;
};

}  // namespace tessolin
