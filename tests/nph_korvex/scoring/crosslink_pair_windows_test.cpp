#include "nph_korvex/scoring/crosslink_pair_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace korvex {
namespace {

constexpr std::int64_t kUnitsPerDa = 65536;
constexpr std::int32_t kOxidation = 16 * kUnitsPerDa;
constexpr std::int32_t kLinker = 138 * kUnitsPerDa;
constexpr std::int32_t kMonolink = 156 * kUnitsPerDa;

// One mass set: oxidation on M, and a linker and a monolink sharing the
// lysines, two sites a peptide (so four a pair). The first candidate
// (500 Da, one M, one K) reaches one query with a 600 Da partner, the
// linker and two oxidations, and the other with a 700 Da partner, the
// linker and a monolink.
class PairWindowsTest : public ::testing::Test {
 protected:
  PairWindowsTest() {
    m_methionine['M'] = 1;
    m_lysine['K'] = 1;
    m_mods[0] = {.delta = kOxidation, .siteTable = 0, .siteClass = 0};
    m_mods[1] = {.delta = kLinker, .siteTable = 1, .siteClass = 1, .crosslinker = true};
    m_mods[2] = {.delta = kMonolink, .siteTable = 1, .siteClass = 1};
    m_set.mods = m_mods;
    m_set.classSiteTables = m_classTables;
    m_set.terminals = {&m_terminal, 1};
    m_inputs.massSets = {&m_set, 1};
    m_inputs.entry.tables.siteTables = {{m_methionine.data(), m_lysine.data()}};
    m_inputs.limits.maxPepNumModifiedSites = 2;
    m_inputs.limits.maxPepNumVarMods = 2;
    m_inputs.crosslinkPartner.minPrecursorMr = 0.0;
    m_inputs.crosslinkPartner.minCharge = 1;
    setQuery(m_queries[0], 600 * kUnitsPerDa + kLinker + 2 * kOxidation);
    setQuery(m_queries[1], 700 * kUnitsPerDa + kLinker + kMonolink);
    m_inputs.queries = m_queries;
  }

  static void setQuery(MatchQuery& query, std::int64_t partnerAndDelta) {
    const std::int64_t state = 500 * kUnitsPerDa + partnerAndDelta - 1;
    query.flags = kMatchHasWindow | kMatchHasIons;
    query.low = query.high = query.precursor = static_cast<std::uint32_t>(state);
    query.precursorDa = static_cast<double>(state) / kUnitsPerDa;
    query.charge = 2;
  }

  void add(const std::string& peptide, std::int64_t daltons) {
    CPepResProtein& occurrence = m_occurrences.emplace_back();
    occurrence.accession = "P" + std::to_string(m_candidates.size());
    CrosslinkCandidateTuple candidate;
    candidate.peptide = peptide;
    candidate.massMinusOne = static_cast<std::uint32_t>(daltons * kUnitsPerDa - 1);
    candidate.accession = occurrence.accession;
    candidate.occurrences.push_back(&occurrence);
    m_candidates.push_back(std::move(candidate));
  }

  // The partners the index offers the first candidate.
  std::vector<std::int64_t> partnersOfFirst(std::size_t maxProfiles = kMaxCrosslinkSiteProfiles) {
    const GroupSearchInputs* groups[] = {&m_inputs};
    std::optional<ProfilePairWindows> windows =
        crosslinkProfilePairWindows(groups, m_candidates, maxProfiles);
    EXPECT_TRUE(windows.has_value());
    const CrosslinkPartnerIndex index(m_candidates, std::move(windows));
    std::vector<std::int64_t> partners;
    index.partnersOf(0, CrosslinkIteratorFunctor(1, true, 0), partners);
    return partners;
  }

  std::array<std::uint8_t, 256> m_methionine{};
  std::array<std::uint8_t, 256> m_lysine{};
  std::array<VariableMod, 3> m_mods{};
  std::array<std::int32_t, 2> m_classTables{0, 1};
  TerminalGroup m_terminal;
  MatchMassSet m_set;
  std::array<MatchQuery, 2> m_queries{};
  GroupSearchInputs m_inputs;
  std::deque<CPepResProtein> m_occurrences;
  std::vector<CrosslinkCandidateTuple> m_candidates;
};

// A partner is offered when the two peptides' own sites let a linked state
// reach a query, and left out when only sites they do not have would. With
// more site profiles than the windows are made for, the profiles are
// coarsened (every count past zero standing for the limit here) or, when
// still too many, left for windows by mass: either way every partner that
// a state within the site limit brings to a query is offered.
TEST_F(PairWindowsTest, APartnerIsOfferedWhenTheSummedSitesReachTheQuery) {
  struct Case {
    const char* peptide;
    std::int64_t daltons;
    bool bySites;  // offered by the pair's own sites
    bool byMass;   // offered by the site limit alone
  };
  const Case cases[] = {
      {"AMKMR", 600, true, true},    // three M with the first: two oxidations
      {"AGKMR", 600, true, true},    // two M
      {"AGKGR", 600, false, true},   // one M: a second oxidation needs a site it lacks
      {"AXKGR", 600, true, true},    // an ambiguous residue may stand for M
      {"AMMGR", 600, false, true},   // one K: the linker needs a site on each side
      {"AKKGR", 700, true, true},    // three K: the linker's two and a monolink
      {"AGKGR", 700, false, true},   // two K, both the linker's
      {"AMKMR", 650, false, false},  // no state of its mass reaches a query
  };
  add("PEPKM", 500);
  std::vector<std::int64_t> bySites;
  std::vector<std::int64_t> byMass;
  for (const Case& c : cases) {
    const auto index = static_cast<std::int64_t>(m_candidates.size());
    add(c.peptide, c.daltons);
    if (c.bySites) bySites.push_back(index);
    if (c.byMass) byMass.push_back(index);
  }
  EXPECT_EQ(partnersOfFirst(), bySites);
  // Six profiles; three once coarsened to none or the limit per table.
  EXPECT_EQ(partnersOfFirst(3), byMass);
  EXPECT_EQ(partnersOfFirst(2), byMass);
}

// The windows made on several workers are those made on one: the same
// profiles, the same windows per pair of profiles.
TEST_F(PairWindowsTest, AnyNumberOfWorkersMakesTheSameWindows) {
  const char* peptides[] = {"PEPKM", "AMKMR", "AGKMR", "AGKGR", "AXKGR",
                            "AMMGR", "AKKGR", "KMMMK", "MKMKM"};
  for (const char* peptide : peptides)
    add(peptide, 500 + 25 * static_cast<std::int64_t>(m_candidates.size()));
  const GroupSearchInputs* groups[] = {&m_inputs};
  const std::optional<ProfilePairWindows> alone =
      crosslinkProfilePairWindows(groups, m_candidates, kMaxCrosslinkSiteProfiles, 1);
  ASSERT_TRUE(alone.has_value());
  EXPECT_GT(alone->windows.size(), 1u);
  for (const std::size_t workers : {2u, 8u}) {
    SCOPED_TRACE(workers);
    const std::optional<ProfilePairWindows> shared =
        crosslinkProfilePairWindows(groups, m_candidates, kMaxCrosslinkSiteProfiles, workers);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->profileOf, alone->profileOf);
    EXPECT_EQ(shared->profiles, alone->profiles);
    EXPECT_EQ(shared->windowsOf, alone->windowsOf);
    EXPECT_EQ(shared->windows, alone->windows);
  }
}

// Queries the pair sums cannot bound leave every pair to be offered.
TEST_F(PairWindowsTest, UnboundedQueriesOfferEveryPair) {
  add("PEPKM", 500);
  m_queries[1].flags = kMatchHasIons;
  const GroupSearchInputs* groups[] = {&m_inputs};
  EXPECT_FALSE(crosslinkProfilePairWindows(groups, m_candidates).has_value());
}

}  // namespace
}  // namespace korvex
