#include "nph_korvex/scoring/crosslink_pair_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace korvex {
namespace {

constexpr std::int64_t kDa = 65536;
constexpr std::int32_t kOxidation = 16 * kDa;
constexpr std::int32_t kLinker = 138 * kDa;

// One mass set: oxidation on M and a linker on K, two sites a peptide (so
// four a pair), and one query that a pair of the first candidate and a
// 600 Da partner reaches only with the linker and two oxidations.
class PairWindowsTest : public ::testing::Test {
 protected:
  PairWindowsTest() {
    m_methionine['M'] = 1;
    m_lysine['K'] = 1;
    m_mods[0].delta = kOxidation;
    m_mods[0].siteTable = 0;
    m_mods[0].siteClass = 0;
    m_mods[1].delta = kLinker;
    m_mods[1].siteTable = 1;
    m_mods[1].siteClass = 1;
    m_mods[1].crosslinker = true;
    m_set.mods = m_mods;
    m_inputs.massSets = {&m_set, 1};
    m_inputs.entry.tables.siteTables = {{m_methionine.data(), m_lysine.data()}};
    m_inputs.limits.maxPepNumModifiedSites = 2;
    m_inputs.limits.maxPepNumVarMods = 2;
    m_inputs.crosslinkPartner.minPrecursorMr = 0.0;
    m_inputs.crosslinkPartner.minCharge = 1;
    const std::int64_t state = 500 * kDa + 600 * kDa - 1 + kLinker + 2 * kOxidation;
    m_query.flags = kMatchHasWindow | kMatchHasIons;
    m_query.low = m_query.high = m_query.precursor = static_cast<std::uint32_t>(state);
    m_query.precursorDa = static_cast<double>(state) / kDa;
    m_query.charge = 2;
    m_inputs.queries = {&m_query, 1};
  }

  void add(const std::string& peptide, std::int64_t daltons) {
    CPepResProtein& occurrence = m_occurrences.emplace_back();
    occurrence.accession = "P" + std::to_string(m_candidates.size());
    CrosslinkCandidateTuple candidate;
    candidate.peptide = peptide;
    candidate.massMinusOne = static_cast<std::uint32_t>(daltons * kDa - 1);
    candidate.accession = occurrence.accession;
    candidate.occurrences.push_back(&occurrence);
    m_candidates.push_back(std::move(candidate));
  }

  // The partners the index offers the first candidate.
  std::vector<std::int64_t> partnersOfFirst() {
    const GroupSearchInputs* groups[] = {&m_inputs};
    std::optional<ProfilePairWindows> windows = crosslinkProfilePairWindows(groups, m_candidates);
    EXPECT_TRUE(windows.has_value());
    const CrosslinkPartnerIndex index(m_candidates, std::move(windows));
    std::vector<std::int64_t> partners;
    index.partnersOf(0, CrosslinkIteratorFunctor(1, true, 0), partners);
    return partners;
  }

  std::array<std::uint8_t, 256> m_methionine{};
  std::array<std::uint8_t, 256> m_lysine{};
  std::array<VariableMod, 2> m_mods{};
  MatchMassSet m_set;
  MatchQuery m_query;
  GroupSearchInputs m_inputs;
  std::deque<CPepResProtein> m_occurrences;
  std::vector<CrosslinkCandidateTuple> m_candidates;
};

// Partners of one mass: offered when the two peptides' own sites let a
// state reach the query, left out when only sites they do not have would;
// with more site profiles than the windows are made for, every partner of
// the mass is offered as by mass alone.
TEST_F(PairWindowsTest, APartnerIsOfferedWhenTheSummedSitesReachTheQuery) {
  struct Case {
    const char* peptide;
    bool offered;  // with its own sites, or by mass alone
  };
  const Case cases[] = {
      {"AMKMR", true},   // three M with the first: two oxidations
      {"AGKMR", true},   // two M with the first
      {"AGKGR", false},  // one M: a second oxidation needs a site it lacks
      {"AGGGR", false},  // one M and one linker site
      {"AXKGR", true},   // an ambiguous residue may stand for M
  };
  add("PEPKM", 500);
  for (const Case& c : cases) add(c.peptide, 600);
  add("AMKMR", 650);  // no state of its mass reaches the query
  std::vector<std::int64_t> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].offered) expected.push_back(static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(partnersOfFirst(), expected);

  // Peptides of every site count up to the limit: more profiles than the
  // windows are made for.
  m_inputs.limits.maxPepNumModifiedSites = 20;
  for (int m = 0; m <= 20; ++m) {
    for (int k = 1; k <= 15; ++k) add(std::string(m, 'M') + std::string(k, 'K'), 2000);
  }
  const std::vector<std::int64_t> byMass{1, 2, 3, 4, 5};
  EXPECT_EQ(partnersOfFirst(), byMass);
}

// Queries the pair sums cannot bound leave every pair to be offered.
TEST_F(PairWindowsTest, UnboundedQueriesOfferEveryPair) {
  add("PEPKM", 500);
  m_query.flags = kMatchHasIons;
  const GroupSearchInputs* groups[] = {&m_inputs};
  EXPECT_FALSE(crosslinkProfilePairWindows(groups, m_candidates).has_value());
}

}  // namespace
}  // namespace korvex
