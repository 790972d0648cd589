/*
 * Checks which candidate peptides EntryDigester hands over for a sequence, against hand-written
 * lists, brute-force enumerations and the digester's own other modes. The path is the same
 * throughout: cleavage rules are filled, CSequenceInfo is initialised and describes the sequence,
 * buildFragments() follows where the specific and semi-specific digests need it, and the digester
 * then calls a sink's static match() for the candidates. The sinks read residues and mass sums
 * back from the same CSequenceInfo, so their entry pointer has to be set before the digest starts.
 * The random tests use fixed seeds, so a failing round comes back on the next run.
 */
#include "nph_korvex/scoring/digestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "digestion_fixtures.h"

namespace korvex {
namespace {

using test::entrySetup;
using test::OpenMassSet;
using test::RecordingSink;

// The specific and semi-specific modes work from fragments and need buildFragments() first; the
// two no-enzyme modes run straight on the described entry. A fast mode is expected to give the
// same result as its general counterpart.
enum class Mode { kSpecific, kSemi, kSemiFast, kNoEnzyme, kNoEnzymeFast };

// Holds everything one digestion refers to, so that a test can look at the sink, the rules and the
// entry after run() has returned. After a run the sink points at this object's own info, so a copy
// of a DigestRun would still read the entry of the one it was copied from.
struct DigestRun {
  CCleaveRules rules;
  CSequenceInfo info;
  OpenMassSet open;
  RecordingSink sink;
  std::string text;
  std::vector<ResidueReach> reach;  // empty: every candidate

  DigestRun() { test::makeTrypsin(rules); }

  std::vector<std::string> run(const std::string& sequence, Mode mode, int missed, int minLength,
                               int maxLength, bool ambiguity = false, int kind = 0) {
    // Kept as a member so that the characters given to describe() live as long as info, which
    // tests still read after the run.
    text = sequence;
    info.init(entrySetup(&rules, missed, kind));
    EXPECT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size())));
    DigestionSettings settings;
    settings.minLength = minLength;
    settings.maxLength = maxLength;
    settings.allowAmbiguity = ambiguity;
    sink.entry = &info;
    sink.seen.clear();
    std::int64_t progress = 0;
    // The open mass set lets candidates up to 20000 Da through, so what reaches the sink depends
    // on the mode, the length limits, the missed cleavages and the reach, not on query masses.
    const MassSetFilter sets[] = {open.filter};
    EntryDigester digester(info, settings, sets, sink.sink(), &progress);
    digester.limitToReach(reach);
    switch (mode) {
      case Mode::kSpecific:
        // The digest methods walk the fragments of the entry as it is now described, so these are
        // built after describe() and before the digest in the three enzyme modes.
        info.buildFragments(nullptr, false, false);
        digester.digestSpecific();
        break;
      case Mode::kSemi:
        info.buildFragments(nullptr, false, false);
        digester.digestSemiSpecific();
        break;
      case Mode::kSemiFast:
        info.buildFragments(nullptr, false, false);
        digester.digestSemiSpecificFast();
        break;
      case Mode::kNoEnzyme:
        digester.digestNoEnzyme();
        break;
      case Mode::kNoEnzymeFast:
        digester.digestNoEnzymeFast();
        break;
    }
    // Progress has to arrive at 100 in every mode, also for an entry too short to give a
    // candidate, as in the ShortEntry cases.
    EXPECT_EQ(progress, 100);
    return sink.spans();
  }
};

// Positions are zero-based and both ends are inclusive, so "0-3:0" is the first four residues with
// no missed cleavage.
struct CandidateCase {
  const char* name;
  const char* sequence;
  Mode mode;
  int missed;
  int minLength;
  int maxLength;
  int kind;                           // 0 protein, 1 translated frame
  std::vector<std::string> expected;  // start-end:missed, in the order tried
};

class CandidateListTest : public ::testing::TestWithParam<CandidateCase> {};

// The lists are compared as vectors, so a candidate out of order or given twice fails as well as
// one that is absent or extra.
TEST_P(CandidateListTest, GivesTheListedCandidates) {
  const CandidateCase& c = GetParam();
  DigestRun run;
  EXPECT_EQ(run.run(c.sequence, c.mode, c.missed, c.minLength, c.maxLength, false, c.kind),
            c.expected);
}

// In StopEndsJoining the '@' is at 5: 3-4 ends there and 6-8 starts anew, so no candidate spans it
// even with one missed cleavage allowed. In XEndsExtension the X at 3 rules out 3-5 and also the
// joined 0-5 and 0-8. In MaxLengthLimits 3-8 has exactly the six residues allowed, while joining
// it to either neighbour would make nine. In SemiSpecific 2-3 is kept for its start after K and
// 3-4 for its end at R.
INSTANTIATE_TEST_SUITE_P(
    SmallFasta, CandidateListTest,
    ::testing::Values(
        // The initiator M: 1..3 and 0..3 (across the initiator site, 0 missed).
        CandidateCase{"InitiatorMethionine",
                      "MAGKLLRGGK",
                      Mode::kSpecific,
                      1,
                      2,
                      50,
                      0,
                      {"0-3:0", "0-6:1", "1-3:0", "1-6:1", "4-6:0", "4-9:1", "7-9:0"}},
        // The fragment before '@' is never joined.
        CandidateCase{"StopEndsJoining",
                      "GGKAA@CCKDD",
                      Mode::kSpecific,
                      1,
                      2,
                      50,
                      1,
                      {"0-2:0", "0-4:1", "3-4:0", "6-8:0", "6-10:1", "9-10:0"}},
        // With the ambiguity flag off an X ends the extension of its start.
        CandidateCase{
            "XEndsExtension", "AAKXAKGGK", Mode::kSpecific, 2, 2, 50, 0, {"0-2:0", "6-8:0"}},
        CandidateCase{"MaxLengthLimits",
                      "AAKGGGGGKAAK",
                      Mode::kSpecific,
                      2,
                      2,
                      6,
                      0,
                      {"0-2:0", "3-8:0", "9-11:0"}},
        // No enzyme tries exactly the minimum length first.
        CandidateCase{"NoEnzymeMinimumFirst",
                      "ACDEFG",
                      Mode::kNoEnzyme,
                      0,
                      3,
                      4,
                      0,
                      {"0-2:0", "0-3:0", "1-3:0", "1-4:0", "2-4:0", "2-5:0", "3-5:0"}},
        CandidateCase{"NoEnzymeFast",
                      "ACDEFG",
                      Mode::kNoEnzymeFast,
                      0,
                      3,
                      4,
                      0,
                      {"0-2:0", "0-3:0", "1-3:0", "1-4:0", "2-4:0", "2-5:0", "3-5:0"}},
        CandidateCase{"NoEnzymeStopsAtStop",
                      "ACD@EFG",
                      Mode::kNoEnzyme,
                      0,
                      2,
                      4,
                      1,
                      {"0-1:0", "0-2:0", "1-2:0", "4-5:0", "4-6:0", "5-6:0"}},
        // An entry shorter than the minimum gives nothing.
        CandidateCase{"ShortEntrySpecific", "ACK", Mode::kSpecific, 1, 4, 50, 0, {}},
        CandidateCase{"ShortEntryNoEnzyme", "ACK", Mode::kNoEnzyme, 0, 4, 50, 0, {}},
        CandidateCase{"ShortEntrySemi", "ACK", Mode::kSemi, 1, 4, 50, 0, {}},
        CandidateCase{"SemiSpecific",
                      "AKGGRCC",
                      Mode::kSemi,
                      0,
                      2,
                      10,
                      0,
                      {"0-1:0", "2-3:0", "2-4:0", "3-4:0", "5-6:0"}}),
    [](const ::testing::TestParamInfo<CandidateCase>& info) { return info.param.name; });

// In "AAKDGG" the bond between K at 2 and D at 3 is cut both by the rule after K and by the rule
// before D. Each rule is digested on its own and the sink is not cleared in between, so 0-2 and
// 3-5 are listed once per rule.
TEST(IndependentEnzymeTest, ABondCutByTwoRulesGivesItsPeptidesTwice) {
  CCleaveRules rules;
  test::makeAspNAndLysC(rules);
  CSequenceInfo info;
  info.init(entrySetup(&rules, 0));
  const std::string text = "AAKDGG";
  ASSERT_TRUE(info.describe(text.c_str(), 6));
  OpenMassSet open;
  const MassSetFilter sets[] = {open.filter};
  RecordingSink sink;
  sink.entry = &info;
  DigestionSettings settings;
  settings.minLength = 2;
  std::int64_t progress = 0;
  EntryDigester digester(info, settings, sets, sink.sink(), &progress);
  // Fragments belong to one rule pair, so they are rebuilt for each pair, and the same pair goes
  // to the digest.
  for (const CleaveRulePair& pair : independentRulePairs(rules)) {
    info.buildFragments(&pair, false, false);
    digester.digestSpecific(&pair);
  }
  EXPECT_EQ(sink.spans(), (std::vector<std::string>{"0-2:0", "3-5:0", "0-2:0", "3-5:0"}));

  // Only the rule that cuts before D: "AAK" and "DGG" from it, nothing else.
  const std::vector<CleaveRulePair> pairs = independentRulePairs(rules);
  // With pairs[0], the rule before D, "AADKGG" is cut between 1 and 2 only, giving 0-1 (AA) and
  // 2-5 (DKGG). The K at 3 stays inside the second peptide and does not count as a missed
  // cleavage, because its rule is not part of this pair.
  const std::string other = "AADKGG";
  ASSERT_TRUE(info.describe(other.c_str(), 6));
  sink.seen.clear();
  info.buildFragments(&pairs[0], false, false);
  digester.digestSpecific(&pairs[0]);
  EXPECT_EQ(sink.spans(), (std::vector<std::string>{"0-1:0", "2-5:0"}));
}

// Brute force: a semi-specific candidate starts or ends at a site and holds
// at most `missed` internal sites.
std::set<std::pair<int, int>> semiByDefinition(const std::string& s, const CCleaveRules& rules,
                                               int missed, int minLength, int maxLength) {
  const int n = static_cast<int>(s.size());
  // site[i] stands for the bond between residues i and i + 1. The last residue has no bond after
  // it and stays false; the two ends of the sequence are accepted separately below.
  std::vector<bool> site(static_cast<std::size_t>(n), false);
  for (int i = 0; i + 1 < n; ++i) {
    site[static_cast<std::size_t>(i)] =
        isCleavageSite(rules, nullptr, static_cast<unsigned char>(s[static_cast<std::size_t>(i)]),
                       static_cast<unsigned char>(s[static_cast<std::size_t>(i) + 1]));
  }
  std::set<std::pair<int, int>> out;
  for (int a = 0; a < n; ++a) {
    // b is inclusive, so a minimum length of 3 makes the first candidate from a = 0 end at 2.
    for (int b = a + minLength - 1; b < n && b - a + 1 <= maxLength; ++b) {
      const bool startSite = a == 0 || site[static_cast<std::size_t>(a) - 1];
      const bool endSite = b == n - 1 || site[static_cast<std::size_t>(b)];
      int internal = 0;
      // Only bonds strictly inside a..b count; the one after b is the candidate's own end. In
      // "AKAR" with no missed cleavage, 0-1 passes, but 0-2 and 0-3 hold the bond after K and are
      // dropped.
      for (int i = a; i < b; ++i) internal += site[static_cast<std::size_t>(i)] ? 1 : 0;
      if ((startSite || endSite) && internal <= missed) out.insert({a, b});
    }
  }
  return out;
}

TEST(SemiSpecificTest, EachCandidateOnceAndEveryOneGiven) {
  std::mt19937 random(7);
  // Rich in K, R and P, so that sites, blocked sites and neighbouring sites are frequent. It has
  // no M, because semiByDefinition() knows nothing of the extra site after an initiator M.
  const std::string alphabet = "AKRGPDW";
  for (int round = 0; round < 40; ++round) {
    std::string sequence;
    const int length = 5 + static_cast<int>(random() % 30);
    for (int i = 0; i < length; ++i) sequence += alphabet[random() % alphabet.size()];
    if (sequence[0] == 'M') sequence[0] = 'A';
    const int missed = static_cast<int>(random() % 3);
    for (Mode mode : {Mode::kSemi, Mode::kSemiFast}) {
      DigestRun run;
      run.run(sequence, mode, missed, 3, 12);
      std::set<std::pair<int, int>> got;
      for (const auto& seen : run.sink.seen) {
        // The set would swallow a repeated candidate and the comparison below would still pass, so
        // repeats are caught here, at insertion.
        EXPECT_TRUE(got.insert({seen.start, seen.end}).second)
            << sequence << " twice: " << seen.start << "-" << seen.end;
      }
      EXPECT_EQ(got, semiByDefinition(sequence, run.rules, missed, 3, 12)) << sequence;
    }
  }
}

// Random queries: a candidate is recorded when its mass falls in a window.
struct WindowSink {
  // Has to be the entry being digested: both the mass and the recorded residues are read from it
  // at the moment of the call.
  const CSequenceInfo* entry = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  std::uint32_t terminal = 0;
  // Span, query index and residues together: variants of an ambiguous candidate share a span and
  // differ only in their residues, and one candidate may fall in several windows.
  std::set<std::tuple<int, int, int, std::string>> recorded;

  static bool match(void* self, const PeptideSpan& c, std::int32_t, std::int32_t) {
    auto* sink = static_cast<WindowSink*>(self);
    // Candidate masses are taken one unit below the residue sum, then raised by the terminal mass.
    // Both ends of a window are inclusive.
    const std::uint32_t mass = sink->entry->residueSum(c.start, c.end) - 1 + sink->terminal;
    bool any = false;
    for (std::size_t q = 0; q < sink->windows.size(); ++q) {
      if (mass < sink->windows[q].first || mass > sink->windows[q].second) continue;
      sink->recorded.insert(
          {c.start, c.end, static_cast<int>(q),
           std::string(sink->entry->residues + c.start, static_cast<std::size_t>(c.length()))});
      any = true;
    }
    return any;
  }
};

// A pre-filter may only save work, never lose a match. The fast and general digests are therefore
// run on the same entry and queries and must record the same set, and without ambiguity that set
// must equal a plain enumeration.
TEST(PreFilterPropertyTest, FastAndGeneralRecordTheSameMatches) {
  std::mt19937 random(11);
  const std::string alphabet = "ACDEFGHIKLMNPQRSTVWY";
  CCleaveRules rules;
  test::makeTrypsin(rules);
  for (int round = 0; round < 30; ++round) {
    // Every third round places a B and then an X; should both fall on one position, the X replaces
    // the B.
    const bool ambiguity = round % 3 == 2;
    std::string sequence;
    for (int i = 0; i < 120; ++i) sequence += alphabet[random() % alphabet.size()];
    if (ambiguity) {
      sequence[static_cast<std::size_t>(random() % 120)] = 'B';
      sequence[static_cast<std::size_t>(random() % 120)] = 'X';
    }
    const std::uint32_t terminal = test::units(test::kWaterDa);
    const std::uint32_t tolerance = test::units(0.3);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
    MassSetFilter set;
    std::uint32_t lowest = UINT32_MAX;
    std::uint32_t highest = 0;
    // Half-dalton bins, since a shift by 15 divides by 32768 of the 65536 units in a dalton. 4000
    // bins reach 2000 Da, above the highest window end of about 1900.3 Da. Bins without a query
    // keep -1.
    std::vector<std::int32_t> lastQuery(4000, -1);
    for (int q = 0; q < 25; ++q) {
      const std::uint32_t centre = test::units(400.0 + (random() % 1500000) / 1000.0);
      windows.push_back({centre - tolerance, centre + tolerance});
      lowest = std::min(lowest, centre - tolerance);
      highest = std::max(highest, centre + tolerance);
      // Marks every bin the window touches: a centre of 500 Da spans 499.7 to 500.3 and marks bins
      // 999 and 1000. Queries come in rising order, so a shared bin ends up with the highest
      // index.
      for (std::uint32_t bin = (centre - tolerance) >> 15; bin <= (centre + tolerance) >> 15;
           ++bin) {
        lastQuery[bin] = q;
      }
    }
    set.lowestQueryMass = lowest;
    set.highestQueryMass = highest;
    // The same limits without the terminal mass. The lowest window starts near 399.7 Da, so the
    // unsigned subtraction cannot wrap.
    set.lowestResidueMass = lowest - terminal;
    set.highestResidueMass = highest - terminal;
    set.lastQuery = lastQuery;
    set.terminalMass = set.minTerminalMass = set.maxTerminalMass = terminal;
    // Extremes of the general filter: X from G to W, B from N to D.
    static std::uint32_t minMass[256];
    static std::uint32_t maxMass[256];
    for (int c = 0; c < 256; ++c) {
      minMass[c] = maxMass[c] = test::residueMasses().masses[c];
    }
    minMass['X'] = test::residueMasses()['G'];
    maxMass['X'] = test::residueMasses()['W'];
    minMass['B'] = test::residueMasses()['N'];
    maxMass['B'] = test::residueMasses()['D'];
    set.minResidueMass = minMass;
    set.maxResidueMass = maxMass;
    // The margins tell how far a variant's mass can lie from the nominal one: about 75.08 Da up to
    // W and 53.98 Da down to G for the X at 111. The sequence holds at most one B, so three times
    // its distance to D or N is more than that B can shift it.
    if (ambiguity) {
      set.xAbove = test::residueMasses()['W'] - test::residueMasses()['X'];
      set.xBelow = test::residueMasses()['X'] - test::residueMasses()['G'];
      set.bzAbove = 3 * (test::residueMasses()['D'] - test::residueMasses()['B']);
      set.bzBelow = 3 * (test::residueMasses()['B'] - test::residueMasses()['N']);
    }

    CSequenceInfo info;
    info.init(entrySetup(&rules, 1));
    ASSERT_TRUE(info.describe(sequence.c_str(), static_cast<int>(sequence.size())));
    info.buildFragments(nullptr, false, false);
    DigestionSettings settings;
    settings.minLength = 4;
    settings.maxLength = 20;
    settings.allowAmbiguity = ambiguity;
    const MassSetFilter sets[] = {set};
    // Each digest gets a new sink and a new digester but shares info, so a digest that substitutes
    // residues has to leave the entry as it found it for the next one.
    auto recorded = [&](auto digest) {
      WindowSink sink;
      sink.entry = &info;
      sink.windows = windows;
      sink.terminal = terminal;
      std::int64_t progress = 0;
      EntryDigester digester(info, settings, sets, {&sink, &WindowSink::match, nullptr}, &progress);
      digest(digester);
      return sink.recorded;
    };
    const auto fastNone = recorded([](EntryDigester& d) { d.digestNoEnzymeFast(); });
    const auto generalNone = recorded([](EntryDigester& d) { d.digestNoEnzyme(); });
    EXPECT_EQ(fastNone, generalNone) << sequence;
    const auto fastSemi = recorded([](EntryDigester& d) { d.digestSemiSpecificFast(); });
    const auto generalSemi = recorded([](EntryDigester& d) { d.digestSemiSpecific(); });
    EXPECT_EQ(fastSemi, generalSemi) << sequence;
    // The enumeration reads the residues as written and substitutes nothing, so it can only be
    // compared when there is no X or B.
    if (!ambiguity) {
      // Against every sub-sequence in the length limits.
      std::set<std::tuple<int, int, int, std::string>> all;
      WindowSink brute;
      brute.entry = &info;
      brute.windows = windows;
      brute.terminal = terminal;
      for (int a = 0; a < 120; ++a) {
        // Lengths 4 to 20, the same limits as in the settings. match() is called directly, so no
        // pre-filter has a say in this set.
        for (int b = a + 3; b < 120 && b - a < 20; ++b) {
          PeptideSpan c;
          c.start = a;
          c.end = b;
          WindowSink::match(&brute, c, 0, 0);
        }
      }
      EXPECT_EQ(fastNone, brute.recorded) << sequence;
    }
  }
}

// Error-tolerant work: a candidate carries one unsuspected modification, on
// as many of its sites as it has (up to a copy limit). Whatever the general
// pre-filter's bounds pass over, no such placement brings into a window.
struct UnsuspectedSink {
  const CSequenceInfo* entry = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  std::uint32_t terminal = 0;
  // Per residue letter, the deltas of the modifications on it (units).
  std::vector<std::pair<char, std::int32_t>> mods;
  int copies = 1;
  std::set<std::tuple<int, int, int>> recorded;

  static bool match(void* self, const PeptideSpan& c, std::int32_t, std::int32_t) {
    auto* sink = static_cast<UnsuspectedSink*>(self);
    // Signed 64-bit, because a large loss on several copies can bring a state below zero; an
    // unsigned value would wrap round to a high mass.
    const std::int64_t mass = std::int64_t{sink->entry->residueSum(c.start, c.end)} - 1 + sink->terminal;
    std::vector<std::int64_t> states{mass};
    // Modifications are tried one at a time and never mixed. With three matching residues and a
    // limit of two copies, the states added are mass + delta and mass + 2 * delta.
    for (const auto& [residue, delta] : sink->mods) {
      int sites = 0;
      for (int i = c.start; i <= c.end; ++i) sites += sink->entry->residues[i] == residue ? 1 : 0;
      for (int k = 1; k <= std::min(sites, sink->copies); ++k) states.push_back(mass + k * delta);
    }
    bool any = false;
    for (const std::int64_t state : states) {
      for (std::size_t q = 0; q < sink->windows.size(); ++q) {
        if (state < sink->windows[q].first || state > sink->windows[q].second) continue;
        sink->recorded.insert({c.start, c.end, static_cast<int>(q)});
        any = true;
      }
    }
    return any;
  }
};

TEST(PreFilterPropertyTest, UnsuspectedStepsPassOverNoReachableCandidate) {
  std::mt19937 random(29);
  const std::string alphabet = "ACDEFGHIKLMNPQRSTVWY";
  CCleaveRules rules;
  test::makeTrypsin(rules);
  for (int round = 0; round < 40; ++round) {
    std::string sequence;
    for (int i = 0; i < 100; ++i) sequence += alphabet[random() % alphabet.size()];
    UnsuspectedSink sink;
    sink.terminal = test::units(test::kWaterDa);
    sink.copies = 1 + round % 3;
    // Gains and losses on a few residues; every other round has losses
    // larger than some residues, whose candidates' lower bounds then do not
    // grow with them.
    static std::int32_t down[256];
    static std::int32_t up[256];
    // The arrays are static and keep their contents from one round to the next, so the previous
    // round's steps have to be cleared.
    std::fill(std::begin(down), std::end(down), 0);
    std::fill(std::begin(up), std::end(up), 0);
    // Deltas run from 5 to just under 55 Da in even rounds and to just under 405 Da in odd ones.
    // Even rounds thus stay below glycine, the lightest residue at about 57.02 Da.
    const int largest = round % 2 == 0 ? 50000 : 400000;
    for (int m = 0; m < 4; ++m) {
      const char residue = alphabet[random() % alphabet.size()];
      const double da = (random() % 2 == 0 ? -1.0 : 1.0) * (5.0 + (random() % largest) / 1000.0);
      const auto delta = static_cast<std::int32_t>(da * 65536.0);
      sink.mods.push_back({residue, delta});
      const auto c = static_cast<unsigned char>(residue);
      // Two modifications can land on one residue, so the largest loss and the largest gain are
      // kept. A residue with gains only keeps a loss of 0, the unmodified state.
      down[c] = std::min(down[c], delta);
      up[c] = std::max(up[c], delta);
    }
    const std::uint32_t tolerance = test::units(0.3);
    // The bins and the residue mass limits are left at their defaults here; only digestNoEnzyme()
    // is run on this set.
    MassSetFilter set;
    std::uint32_t lowest = UINT32_MAX;
    std::uint32_t highest = 0;
    for (int q = 0; q < 8; ++q) {
      const std::uint32_t centre = test::units(600.0 + (random() % 1200000) / 1000.0);
      sink.windows.push_back({centre - tolerance, centre + tolerance});
      lowest = std::min(lowest, centre - tolerance);
      highest = std::max(highest, centre + tolerance);
    }
    set.lowestQueryMass = lowest;
    set.highestQueryMass = highest;
    set.terminalMass = set.minTerminalMass = set.maxTerminalMass = sink.terminal;
    set.minResidueMass = set.maxResidueMass = test::residueMasses().masses;
    set.unsuspectedResidueDown = down;
    set.unsuspectedResidueUp = up;
    set.unsuspectedCopies = sink.copies;
    for (const char residue : alphabet) {
      const auto c = static_cast<unsigned char>(residue);
      // A loss larger than the residue itself makes the lower bound fall as the candidate grows:
      // glycine with a loss of 100 Da adds about -43 Da. The flag is cleared then, as a longer
      // candidate may reach a window that a shorter one is too heavy for.
      if (std::int64_t{test::residueMasses()[residue]} + down[c] < 0) {
        set.unsuspectedStepsKeepGrowth = false;
      }
    }

    CSequenceInfo info;
    info.init(entrySetup(&rules, 1));
    ASSERT_TRUE(info.describe(sequence.c_str(), static_cast<int>(sequence.size())));
    info.buildFragments(nullptr, false, false);
    sink.entry = &info;
    DigestionSettings settings;
    settings.minLength = 4;
    settings.maxLength = 30;
    const MassSetFilter sets[] = {set};
    std::int64_t progress = 0;
    EntryDigester digester(info, settings, sets, {&sink, &UnsuspectedSink::match, nullptr},
                           &progress);
    digester.digestNoEnzyme();
    // Copied before clearing, because the same sink next collects the enumeration of all spans of
    // 4 to 30 residues.
    const auto digested = sink.recorded;
    sink.recorded.clear();
    for (int a = 0; a < 100; ++a) {
      for (int b = a + 3; b < 100 && b - a < 30; ++b) {
        PeptideSpan c;
        c.start = a;
        c.end = b;
        UnsuspectedSink::match(&sink, c, 0, 0);
      }
    }
    // Two empty sets would compare equal, so each round must have at least one reachable
    // candidate.
    EXPECT_FALSE(sink.recorded.empty()) << sequence;
    EXPECT_EQ(digested, sink.recorded) << sequence;
  }
}

// The X at 4 lies in the fragment 3-6, "AXGR", which goes to the sink once for each of the 20
// residues X can stand for.
TEST(DigestionAmbiguityTest, VariantsOfACandidateGoToTheSink) {
  DigestRun run;
  run.run("GGKAXGR", Mode::kSpecific, 0, 2, 50, true);
  std::set<std::string> peptides;
  for (const auto& seen : run.sink.seen) {
    if (seen.start == 3) peptides.insert(seen.residues);
  }
  EXPECT_EQ(peptides.size(), 20u);
  EXPECT_TRUE(peptides.count("AKGR"));
  // The variant with K inside reports its missed cleavage.
  for (const auto& seen : run.sink.seen) {
    // K in place of X puts a cleavage site before the G. The variant is handed over with a count
    // of 1 although the run allows 0 missed cleavages.
    if (seen.residues == "AKGR") {
      EXPECT_EQ(seen.missed, 1);
    }
    if (seen.residues == "AAGR") {
      EXPECT_EQ(seen.missed, 0);
    }
  }
  // The substitutions must be undone by the end of the digest, with the X back in its place.
  EXPECT_EQ(std::string(run.info.residues, 7), "GGKAXGR");
}

// Limited to a reach, every mode hands over exactly the candidates it hands
// over unlimited whose residue mass (each substituted variant's own) lies in
// the reach.
TEST(DigestionReachTest, OnlyCandidatesInReachGoToTheSink) {
  // Residues only, without the terminal mass, and one unit below the sum, as in the window sinks.
  // The minimum length of 2 keeps the sum above zero.
  const auto residueMass = [](const std::string& residues) {
    std::uint32_t sum = 0;
    for (char r : residues) sum += test::residueMasses()[r];
    return sum - 1;
  };
  ResidueReach reach;
  reach.low = test::units(300.0);
  reach.high = test::units(520.0);
  for (const Mode mode : {Mode::kSpecific, Mode::kSemi, Mode::kSemiFast, Mode::kNoEnzyme}) {
    for (const bool ambiguity : {false, true}) {
      if (ambiguity && mode != Mode::kSpecific && mode != Mode::kSemi) continue;
      // Brings together an initiator M, an X, and a K before P that trypsin does not cut.
      const std::string sequence = "MGGKAXGRWMMKPWSRAAKCDER";
      DigestRun all;
      all.run(sequence, mode, 2, 2, 30, ambiguity);
      DigestRun limited;
      limited.reach = {reach};
      limited.run(sequence, mode, 2, 2, 30, ambiguity);
      std::vector<RecordingSink::Seen> expected;
      for (const RecordingSink::Seen& seen : all.sink.seen) {
        // Filtering the unlimited run keeps its order, so the comparison below also covers the
        // order and the missed cleavage counts of the limited run.
        if (reach.reaches(residueMass(seen.residues))) expected.push_back(seen);
      }
      // The reach has to let some candidates through and hold some back; otherwise the comparison
      // would pass without testing the limit.
      EXPECT_FALSE(expected.empty());
      EXPECT_LT(expected.size(), all.sink.seen.size());
      EXPECT_EQ(limited.sink.seen, expected)
          << "mode " << static_cast<int>(mode) << ", ambiguity " << ambiguity;
    }
  }
}

}  // namespace
}  // namespace korvex
