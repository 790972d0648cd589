/*
 * Lists the theoretical ions of one peptide match and marks those that an observed peak matches.
 * buildFragmentTable converts the results file's masses and rules to the integer form
 * peptideFragmentIons takes, then walks the returned ions twice: first to create the columns and
 * count the internal fragments, then to fill in their masses. The second walk appends to the
 * places and to the parser's fragment vector in step, and the last loop relies on that shared
 * order to carry each match back to its cell.
 */
#include "pages/fragment_table.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "kxparser/configfiles/chemistry/kx_fragment.h"
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "nph_korvex/scoring/fragment_series.h"
#include "nph_korvex/scoring/peptide_fragment_ions.h"

namespace korvex::pages {

namespace {

std::int32_t units(double da) { return static_cast<std::int32_t>(std::floor(da * 65536.0 + 0.5)); }
double daltons(std::uint32_t mass) { return mass / 65536.0; }

// The masses section as the engine's integer masses, each rounded on its
// own as the engine rounds its own.
FragmentMasses fragmentMassesOf(const tessolin::kx_resfileparams& params) {
  const double h = params.getHydrogenMass();
  const double c = params.getCarbonMass();
  const double n = params.getNitrogenMass();
  const double o = params.getOxygenMass();
  FragmentMasses masses;
  masses.hydrogen = units(h);
  masses.carbon = units(c);
  masses.nitrogen = units(n);
  masses.oxygen = units(o);
  // The sum is rounded once, not built from the rounded masses above: fractions of 0.4 unit in
  // each of two masses round to 0 apart, but together make 0.8 and round to 1.
  masses.carbonMonoxide = units(c + o);
  masses.ammonia = units(n + 3 * h);
  masses.water = units(2 * h + o);
  masses.electron = units(params.getElectronMass());
  for (const auto& [letter, mass] : params.getResidueMasses()) {
    // Where char is signed, a letter above 0x7F would be a negative index without the cast.
    masses.residueMasses[static_cast<unsigned char>(letter)] = units(mass);
  }
  return masses;
}

InstrumentRules instrumentRulesOf(const tessolin::kx_resfileparams& params) {
  InstrumentRules rules;
  std::istringstream in(params.getRULES());
  for (std::string item; std::getline(in, item, ',');) {
    const int rule = std::atoi(item.c_str());
    // Text that is not a number reads as 0, so this test drops it along with numbers beyond the
    // flags: "2,x,5" sets flags 2 and 5. Flag 0 is never set.
    if (rule > 0 && rule < static_cast<int>(rules.ruleFlags.size())) {
      rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
    }
  }
  rules.minInternalMass = units(params.getMinInternalIonMass());
  rules.maxInternalMass = units(params.getMaxInternalIonMass());
  return rules;
}

// The match's residues with the modification deltas of its codes.
PeptideForIons peptideOf(const tessolin::kx_resfileparams& params, const PeptideMatch& match,
                         int precursorCharge, const std::vector<double>* slotDeltas) {
  const auto& deltas = params.getVarModDeltas();
  // Slot 0 is the N-terminus, 1 to n are the residues and n + 1 is the C-terminus, so a peptide of
  // three residues uses slots 0 to 4. Given slotDeltas replace the match's codes entirely. A slot
  // past the end, or a code without a delta, adds nothing.
  auto deltaAt = [&](std::size_t slot) {
    if (slotDeltas != nullptr) return slot < slotDeltas->size() ? units((*slotDeltas)[slot]) : 0;
    if (slot >= match.modCodes.size()) return 0;
    const auto found = deltas.find(modificationSlot(match.modCodes[slot]));
    return found == deltas.end() ? 0 : units(found->second);
  };
  PeptideForIons peptide;
  peptide.sequence = match.sequence;
  peptide.nTermGroup = units(params.getNTermMass()) + deltaAt(0);
  peptide.cTermGroup = units(params.getCTermMass()) + deltaAt(match.sequence.size() + 1);
  for (std::size_t i = 0; i < match.sequence.size(); ++i) {
    peptide.residueDeltas.push_back(deltaAt(i + 1));
  }
  peptide.precursorCharge = precursorCharge;
  return peptide;
}

bool isInternal(int series) {
  return series == korvex::series::kInternalYb || series == korvex::series::kInternalYa;
}

// Where each listed ion went, to carry its match back.
struct IonPlace {
  double* mz;
  double* matchedPeak;
};

}  // namespace

std::vector<Peak> parsePeakList(const std::string& ions) {
  std::vector<Peak> peaks;
  std::istringstream in(ions);
  for (std::string item; std::getline(in, item, ',');) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    const double mz = std::strtod(item.c_str(), &end);
    // The number has to run right up to the colon: "100.5:20" is kept, "100.5x:20" is dropped.
    if (end != item.c_str() + colon) continue;
    const double intensity = std::strtod(item.c_str() + colon + 1, nullptr);
    peaks.push_back({mz, intensity});
  }
  return peaks;
}

int chargeNumber(const std::string& text) {
  // Only the leading number counts, so "2+ and 3+" gives 2. The result is at least 1.
  const int charge = std::atoi(text.c_str());
  return charge > 0 ? charge : 1;
}

FragmentTable buildFragmentTable(const tessolin::kx_resfileparams& params,
                                 const PeptideMatch& match, int precursorCharge,
                                 const std::vector<Peak>& peaks,
                                 const std::vector<double>* slotDeltas) {
  FragmentTable table;
  table.sequence = match.sequence;
  const int length = static_cast<int>(match.sequence.size());
  const std::vector<PeptideIon> ions =
      peptideFragmentIons(fragmentMassesOf(params), instrumentRulesOf(params),
                          peptideOf(params, match, precursorCharge, slotDeltas));

  // Holds positions rather than pointers, because the columns still grow during the first walk.
  std::map<int, std::size_t> columnOf;
  std::size_t internalCount = 0;
  for (const PeptideIon& ion : ions) {
    // An internal fragment has two free ends and so no single row beside the sequence; it is
    // counted here and listed apart.
    if (isInternal(ion.seriesId)) {
      ++internalCount;
      continue;
    }
    // The size before the column is added is the position it will take, so columns stand in the
    // order their series first appear.
    if (columnOf.try_emplace(ion.seriesId, table.columns.size()).second) {
      const FragmentSeriesInfo& info = seriesInfo(ion.seriesId);
      FragmentColumn column;
      column.series = ion.seriesId;
      column.label = info.name;
      column.nTerminal = info.nSide;
      column.mz.assign(static_cast<std::size_t>(length), 0);
      column.matchedPeak.assign(static_cast<std::size_t>(length), 0);
      table.columns.push_back(std::move(column));
    }
  }
  // Places point into the columns and internals, which no longer grow.
  table.internals.reserve(internalCount);
  std::vector<IonPlace> places;
  tessolin::kx_fragmentvector fragments;
  for (const PeptideIon& ion : ions) {
    const FragmentSeriesInfo& info = seriesInfo(ion.seriesId);
    const double mz = daltons(ion.mass);
    if (isInternal(ion.seriesId)) {
      // Stays within the capacity reserved from the first walk's count; a reallocation would leave
      // the earlier places dangling.
      InternalFragment& internal = table.internals.emplace_back();
      internal.label = ion.seriesId == korvex::series::kInternalYb ? "yb" : "ya";
      internal.first = ion.first;
      internal.last = ion.last;
      // Residues count from 1 with both ends included: 2 to 4 takes three letters from offset 1.
      internal.residues = match.sequence.substr(static_cast<std::size_t>(ion.first - 1),
                                                static_cast<std::size_t>(ion.last - ion.first + 1));
      internal.mz = mz;
      places.push_back({&internal.mz, &internal.matchedPeak});
    } else {
      FragmentColumn& column = table.columns[columnOf.at(ion.seriesId)];
      // Both sides are indexed by ion length less one. In a peptide of seven, a b ion ending at
      // residue 3 and a y ion starting at residue 5 both get index 2.
      const auto index = static_cast<std::size_t>(info.nSide ? ion.last - 1 : length - ion.first);
      column.mz[index] = mz;
      places.push_back({&column.mz[index], &column.matchedPeak[index]});
    }
    const tessolin::kx_fragment fragment(info.rule, mz, 0, static_cast<int>(places.size()),
                                         info.charge, 0, 0);
    fragments.appendFragment(&fragment);
  }

  std::map<double, double> experimental;
  // Peaks with the same m/z collapse into one, and the last intensity stays.
  for (const Peak& peak : peaks) experimental[peak.mz] = peak.intensity;
  std::string unit = params.getITOLU();
  // Any other unit, an empty one included, is taken as daltons.
  if (unit != "mmu" && unit != "ppm") unit = "Da";
  fragments.setExperimentalPeaks(experimental, params.getITOL(), unit, true);
  for (std::size_t number = 0; number < places.size(); ++number) {
    const tessolin::kx_fragment* fragment = fragments.getFragmentByNumber(number);
    // Without a match the cell keeps its initial 0. The count covers columns and internals alike.
    if (fragment != nullptr && fragment->getBestMatchMass() > 0) {
      *places[number].matchedPeak = fragment->getBestMatchMass();
      ++table.matchedIons;
    }
  }
  return table;
}

}  // namespace korvex::pages
