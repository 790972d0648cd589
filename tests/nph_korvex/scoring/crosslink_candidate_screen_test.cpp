#include "nph_korvex/scoring/crosslink_candidate_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nph_korvex/scoring/crosslink_first_scorers.h"

namespace korvex {
namespace {

constexpr std::uint32_t kScreenUnitsPerDa = 65536;
constexpr std::uint32_t kHalfWindow = kScreenUnitsPerDa / 4;

std::uint32_t daltons(double mass) {
  return static_cast<std::uint32_t>(mass * kScreenUnitsPerDa + 0.5);
}

FragmentMasses screenMasses() {
  FragmentMasses masses;
  masses.hydrogen = static_cast<std::int32_t>(daltons(1.007825));
  masses.electron = static_cast<std::int32_t>(daltons(0.000549));
  masses.water = static_cast<std::int32_t>(daltons(18.010565));
  masses.residueMasses['A'] = static_cast<std::int32_t>(daltons(71.03711));
  masses.residueMasses['G'] = static_cast<std::int32_t>(daltons(57.02146));
  masses.residueMasses['K'] = static_cast<std::int32_t>(daltons(128.09496));
  masses.residueMasses['L'] = static_cast<std::int32_t>(daltons(113.08406));
  masses.residueMasses['R'] = static_cast<std::int32_t>(daltons(156.10111));
  masses.residueMasses['S'] = static_cast<std::int32_t>(daltons(87.03203));
  return masses;
}

// A spectrum of singly charged peaks with a window of a quarter dalton
// either side, indexed by 2-Da bins as the ion score's queries are.
class PeakList {
 public:
  explicit PeakList(std::vector<std::uint32_t> mz) {
    std::sort(mz.begin(), mz.end());
    for (std::uint32_t m : mz) {
      SelectedPeak window;
      window.lowerBound = static_cast<std::int32_t>(m - kHalfWindow);
      window.upperBound = static_cast<std::int32_t>(m + kHalfWindow);
      m_windows.push_back(window);
    }
    const std::int32_t highest = m_windows.empty() ? -1 : m_windows.back().upperBound >> 17;
    m_bins.assign(static_cast<std::size_t>(highest + 1), -1);
    for (std::int32_t bin = 0; bin <= highest; ++bin) {
      for (std::size_t w = 0; w < m_windows.size(); ++w) {
        if ((m_windows[w].upperBound >> 17) >= bin) {
          m_bins[static_cast<std::size_t>(bin)] = static_cast<std::int16_t>(w);
          break;
        }
      }
    }
    m_windows.push_back(SelectedPeak{});  // the end record
    m_query.peakWindows = m_windows.data();
    m_query.windowCount = static_cast<std::int32_t>(m_windows.size()) - 1;
    m_query.binIndex = m_bins.data();
    m_query.highestBin = highest;
  }
  const IonScoreQuery& query() const { return m_query; }

 private:
  std::vector<SelectedPeak> m_windows;
  std::vector<std::int16_t> m_bins;
  IonScoreQuery m_query;
};

// The singly charged b and y ions of peptide with carried on every ion
// that holds position site.
std::vector<std::uint32_t> linkedIons(const FragmentMasses& masses, const std::string& peptide,
                                      std::int32_t site, std::uint32_t carried) {
  const auto proton = static_cast<std::uint32_t>(masses.hydrogen - masses.electron);
  std::uint32_t whole = 0;
  for (char r : peptide) whole += static_cast<std::uint32_t>(masses.residue(r));
  std::vector<std::uint32_t> ions;
  std::uint32_t prefix = 0;
  for (std::size_t i = 1; i < peptide.size(); ++i) {
    prefix += static_cast<std::uint32_t>(masses.residue(peptide[i - 1]));
    const bool onB = site < static_cast<std::int32_t>(i);
    ions.push_back(prefix + proton + (onB ? carried : 0));
    ions.push_back(whole - prefix + static_cast<std::uint32_t>(masses.water) + proton +
                   (onB ? 0 : carried));
  }
  return ions;
}

// A peptide's ions with the partner's mass on the right site are all
// found; on a site that moves the ions carrying it, or with another
// carried mass, only those without the link are; the best of the sites
// offered counts.
TEST(CrosslinkCandidateScreenTest, CountsTheIonsOfTheBestLinkSiteWithTheCarriedMass) {
  const FragmentMasses masses = screenMasses();
  const std::string peptide = "GAKLSR";  // five b and five y ions
  const std::uint32_t carried = daltons(1000.5);
  const PeakList peaks(linkedIons(masses, peptide, 2, carried));
  const ScreenQuery query{&peaks.query(), 0, 2};
  struct Case {
    std::vector<std::int32_t> sites;
    std::uint32_t carried;
    std::int32_t ions;
  };
  const Case cases[] = {
      {{2}, carried, 10},
      {{-1, 2}, carried, 10},
      {{-1}, carried, 6},                // b1, b2, y4 and y5 lose their peaks
      {{6}, carried, 4},                 // the C-terminus: only b1, b2, y4 and y5 keep them
      {{2}, carried + daltons(3.0), 5},  // the ions without the link
      {{}, carried, 0},
  };
  // The same counts when the windows' bins settle the masses no window
  // reaches.
  PeakWindowBins bins;
  bins.cover(peaks.query());
  const ScreenQuery binned{&peaks.query(), 0, 2, &bins};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sites));
    EXPECT_EQ(openMassIonCount(masses, query, peptide, c.sites, c.carried), c.ions);
    EXPECT_EQ(openMassIonCount(masses, binned, peptide, c.sites, c.carried), c.ions);
  }
}

// Across windows of a quarter dalton either side, two of them overlapping,
// mass by mass (1/1024 Da apart): a mass in some window lies in a bin
// marked as reached, and a bin marked as held whole holds only masses in
// some window; covering another query forgets the last one's windows.
TEST(CrosslinkCandidateScreenTest, TheWindowsBinsAgreeWithTheWindows) {
  const PeakList peaks({daltons(300.2), daltons(300.45), daltons(1250.7)});
  const PeakList other({daltons(800.0)});
  PeakWindowBins bins;
  bins.cover(peaks.query());
  const IonScoreQuery& query = peaks.query();
  const auto inAWindow = [&](std::uint32_t mass) {
    for (std::int32_t w = 0; w < query.windowCount; ++w) {
      if (windowLower(query.peakWindows[w]) <= mass && mass <= windowUpper(query.peakWindows[w])) {
        return true;
      }
    }
    return false;
  };
  std::int32_t held = 0;
  std::int32_t whole = 0;
  for (const double from : {299.5, 1249.9}) {
    for (std::uint32_t mass = daltons(from); mass < daltons(from + 1.6); mass += 64) {
      const bool in = inAWindow(mass);
      held += in ? 1 : 0;
      whole += bins.surelyHolds(mass) ? 1 : 0;
      EXPECT_TRUE(!in || bins.mayHold(mass)) << mass;
      EXPECT_TRUE(in || !bins.surelyHolds(mass)) << mass;
    }
  }
  // Most masses in a window are settled without looking them up.
  EXPECT_GT(whole, held * 3 / 4);
  EXPECT_FALSE(bins.mayHold(daltons(800.0)));
  bins.cover(other.query());
  EXPECT_FALSE(bins.mayHold(daltons(300.2)));
  EXPECT_TRUE(bins.surelyHolds(daltons(800.0)));
}

constexpr double kScreenLinkerDa = 138.06808;

std::uint32_t residueSum(const FragmentMasses& masses, std::string_view peptide) {
  std::uint32_t sum = 0;
  for (char r : peptide) sum += static_cast<std::uint32_t>(masses.residue(r));
  return sum;
}

// Candidate records of peptides, each with its own residue mass.
std::vector<CrosslinkCandidateTuple> candidatesOf(const std::vector<std::string>& peptides,
                                                  const FragmentMasses& masses,
                                                  std::deque<CPepResProtein>& occurrences) {
  std::vector<CrosslinkCandidateTuple> candidates;
  for (const std::string& peptide : peptides) {
    CrosslinkCandidateTuple candidate;
    candidate.peptide = peptide;
    candidate.massMinusOne = residueSum(masses, peptide) - 1;
    candidate.occurrences.push_back(&occurrences.emplace_back());
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Ion queries of charge 2 whose pairs a linker of kScreenLinkerDa joins
// on lysines: each its precursor (1/65536 Da) and peaks.
class LysineLinkQuery {
 public:
  using Spectrum = std::pair<std::uint32_t, std::vector<std::uint32_t>>;

  LysineLinkQuery(std::uint32_t precursor, std::vector<std::uint32_t> peaks)
      : LysineLinkQuery({Spectrum{precursor, std::move(peaks)}}) {}
  explicit LysineLinkQuery(std::vector<Spectrum> spectra) {
    m_peaks.reserve(spectra.size());
    for (auto& [precursor, peaks] : spectra) {
      m_peaks.emplace_back(std::move(peaks));
      m_ionQueries.push_back(m_peaks.back().query());
      MatchQuery& query = m_queries.emplace_back();
      query.flags = kMatchHasWindow | kMatchHasIons;
      query.precursor = precursor;
      query.low = precursor - kScreenUnitsPerDa / 2;
      query.high = precursor + kScreenUnitsPerDa / 2;
      query.precursorDa = static_cast<double>(precursor) / kScreenUnitsPerDa;
      query.charge = 2;
    }
    m_lysine['K'] = 1;
    m_set.mods = {&m_link, 1};
    m_set.classSiteTables = m_classTables;
    m_set.terminals = {&m_terminal, 1};
    m_inputs.queries = m_queries;
    m_inputs.massSets = {&m_set, 1};
    m_inputs.entry.tables.siteTables = {{m_lysine.data()}};
    m_inputs.limits.maxPepNumModifiedSites = 1;
    m_inputs.limits.maxPepNumVarMods = 1;
    m_inputs.crosslinkPartner.minPrecursorMr = 0.0;
    m_inputs.crosslinkPartner.minCharge = 1;
    m_sites.add(LinkerSites::kResidues, "K");
  }
  LysineLinkQuery(const LysineLinkQuery&) = delete;
  LysineLinkQuery& operator=(const LysineLinkQuery&) = delete;

  CrosslinkCandidateScreen screen(const FragmentMasses& masses,
                                  const std::vector<CrosslinkCandidateTuple>& candidates,
                                  int threads, std::size_t kept) const {
    return CrosslinkCandidateScreen(m_inputs, m_ionQueries, masses, m_sites, candidates, threads,
                                    kept);
  }

 private:
  std::vector<PeakList> m_peaks;
  std::vector<IonScoreQuery> m_ionQueries;
  std::vector<MatchQuery> m_queries;
  std::array<std::uint8_t, 256> m_lysine{};
  VariableMod m_link{.delta = static_cast<std::int32_t>(daltons(kScreenLinkerDa)),
                     .crosslinker = true};
  std::int32_t m_classTables[1] = {0};
  TerminalGroup m_terminal;
  MatchMassSet m_set;
  GroupSearchInputs m_inputs;
  LinkerSites m_sites;
};

// Candidates of the same residues in other orders against a spectrum of
// one of them linked on its lysine: a query keeps the one its peaks
// explain, scores only the pairs that hold it, and on any number of
// threads the same; with no more candidates than it keeps it scores every
// pair.
TEST(CrosslinkCandidateScreenTest, AQueryScoresThePairsOfTheCandidatesItRatesBest) {
  const FragmentMasses masses = screenMasses();
  std::deque<CPepResProtein> occurrences;
  const std::vector<CrosslinkCandidateTuple> candidates =
      candidatesOf({"SLKAGR", "GAKLSR", "RAKGSL", "LGKSAR"}, masses, occurrences);
  // The partner is any of the candidates, joined by a linker on lysines.
  const std::uint32_t residues = residueSum(masses, "GAKLSR");
  const std::uint32_t carried =
      residues + daltons(kScreenLinkerDa) - static_cast<std::uint32_t>(masses.water);
  const LysineLinkQuery query(residues + static_cast<std::uint32_t>(masses.water) + carried,
                              linkedIons(masses, "GAKLSR", 2, carried));

  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const CrosslinkCandidateScreen screen = query.screen(masses, candidates, threads, 1);
    ASSERT_TRUE(screen.keptOf(0).has_value());
    EXPECT_EQ(*screen.keptOf(0), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(screen.scoresPair(0, candidates[1], candidates[0]));
    EXPECT_TRUE(screen.scoresPair(0, candidates[3], candidates[1]));
    EXPECT_FALSE(screen.scoresPair(0, candidates[0], candidates[2]));
  }
  const CrosslinkCandidateScreen everyPair = query.screen(masses, candidates, 1, 4);
  EXPECT_FALSE(everyPair.keptOf(0).has_value());
  EXPECT_TRUE(everyPair.scoresPair(0, candidates[0], candidates[2]));
}

// Candidates listed heaviest first, against a precursor that the first
// and fourth complete, and the second and third: a candidate no partner
// completes is never kept, however well its ions rate (the fifth: its
// first b ion is the only peak), and among equal ratings the earlier
// candidates are kept, whatever their masses.
TEST(CrosslinkCandidateScreenTest, TiesKeepTheEarlierCandidatesAmongThoseAPartnerCompletes) {
  const FragmentMasses masses = screenMasses();
  std::deque<CPepResProtein> occurrences;
  const std::vector<CrosslinkCandidateTuple> candidates =
      candidatesOf({"LLKR", "LGKR", "GLKR", "GGKR", "SSKR"}, masses, occurrences);
  const auto proton = static_cast<std::uint32_t>(masses.hydrogen - masses.electron);
  const LysineLinkQuery query(
      residueSum(masses, "LLKR") + residueSum(masses, "GGKR") + daltons(kScreenLinkerDa),
      {residueSum(masses, "S") + proton});
  using Kept = std::optional<std::vector<std::uint32_t>>;
  const std::pair<std::size_t, Kept> cases[] = {
      {1, Kept{{0}}},
      {2, Kept{{0, 1}}},
      {3, Kept{{0, 1, 2}}},
      {4, std::nullopt},  // no more rated than kept: every pair
  };
  for (const auto& [kept, expected] : cases) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(query.screen(masses, candidates, 1, kept).keptOf(0), expected);
  }
}

// Kept lists as a rating leaves them: a query scores a pair when it keeps
// either candidate or keeps no list at all; the candidates' numbers and
// their records give the same answers, and a number or query out of reach
// scores the pair.
TEST(CrosslinkCandidateScreenTest, APairIsScoredByTheQueriesThatKeepEitherOfItsCandidates) {
  const std::vector<CrosslinkCandidateTuple> candidates(5);
  using List = std::vector<std::uint32_t>;
  using Kept = std::optional<List>;
  const CrosslinkCandidateScreen screen(candidates, {Kept{List{1}}, std::nullopt, Kept{List{1, 3}},
                                                     Kept{List{}}, Kept{List{0, 3, 4}}});
  struct Case {
    std::int32_t query;
    std::size_t first, partner;
    bool scored;
  };
  const Case cases[] = {
      {0, 1, 2, true},  {0, 2, 1, true},  {0, 0, 2, false}, {0, 3, 4, false}, {1, 0, 2, true},
      {2, 2, 3, true},  {2, 0, 4, false}, {3, 1, 3, false}, {4, 4, 2, true},  {4, 1, 2, false},
      {-1, 0, 2, true}, {5, 0, 2, true},  {0, 0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query << ": " << c.first << "+" << c.partner);
    EXPECT_EQ(screen.scoresPair(c.query, c.first, c.partner), c.scored);
    if (c.first < candidates.size() && c.partner < candidates.size()) {
      EXPECT_EQ(screen.scoresPair(c.query, candidates[c.first], candidates[c.partner]), c.scored);
    }
  }
  const bool keptBySome[] = {true, true, false, true, true, true};
  for (std::size_t c = 0; c < std::size(keptBySome); ++c) {
    EXPECT_EQ(screen.keptBySome(c), keptBySome[c]) << c;
  }
  // Kept numbers past the candidates are dropped.
  const CrosslinkCandidateScreen pastTheEnd(candidates, {Kept{List{2, 7}}});
  EXPECT_EQ(*pastTheEnd.keptOf(0), List{2});
  EXPECT_FALSE(pastTheEnd.scoresPair(0, 0, 1));
  EXPECT_TRUE(pastTheEnd.scoresPair(0, 0, 2));
}

// Queries of pairs of unequal sizes, so that their ratings cost
// unequally, among candidates of three compositions (four orders each):
// whatever the number of threads that share the queries, each keeps the
// same candidates.
TEST(CrosslinkCandidateScreenTest, AnyNumberOfThreadsKeepsTheSameCandidates) {
  const FragmentMasses masses = screenMasses();
  std::deque<CPepResProtein> occurrences;
  const std::vector<std::string> peptides = {
      "GAKLSR", "SLKAGR", "LGKSAR", "RAKGSL",  // 0-3
      "GGKLR",  "LGKGR",  "RGKGL",  "GLKRG",   // 4-7
      "SSKAAR", "ASKSAR", "RAKSSA", "SAKRAS",  // 8-11
  };
  const std::vector<CrosslinkCandidateTuple> candidates =
      candidatesOf(peptides, masses, occurrences);
  const std::pair<std::size_t, std::size_t> pairs[] = {{0, 4}, {5, 9}, {10, 2}, {3, 11}, {6, 7}};
  std::vector<LysineLinkQuery::Spectrum> spectra;
  for (const auto& [peptide, partner] : pairs) {
    const std::uint32_t carried = residueSum(masses, peptides[partner]) + daltons(kScreenLinkerDa) -
                                  static_cast<std::uint32_t>(masses.water);
    spectra.emplace_back(
        residueSum(masses, peptides[peptide]) + static_cast<std::uint32_t>(masses.water) + carried,
        linkedIons(masses, peptides[peptide], 2, carried));
  }
  const LysineLinkQuery queries(std::move(spectra));
  const CrosslinkCandidateScreen alone = queries.screen(masses, candidates, 1, 2);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const CrosslinkCandidateScreen shared = queries.screen(masses, candidates, threads, 2);
    for (std::int32_t q = 0; q < static_cast<std::int32_t>(std::size(pairs)); ++q) {
      // Each query rates more candidates than it keeps: a list.
      ASSERT_TRUE(alone.keptOf(q).has_value()) << q;
      EXPECT_EQ(shared.keptOf(q), alone.keptOf(q)) << q;
    }
  }
}

// A candidate's keeper word names its only keeper exactly, or holds a bit
// per block of neighbouring keepers when it has several: 31 blocks of
// queries as even as whole queries allow (70 queries: two or three a
// block); a number past the candidates has every bit. Whether a query may
// keep the candidate is then exact with none or one keeper, and never
// false for a query that keeps it; with several, true for a query of a
// keeper's block.
TEST(CrosslinkCandidateScreenTest, AKeeperWordTellsWhichQueriesMayKeepTheCandidate) {
  const std::vector<CrosslinkCandidateTuple> candidates(5);
  using List = std::vector<std::uint32_t>;
  std::vector<std::optional<List>> kept(70, List{});
  kept[1] = List{1};
  kept[2] = List{1, 3};
  kept[7] = std::nullopt;  // scores every pair, keeps nothing
  kept[66] = List{3};
  kept[69] = List{0};
  const CrosslinkCandidateScreen screen(candidates, kept);
  const auto several = [](std::initializer_list<int> set) {
    std::uint32_t out = 0x80000000u;
    for (const int bit : set) out |= 1U << bit;
    return out;
  };
  // Queries 1 and 2 lie in block 0; 66 in block 29.
  const std::uint32_t expected[] = {70, several({0}), 0, several({0, 29}), 0, ~0U};
  for (std::size_t c = 0; c < std::size(expected); ++c) {
    SCOPED_TRACE(c);
    const std::uint32_t word = screen.keeperWord(c);
    EXPECT_EQ(word, expected[c]);
    for (std::int32_t query = 0; query < 70; ++query) {
      const auto& list = kept[static_cast<std::size_t>(query)];
      const bool keeps =
          c < candidates.size() && list && std::find(list->begin(), list->end(), c) != list->end();
      const bool mayKeep = screen.mayKeep(word, query);
      if (keeps) {
        EXPECT_TRUE(mayKeep) << query;
      }
      if (c != 1 && c != 3 && c < candidates.size()) {
        EXPECT_EQ(mayKeep, keeps) << query;
      }
    }
  }
  struct Case {
    std::size_t queries;
    std::uint32_t keeper;  // one of two keepers of candidate 1, query 0 the other
    std::int32_t query;
    bool mayKeep;
  };
  const Case cases[] = {
      {31, 5, 5, true},        {31, 5, 6, false},      {62, 10, 11, true},
      {62, 10, 12, false},     {1000, 500, 510, true}, {1000, 500, 470, false},
      {1000, 500, 530, false}, {1000, 999, 980, true}, {1000, 999, 960, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.queries << " queries, keeper " << c.keeper << ", query " << c.query);
    std::vector<std::optional<List>> wide(c.queries, List{});
    wide[0] = List{1};
    wide[c.keeper] = List{1};
    const CrosslinkCandidateScreen chunk(candidates, wide);
    EXPECT_EQ(chunk.mayKeep(chunk.keeperWord(1), c.query), c.mayKeep);
  }
}

// What the crosslink pass asks of a pair reached by a query, told apart
// in two halves: whether the query scores every pair of the first (it
// keeps the first, or keeps no list), a bit per query moved from first to
// first; otherwise whether it keeps the partner, its keeper word asked
// before its keepers. Over firsts with no, one and several keepers
// (neighbours among them), a query that scores every pair, queries and
// candidates past the screen's, in an order that moves between them, and
// chunks of fewer queries than a keeper's row has bits and of more, the
// halves and the pair's check answer as the kept lists say.
TEST(CrosslinkCandidateScreenTest, AFirstsScorersAndAPartnersKeepersAnswerAsThePairsCheck) {
  const std::vector<CrosslinkCandidateTuple> candidates(4);
  using List = std::vector<std::uint32_t>;
  CrosslinkFirstScorers scorers;
  for (const std::size_t queries : {300, 1100}) {
    SCOPED_TRACE(queries);
    std::vector<std::optional<List>> kept(queries, List{});
    kept[5] = List{1, 2};
    kept[3] = List{2};
    kept[150] = List{2, 3};
    kept[151] = List{1};
    kept[299] = List{2};
    kept[7] = std::nullopt;
    kept[200] = std::nullopt;
    const CrosslinkCandidateScreen screen(candidates, kept);
    const std::span<const std::uint32_t> keepers = screen.keepersOf(2);
    EXPECT_EQ(List(keepers.begin(), keepers.end()), (List{3, 5, 150, 299}));
    EXPECT_TRUE(screen.keepersOf(0).empty());
    EXPECT_TRUE(screen.keepersOf(candidates.size()).empty());
    const auto scored = [&](std::int32_t query, std::size_t first, std::size_t partner) {
      if (query < 0 || static_cast<std::size_t>(query) >= queries) return true;
      const std::optional<List>& list = kept[static_cast<std::size_t>(query)];
      if (!list || first >= candidates.size() || partner >= candidates.size()) return true;
      return std::find(list->begin(), list->end(), first) != list->end() ||
             std::find(list->begin(), list->end(), partner) != list->end();
    };
    scorers.forgetScreen();
    for (const std::size_t first : {2, 0, 1, 4, 2, 3, 2}) {
      SCOPED_TRACE(first);
      scorers.startFirst(screen, first);
      for (std::size_t partner = 0; partner <= candidates.size(); ++partner) {
        const std::uint32_t word = screen.keeperWord(partner);
        for (std::int32_t query = -1; query <= static_cast<std::int32_t>(queries) + 1; ++query) {
          const bool expected = scored(query, first, partner);
          const bool halves = scorers.scoresEveryPair(query) ||
                              (screen.mayKeep(word, query) && screen.keeps(partner, query));
          ASSERT_EQ(halves, expected) << query << ": +" << partner;
          ASSERT_EQ(screen.scoresPair(query, first, partner), expected)
              << query << ": +" << partner;
        }
      }
    }
  }
  // Another screen is read whole once it is told of.
  const CrosslinkCandidateScreen other(candidates, {List{0}, std::nullopt});
  scorers.forgetScreen();
  scorers.startFirst(other, 1);
  const bool everyPair[] = {false, true, true};
  for (std::int32_t query = 0; query < 3; ++query) {
    EXPECT_EQ(scorers.scoresEveryPair(query), everyPair[query]) << query;
  }
}

}  // namespace
}  // namespace korvex
