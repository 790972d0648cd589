// The ion-series records of one instrument: InstrumentRules (its rule flags
// and internal-fragment window) and ionSeriesTable, which gives every
// fragment series code 0..51 a bit position (the enabled main series first),
// the masks of the series groups the score expands, and the integer offsets
// of the enabled N- and C-terminal series.
//
// The search parameters own one pair per instrument (IonSeriesInstrumentTables
// behind InstrumentTables): filled when the instruments are prepared, ordered
// once per pass, built once per chunk, all on the main thread; the search
// threads only read them, through the views of ion_score_inputs.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nph_korvex/params/search_neighbours.h"
#include "nph_korvex/input/ion_score_inputs.h"

namespace korvex {

inline constexpr int kSeriesCodeCount = 52;
inline constexpr int kMainPositionCount = 19;

struct InstrumentRules {
  std::string title;
  // Indexed by rule number 1..25; index 0 unused. 1 when the rule is on.
  std::array<std::uint8_t, 26> ruleFlags{};
  std::int32_t minInternalMass = 0;
  std::int32_t maxInternalMass = 700 * 65536;

  bool on(int rule) const { return ruleFlags[static_cast<std::size_t>(rule)] != 0; }
};

// The number of main series a, b, c, x, y, z, z+1, z+2 that are on, doubled
// when doubly charged fragments count (rule 2 or 3).
int countIonSeries(const InstrumentRules& rules);

// The fragmentation rule that switches series code on (y: the first of
// rules 13, 19 and 20 that is on, else 13), as tag items show it.
int ruleOfSeries(int code, const InstrumentRules& rules);

// One list of (series code, offset) entries with its first and last offset;
// min and max mean nothing while count is 0.
struct IonOffsetList {
  std::int32_t count = 0;
  std::array<std::int32_t, kSeriesCodeCount> codes{};
  std::array<std::int32_t, kSeriesCodeCount> offsets{};
  std::int32_t min = 0;
  std::int32_t max = 0;

  void add(std::int32_t code, std::int32_t offset);
};

// The scorer's columns (positions, flags and trigger masks) are the
// IonSeriesColumns part of the table.
class ionSeriesTable : public IonSeriesColumns {
 public:
  // The identity table: every code at the position of its own number.
  ionSeriesTable();

  // Puts the series the rules switch on at the lowest positions (the main
  // series and, when doubly charged fragments count, their 2+ forms first)
  // and recomputes every position and mask. The offset lists stay.
  void order(const InstrumentRules& rules, bool modAlternatives);
  // Fills the four offset lists and the series counts from the hydrogen,
  // carbon monoxide, ammonia and water masses of the mass component.
  void build(const FragmentMasses& masses, const InstrumentRules& rules);

  // The read-only view the scorer takes.
  const IonSeriesColumns& columns() const { return *this; }

  std::int32_t singleSeriesCount = 0;
  std::int32_t doubleSeriesCount = 0;
  std::array<std::int32_t, kMainPositionCount> mainPositions{};
  std::array<std::int32_t, kSeriesCodeCount> codeAtPosition{};
  std::uint64_t secondaryMask = 0;
  std::array<std::uint64_t, kSeriesCodeCount> slotMask{};
  std::array<std::int32_t, kSeriesCodeCount> slotPosition{};
  IonOffsetList nSingle;
  IonOffsetList nDouble;
  IonOffsetList cSingle;
  IonOffsetList cDouble;

 private:
  // Everything derived from positionOfCode.
  void derive();
};

// The rule flags view the scorer takes.
InstrumentRuleFlags ruleFlagsOf(const InstrumentRules& rules);

// The search parameters' per-instrument records with the full ion-series
// table.
class IonSeriesInstrumentTables : public InstrumentTables {
 public:
  void fill(const tessolin::kx_fragmentationrules& instrument) override;
  int countIonSeries() const override { return korvex::countIonSeries(rules); }
  void order(bool modAlternatives) override { table.order(rules, modAlternatives); }
  const std::string& title() const override { return rules.title; }
  const std::uint8_t* ruleFlags() const override { return rules.ruleFlags.data(); }
  void build(const FragmentMasses& masses) { table.build(masses, rules); }

  InstrumentRules rules;
  ionSeriesTable table;
};

// Makes the search parameters build IonSeriesInstrumentTables.
void useIonSeriesTables(SearchNeighbours& neighbours);

}  // namespace korvex
