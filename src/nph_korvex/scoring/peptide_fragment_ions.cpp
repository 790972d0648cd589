/*
 * Lists the theoretical fragment ions of one peptide, with no spectrum involved.
 * peptideFragmentIons sets up a scoring context for a single instrument, has the work area build
 * its mass ladders from the sequence, deltas and terminal groups, and then lets IonCollector walk
 * those ladders series by series. The ladders must be built before the collector reads them; the
 * result keeps the order of the calls and is not sorted by mass.
 */
#include "nph_korvex/scoring/peptide_fragment_ions.h"

#include <algorithm>
#include <memory>

#include "nph_korvex/scoring/fragment_ion_masses.h"
#include "nph_korvex/scoring/ion_score_work_area.h"
#include "nph_korvex/scoring/primary_series.h"

namespace korvex {

namespace {

// Collects the ions of one peptide from its built ladders.
class IonCollector {
 public:
  // Area, masses, rules and sequence are held by reference and must outlive the collector.
  IonCollector(const CIonScoreWorkArea& area, const FragmentMasses& masses,
               const InstrumentRuleFlags& rules, const std::string& sequence)
      : m_area(area),
        m_masses(masses),
        m_rules(rules),
        m_residues(sequence),
        m_length(static_cast<std::int32_t>(sequence.size())),
        m_offsets(IonOffsets::from(masses)),
        m_side(masses) {}

  // One series along its ladder; from: the N side's first position or the
  // C side's first ladder index (a loss onset), whole-peptide entries left out.
  void ladder(int id, bool nSide, bool singly, std::uint32_t offset, std::int32_t from) {
    const std::int32_t terminal = m_area.terminalOffset;
    if (nSide) {
      // Ladder entry p covers residues 1 to p, so stopping at m_length - 1 leaves out the whole
      // peptide. An onset beyond that lists nothing.
      for (std::int32_t p = std::max(from, 1); p <= m_length - 1; ++p) {
        add(id, 1, p, ladderIonMass(m_area.nTermLadder[at(p)], offset, 0, singly, terminal));
      }
      return;
    }
    // Entry j covers residues j + 1 to the end: with 10 residues, j = 9 is residue 10 alone and j
    // = 1 is 2..10. Entry 0 would be the whole peptide.
    for (std::int32_t j = std::min(from, m_length - 1); j >= 1; --j) {
      add(id, j + 1, m_length,
          ladderIonMass(m_area.cTermLadder[at(j)], offset, 0, singly, terminal));
    }
  }

  void mainSeries(bool doubly) {
    for (const PrimarySeries& s : kPrimarySeries) {
      if (!m_rules.on(s.rule) || (!s.singly && !doubly)) continue;
      ladder(s.id, s.nSide, s.singly, primaryOffset(s.id, m_offsets), s.nSide ? 1 : m_length - 1);
    }
  }

  template <std::size_t N>
  void companions(const CompanionSeries (&table)[N], bool singly) {
    for (const CompanionSeries& c : table) {
      if (!m_rules.on(c.rule)) continue;
      // The walk starts at the onset for this side and this loss, as shorter ions hold no residue
      // able to lose it.
      const std::int32_t from = c.nSide
                                    ? (c.water ? m_area.waterLossFromN : m_area.ammoniaLossFromN)
                                    : (c.water ? m_area.waterLossFromC : m_area.ammoniaLossFromC);
      ladder(c.id, c.nSide, singly, companionOffset(c.id, m_offsets), from);
    }
  }

  void immonium() {
    if (!m_rules.on(4)) return;
    for (std::int32_t i = 1; i <= m_length; ++i) {
      add(series::kImmonium, i, i, immoniumIonMass(m_masses.residue(residue(i)), m_offsets, 0));
    }
  }

  void internal(int rule, int id, std::uint32_t offset) {
    if (!m_rules.on(rule)) return;
    const auto low = static_cast<std::uint32_t>(m_rules.minInternalMass);
    const auto high = static_cast<std::uint32_t>(m_rules.maxInternalMass);
    // Fragments never touch either end: 5 residues give 2..2, 2..3, 2..4, 3..3, 3..4 and 4..4,
    // before the mass window is applied.
    for (std::int32_t i = 2; i <= m_length - 1; ++i) {
      for (std::int32_t j = i; j <= m_length - 1; ++j) {
        const std::uint32_t mass = internalIonMass(m_area.nTermLadder.data(), i, j, offset, 0);
        if (mass < low) continue;
        // Relies on the mass growing with j: a fragment too heavy ends this start, while one too
        // light may still grow into the window.
        if (mass > high) break;
        add(id, i, j, mass);
      }
    }
  }

  void sideChains() {
    SideChainIon found[2];
    if (m_rules.on(22)) {
      for (std::int32_t i = 1; i <= m_length; ++i) {
        // Entry i - 1 stops short of residue i, which is handed to sideChainIons separately.
        const std::uint32_t base = dIonBase(m_area.nTermLadder[at(i - 1)], m_offsets, 0);
        const int count = sideChainIons(true, residue(i), base, m_side, found);
        for (int k = 0; k < count; ++k) add(found[k].seriesId, 1, i, found[k].mass);
      }
    }
    if (m_rules.on(23)) {
      // Here j runs down to 0, unlike in ladder: entry j + 1 leaves out residue j + 1, so residue
      // 1 can be listed too. With 10 residues, j = 9 reads entry 10, which lies past the last
      // residue.
      for (std::int32_t j = m_length - 1; j >= 0; --j) {
        if (!givesVIon(residue(j + 1))) continue;
        add(series::kV, j + 1, m_length,
            vIonMass(m_area.cTermLadder[at(j + 1)], m_offsets, m_side, 0));
      }
    }
    if (m_rules.on(24)) {
      for (std::int32_t j = m_length - 1; j >= 0; --j) {
        const std::uint32_t base = wIonBase(m_area.cTermLadder[at(j + 1)], m_offsets, 0);
        const int count = sideChainIons(false, residue(j + 1), base, m_side, found);
        for (int k = 0; k < count; ++k) add(found[k].seriesId, j + 1, m_length, found[k].mass);
      }
    }
  }

  std::vector<PeptideIon> take() { return std::move(m_ions); }

 private:
  static std::size_t at(std::int32_t index) { return static_cast<std::size_t>(index); }
  char residue(std::int32_t position) const { return m_residues[at(position - 1)]; }
  void add(int id, std::int32_t first, std::int32_t last, std::uint32_t mass) {
    m_ions.push_back({id, first, last, mass});
  }

  const CIonScoreWorkArea& m_area;
  const FragmentMasses& m_masses;
  const InstrumentRuleFlags& m_rules;
  const std::string& m_residues;
  std::int32_t m_length;
  IonOffsets m_offsets;
  SideChainOffsets m_side;
  std::vector<PeptideIon> m_ions;
};

}  // namespace

std::vector<PeptideIon> peptideFragmentIons(const FragmentMasses& masses,
                                            const InstrumentRules& rules,
                                            const PeptideForIons& peptide) {
  const auto length = static_cast<std::int32_t>(peptide.sequence.size());
  if (length < 2 || length > CIonScoreWorkArea::kMaxLength) return {};

  // The one instrument of a scoring context: its rules, and its columns for
  // the loss series the loss onsets depend on.
  const InstrumentRuleFlags flags = ruleFlagsOf(rules);
  // The context keeps pointers to flags and columns, so both must stay in scope while the area
  // uses it.
  ionSeriesTable columns;
  columns.order(rules, false);
  IonScoreContext context;
  context.instrumentRules = &flags;
  context.ionSeries = &columns;
  IonScoreQuery query;
  query.charge = peptide.precursorCharge;

  const auto area = std::make_unique<CIonScoreWorkArea>(context, masses);
  area->init(0, query);
  std::vector<std::int32_t> deltas = peptide.residueDeltas;
  // buildLadders gets a bare pointer, so there must be one delta per residue: a short list is
  // filled with zeros, a long one cut.
  deltas.resize(static_cast<std::size_t>(length), 0);
  area->buildLadders(query, 0, length, peptide.nTermGroup, peptide.cTermGroup, nullptr,
                     deltas.data(), peptide.sequence.data(), nullptr, nullptr, nullptr, nullptr);

  IonCollector ions(*area, masses, flags, peptide.sequence);
  const bool doubly = area->doublyCharged != 0;
  ions.mainSeries(doubly);
  ions.companions(kSinglyChargedCompanions, true);
  if (doubly) ions.companions(kDoublyChargedCompanions, false);
  ions.immonium();
  const IonOffsets offsets = IonOffsets::from(masses);
  // Both internal series try the same residue ranges; as the offsets differ, a range near the mass
  // limits may appear in one and not the other.
  ions.internal(17, series::kInternalYb, offsets.h);
  ions.internal(18, series::kInternalYa, offsets.hMinusCo);
  ions.sideChains();
  return ions.take();
}

}  // namespace korvex
