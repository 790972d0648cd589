#include "pages/fragment_table.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "kxparser/configfiles/chemistry/kx_fragment.h"
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"
#include "kxparser/resfile/kx_resfileparams.h"

namespace korvex::pages {

namespace {

enum class Shift {
  kNone,
  kMinusCO,
  kPlusNH3,
  kMinusNH3,
  kMinusH2O,
  kPlusCOMinus2H,
  kMinusNH2,
  kMinusNH,
  kMinusN
};

// One tabulated series: its rule, label, end, and how it differs from the
// b (N-terminal) or y (C-terminal) ion of the same residues.
struct SeriesRow {
  int rule;
  const char* label;
  bool nTerminal;
  Shift shift;
  // A loss series exists only for fragments holding one of these residues.
  const char* needs;
};

constexpr SeriesRow kSeries[] = {
    {5, "a", true, Shift::kMinusCO, nullptr},     {6, "a*", true, Shift::kMinusCO, "RKNQ"},
    {7, "a0", true, Shift::kMinusCO, "STED"},     {8, "b", true, Shift::kNone, nullptr},
    {9, "b*", true, Shift::kMinusNH3, "RKNQ"},    {10, "b0", true, Shift::kMinusH2O, "STED"},
    {11, "c", true, Shift::kPlusNH3, nullptr},    {12, "x", false, Shift::kPlusCOMinus2H, nullptr},
    {13, "y", false, Shift::kNone, nullptr},      {14, "y*", false, Shift::kMinusNH3, "RKNQ"},
    {15, "y0", false, Shift::kMinusH2O, "STED"},  {16, "z", false, Shift::kMinusNH2, nullptr},
    {21, "z+1", false, Shift::kMinusNH, nullptr}, {25, "z+2", false, Shift::kMinusN, nullptr},
};

struct Elements {
  double h, c, n, o, e;
};

double shiftMass(Shift shift, const Elements& m) {
  switch (shift) {
    case Shift::kNone:
      return 0;
    case Shift::kMinusCO:
      return -(m.c + m.o);
    case Shift::kPlusNH3:
      return m.n + 3 * m.h;
    case Shift::kMinusNH3:
      return -(m.n + 3 * m.h);
    case Shift::kMinusH2O:
      return -(2 * m.h + m.o);
    case Shift::kPlusCOMinus2H:
      return m.c + m.o - 2 * m.h;
    case Shift::kMinusNH2:
      return -(m.n + 2 * m.h);
    case Shift::kMinusNH:
      return -(m.n + m.h);
    case Shift::kMinusN:
      return -m.n;
  }
  return 0;
}

std::set<int> rulesOf(const std::string& text) {
  std::set<int> rules;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) rules.insert(std::atoi(item.c_str()));
  return rules;
}

// Each residue's mass with the modification at its slot; the termini's
// group masses with theirs.
struct ResidueLadder {
  std::vector<double> residues;
  double nTerm = 0;
  double cTerm = 0;
};

ResidueLadder ladderOf(const tessolin::kx_resfileparams& params, const PeptideMatch& match) {
  ResidueLadder ladder;
  const auto& deltas = params.getVarModDeltas();
  auto deltaAt = [&](std::size_t slot) {
    if (slot >= match.modCodes.size()) return 0.0;
    const auto found = deltas.find(modificationSlot(match.modCodes[slot]));
    return found == deltas.end() ? 0.0 : found->second;
  };
  ladder.nTerm = params.getNTermMass() + deltaAt(0);
  ladder.cTerm = params.getCTermMass() + deltaAt(match.sequence.size() + 1);
  for (std::size_t i = 0; i < match.sequence.size(); ++i) {
    ladder.residues.push_back(params.getResidueMass(match.sequence[i]) + deltaAt(i + 1));
  }
  return ladder;
}

bool holdsAny(const std::string& residues, const char* needs) {
  return needs == nullptr || residues.find_first_of(needs) != std::string::npos;
}

}  // namespace

std::vector<Peak> parsePeakList(const std::string& ions) {
  std::vector<Peak> peaks;
  std::istringstream in(ions);
  for (std::string item; std::getline(in, item, ',');) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    const double mz = std::strtod(item.c_str(), &end);
    if (end != item.c_str() + colon) continue;
    const double intensity = std::strtod(item.c_str() + colon + 1, nullptr);
    peaks.push_back({mz, intensity});
  }
  return peaks;
}

int chargeNumber(const std::string& text) {
  const int charge = std::atoi(text.c_str());
  return charge > 0 ? charge : 1;
}

FragmentTable buildFragmentTable(const tessolin::kx_resfileparams& params,
                                 const PeptideMatch& match, int precursorCharge,
                                 const std::vector<Peak>& peaks) {
  FragmentTable table;
  table.sequence = match.sequence;
  const std::size_t length = match.sequence.size();
  if (length < 2) return table;
  const Elements m{params.getHydrogenMass(), params.getCarbonMass(), params.getNitrogenMass(),
                   params.getOxygenMass(), params.getElectronMass()};
  const double proton = m.h - m.e;
  const ResidueLadder ladder = ladderOf(params, match);
  const std::set<int> rules = rulesOf(params.getRULES());
  std::vector<int> charges{1};
  if ((rules.contains(2) && precursorCharge >= 2) || (rules.contains(3) && precursorCharge >= 3)) {
    charges.push_back(2);
  }

  tessolin::kx_fragmentvector fragments;
  for (const SeriesRow& series : kSeries) {
    if (!rules.contains(series.rule)) continue;
    for (const int charge : charges) {
      FragmentColumn column;
      column.rule = series.rule;
      column.label = std::string(series.label) + (charge == 2 ? "++" : "");
      column.nTerminal = series.nTerminal;
      column.charge = charge;
      double sum = 0;
      for (std::size_t i = 0; i + 1 < length; ++i) {
        // i + 1 residues from the series' own end
        const std::size_t residue = series.nTerminal ? i : length - 1 - i;
        sum += ladder.residues[residue];
        const std::string part = series.nTerminal ? match.sequence.substr(0, i + 1)
                                                  : match.sequence.substr(length - 1 - i);
        if (!holdsAny(part, series.needs)) {
          column.mz.push_back(0);
          continue;
        }
        // b: residues + N-terminal group as a cation; y: residues + C-terminal
        // group + the hydrogen of the new N-terminus, as a cation.
        const double singly =
            (series.nTerminal ? sum + ladder.nTerm - m.e : sum + ladder.cTerm + 2 * m.h - m.e) +
            shiftMass(series.shift, m);
        const double mz = (singly + (charge - 1) * proton) / charge;
        column.mz.push_back(mz);
        const tessolin::kx_fragment fragment(series.rule, mz, 0, static_cast<int>(i), charge, 0, 0);
        fragments.appendFragment(&fragment);
      }
      table.columns.push_back(std::move(column));
    }
  }

  std::map<double, double> experimental;
  for (const Peak& peak : peaks) experimental[peak.mz] = peak.intensity;
  std::string unit = params.getITOLU();
  if (unit != "mmu" && unit != "ppm") unit = "Da";
  fragments.setExperimentalPeaks(experimental, params.getITOL(), unit, true);
  // The fragments went in column by column, cell by cell.
  int number = 0;
  for (FragmentColumn& column : table.columns) {
    column.matchedPeak.assign(column.mz.size(), 0);
    for (std::size_t i = 0; i < column.mz.size(); ++i) {
      if (column.mz[i] <= 0) continue;
      const tessolin::kx_fragment* fragment =
          fragments.getFragmentByNumber(static_cast<std::size_t>(number++));
      if (fragment != nullptr && fragment->getBestMatchMass() > 0) {
        column.matchedPeak[i] = fragment->getBestMatchMass();
        ++table.matchedIons;
      }
    }
  }
  return table;
}

}  // namespace korvex::pages
