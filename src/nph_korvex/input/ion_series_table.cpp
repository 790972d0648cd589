/*
 * Turns an instrument's numbered fragmentation rules into lookup data for ion-series scoring: a
 * bit position for every series code, masks over those positions, and integer mass offsets for the
 * enabled series. order() assigns the positions and ends in derive(), which recomputes whatever
 * depends on them. build() does not depend on the positions, since its lists hold codes. Both work
 * from the InstrumentRules that fill() loads, and a later change of the rules shows only after
 * they are called again.
 */
#include "nph_korvex/input/ion_series_table.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

namespace korvex {
namespace {

// The rule that switches each series code on; 0 for y, which any of rules
// 13, 19 and 20 switches on.
constexpr std::array<int, kSeriesCodeCount> kRuleOfCode = {
    5,  6,  5,  8, 9,  8,  0,  14, 0,  11, 11, 12, 12, 16, 16, 7,  7, 10,
    10, 15, 15, 6, 9,  14, 4,  17, 18, 21, 21, 22, 22, 23, 24, 24, 5, 5,
    8,  8,  0,  0, 11, 11, 12, 12, 16, 16, 21, 21, 25, 25, 25, 25};

// Codes 0..28, 48, 49, 29..47, 50, 51.
constexpr std::array<int, kSeriesCodeCount> kSlotCodes = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 48, 49, 29, 30, 31, 32, 33,
    34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 50, 51};

// mainPositions is indexed by place in this list, not by code: index 15 holds the position of code
// 27 and index 17 that of code 48.
constexpr std::array<int, kMainPositionCount> kMainPositionCodes = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 27, 28, 48, 49};

// Entry i here and entry i of kMainDoubles are the 1+ and 2+ forms of one series, paired as in
// build(): 0 with 2, 3 with 5, 48 with 49.
constexpr std::array<int, 8> kMainSeries = {0, 3, 9, 11, 6, 13, 27, 48};
constexpr std::array<int, 8> kMainDoubles = {2, 5, 10, 12, 8, 14, 28, 49};
// Runs in the same series order as kMainSeries, so 34 belongs to 0 and 50 to 48.
constexpr std::array<int, 8> kAltSeries = {34, 36, 40, 42, 38, 44, 46, 50};
constexpr std::array<int, 8> kAltDoubles = {35, 37, 41, 43, 39, 45, 47, 51};
constexpr std::array<int, 14> kSatellites = {24, 15, 1, 17, 4, 29, 30, 25, 26, 7, 19, 31, 32, 33};
constexpr std::array<int, 6> kSatelliteDoubles = {16, 21, 18, 22, 23, 20};
// The codes scored as main series; every other one is secondary.
constexpr std::array<int, 16> kPrimaryCodes = {0,  2,  3,  5,  6,  8,  9,  10,
                                               11, 12, 13, 14, 27, 28, 48, 49};
constexpr std::array<int, 8> kSpecialCodes = {24, 25, 26, 29, 30, 31, 32, 33};

bool codeIsOn(const InstrumentRules& rules, int code) {
  const int rule = kRuleOfCode[static_cast<std::size_t>(code)];
  if (rule == 0) return rules.on(13) || rules.on(19) || rules.on(20);
  return rules.on(rule);
}

bool doublyCharged(const InstrumentRules& rules) { return rules.on(2) || rules.on(3); }

}  // namespace

// Rules 5, 8 and 13 give 3, and rule 2 or 3 makes that 6; having both 2 and 3 on still doubles
// only once.
int countIonSeries(const InstrumentRules& rules) {
  int count = 0;
  for (const int rule : {5, 8, 11, 12, 13, 16, 21, 25}) count += rules.on(rule) ? 1 : 0;
  return doublyCharged(rules) ? 2 * count : count;
}

// There is no capacity check; build() adds at most seven entries to a list with room for 52.
// Entries must arrive in ascending offset order, because build() reads min and max from the two
// ends.
void IonOffsetList::add(std::int32_t code, std::int32_t offset) {
  codes[static_cast<std::size_t>(count)] = code;
  offsets[static_cast<std::size_t>(count)] = offset;
  ++count;
}

ionSeriesTable::ionSeriesTable() {
  primaryCount = kSeriesCodeCount;
  for (int code = 0; code < kSeriesCodeCount; ++code) {
    positionOfCode[static_cast<std::size_t>(code)] = code;
  }
  derive();
}

// Two cursors fill the table from both ends: an enabled code takes the lowest free position, any
// other the highest. With rules 2, 5, 8 and 13 on and no alternatives, codes 0, 3, 6, 2, 5 and 8
// get positions 0 to 5, while code 9, the first one refused, gets 51.
void ionSeriesTable::order(const InstrumentRules& rules, bool modAlternatives) {
  int front = 0;
  int back = kSeriesCodeCount - 1;
  const auto place = [&](int code, bool toFront) {
    positionOfCode[static_cast<std::size_t>(code)] = toFront ? front++ : back--;
  };
  const auto placeAll = [&](const auto& codes, bool allowed) {
    // A refused code must still be placed, so that the positions stay a permutation of 0..51 and
    // no two codes share a bit.
    for (const int code : codes) place(code, allowed && codeIsOn(rules, code));
  };
  const bool doubles = doublyCharged(rules);
  placeAll(kMainSeries, true);
  placeAll(kMainDoubles, doubles);
  // Has to be taken here, while front counts just the enabled main series and their 2+ forms (6 in
  // the example above); the later lists move it on.
  primaryCount = front;
  placeAll(kAltSeries, modAlternatives);
  placeAll(kAltDoubles, modAlternatives && doubles);
  placeAll(kSatellites, true);
  placeAll(kSatelliteDoubles, doubles);

  hasAmmoniaLossSeries = rules.on(6) || rules.on(9);
  hasWaterLossSeries = rules.on(7) || rules.on(10);
  hasYAmmoniaLoss = rules.on(14);
  hasYWaterLoss = rules.on(15);
  derive();
}

void ionSeriesTable::derive() {
  const auto bit = [this](int code) {
    // Positions reach 51, so the shifted one must be 64 bits wide.
    return std::uint64_t{1} << positionOfCode[static_cast<std::size_t>(code)];
  };
  const auto maskOf = [&](std::initializer_list<int> codes) {
    std::uint64_t mask = 0;
    for (const int code : codes) mask |= bit(code);
    return mask;
  };
  for (std::size_t i = 0; i < kMainPositionCodes.size(); ++i) {
    mainPositions[i] = positionOfCode[static_cast<std::size_t>(kMainPositionCodes[i])];
  }
  for (int code = 0; code < kSeriesCodeCount; ++code) {
    // The z+2 series keep the codes of their alternative-mass forms here, and
    // those forms read as code 0.
    int entered = code;
    if (code == 48 || code == 49) entered = code + 2;
    if (code == 50 || code == 51) entered = 0;
    codeAtPosition[static_cast<std::size_t>(positionOfCode[static_cast<std::size_t>(code)])] =
        entered;
  }
  for (std::size_t slot = 0; slot < kSlotCodes.size(); ++slot) {
    slotPosition[slot] = positionOfCode[static_cast<std::size_t>(kSlotCodes[slot])];
    slotMask[slot] = std::uint64_t{1} << slotPosition[slot];
  }
  // Each of these masks gathers the side forms of one main series: its loss codes, where it has
  // any, and its alternative-mass codes. Codes whose rule is off are included too, so a set bit
  // does not mean that the series is enabled.
  aLossMask = maskOf({1, 15, 16, 21, 34, 35});
  bLossMask = maskOf({4, 17, 18, 22, 36, 37});
  yLossMask = maskOf({7, 19, 20, 23, 38, 39});
  cAltMask = maskOf({40, 41});
  xAltMask = maskOf({42, 43});
  zAltMask = maskOf({44, 45});
  z1AltMask = maskOf({46, 47});
  z2AltMask = maskOf({50, 51});
  secondaryMask = 0;
  for (int code = 0; code < kSeriesCodeCount; ++code) {
    if (std::find(kPrimaryCodes.begin(), kPrimaryCodes.end(), code) == kPrimaryCodes.end()) {
      secondaryMask |= bit(code);
    }
  }
  specialMask = 0;
  for (const int code : kSpecialCodes) specialMask |= bit(code);
}

void ionSeriesTable::build(const FragmentMasses& m, const InstrumentRules& rules) {
  // add() only appends, so without this reset a second call would keep the entries of the first.
  nSingle = IonOffsetList();
  nDouble = IonOffsetList();
  cSingle = IonOffsetList();
  cDouble = IonOffsetList();
  singleSeriesCount = 0;
  doubleSeriesCount = 0;
  const std::int32_t h = m.hydrogen, co = m.carbonMonoxide, nh3 = m.ammonia, h2o = m.water;

  // A 2+ offset is the 1+ offset plus one hydrogen, halved: -co becomes (h - co) / 2. Integer
  // division truncates toward zero, so a sum of -17 gives -8.
  struct Entry {
    int rule;
    std::int32_t single;
    int singleCode;
    std::int32_t twice;
    int doubleCode;
  };
  // Ascending offsets, so the first and last entries are the bounds.
  const Entry nTerminal[] = {
      {7, -(h2o + co), 15, (h - (h2o + co)) / 2, 16},
      {6, -(nh3 + co), 1, (h - (nh3 + co)) / 2, 21},
      {5, -co, 0, (h - co) / 2, 2},
      {10, -h2o, 17, (h - h2o) / 2, 18},
      {9, -nh3, 4, (h - nh3) / 2, 22},
      {8, 0, 3, h / 2, 5},
      {11, nh3, 9, (nh3 + h) / 2, 10},
  };
  for (const Entry& e : nTerminal) {
    if (!rules.on(e.rule)) continue;
    nSingle.add(e.singleCode, e.single);
    nDouble.add(e.doubleCode, e.twice);
    ++singleSeriesCount;
    ++doubleSeriesCount;
  }

  // y* and z share their offsets; together they count as one series.
  const bool yOn = rules.on(13) || rules.on(19) || rules.on(20);
  // The rows ascend like those of nTerminal. Rule 0 marks y, which is tested through yOn because
  // three rules can enable it.
  const Entry cTerminal[] = {
      {15, 2 * h - h2o, 19, (3 * h - h2o) / 2, 20},
      {14, 2 * h - nh3, 7, (3 * h - nh3) / 2, 23},
      {16, 2 * h - nh3, 13, (3 * h - nh3) / 2, 14},
      {21, 3 * h - nh3, 27, (4 * h - nh3) / 2, 28},
      {25, 4 * h - nh3, 48, (5 * h - nh3) / 2, 49},
      {0, 2 * h, 6, 3 * h / 2, 8},
      {12, co, 11, (h + co) / 2, 12},
  };
  for (const Entry& e : cTerminal) {
    if (e.rule == 0 ? !yOn : !rules.on(e.rule)) continue;
    cSingle.add(e.singleCode, e.single);
    cDouble.add(e.doubleCode, e.twice);
    // With rules 14 and 16 both on, codes 7 and 13 each get an entry, but the counts rise by one
    // only.
    if (e.rule == 16 && rules.on(14)) continue;
    ++singleSeriesCount;
    ++doubleSeriesCount;
  }
  // These two rules raise the 1+ count alone and add no entry to the offset lists.
  if (rules.on(17)) ++singleSeriesCount;
  if (rules.on(18)) ++singleSeriesCount;

  for (IonOffsetList* list : {&nSingle, &nDouble, &cSingle, &cDouble}) {
    if (list->count == 0) continue;
    list->min = list->offsets[0];
    list->max = list->offsets[static_cast<std::size_t>(list->count - 1)];
  }
}

int ruleOfSeries(int code, const InstrumentRules& rules) {
  if (code < 0 || code >= kSeriesCodeCount) return 0;
  const int rule = kRuleOfCode[static_cast<std::size_t>(code)];
  if (rule != 0) return rule;
  // The first match wins: with rules 19 and 20 on, the answer is 19.
  for (const int y : {13, 19, 20}) {
    if (rules.on(y)) return y;
  }
  return 13;
}

InstrumentRuleFlags ruleFlagsOf(const InstrumentRules& rules) {
  InstrumentRuleFlags view;
  view.ruleFlags = rules.ruleFlags;
  view.minInternalMass = rules.minInternalMass;
  view.maxInternalMass = rules.maxInternalMass;
  return view;
}

void IonSeriesInstrumentTables::fill(const tessolin::kx_fragmentationrules& instrument) {
  // Starting from defaults keeps flags of an earlier instrument from surviving. The table is not
  // touched, so order() and build() must follow before it reflects the new rules.
  rules = InstrumentRules();
  rules.title = instrument.getTitle();
  for (int rule = 1; rule <= tessolin::kx_fragmentationrules::kNumberOfRules; ++rule) {
    rules.ruleFlags[static_cast<std::size_t>(rule)] = instrument.isSeriesUsed(rule) ? 1 : 0;
  }
  // The window is held in units of 1/65536. Adding 0.5 before the truncating cast rounds a
  // non-negative value to the nearest unit; 700.0 becomes 45875200.
  rules.minInternalMass =
      static_cast<std::int32_t>(instrument.getMinInternalMass() * 65536.0 + 0.5);
  rules.maxInternalMass =
      static_cast<std::int32_t>(instrument.getMaxInternalMass() * 65536.0 + 0.5);
}

void useIonSeriesTables(SearchNeighbours& neighbours) {
  neighbours.makeInstrumentTables = [] { return std::make_unique<IonSeriesInstrumentTables>(); };
}

}  // namespace korvex
