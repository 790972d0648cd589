/*
 * Checks a multi-keyword matcher on hand-written cases and against a plain search, then looks at
 * its states and failure links directly. findAll loads the keywords into a fresh automaton and
 * scans the text, while naiveFindAll builds the same list with std::string::find, so the two can
 * be compared element by element. Emits carry inclusive start and end offsets and are ordered by
 * end, then by keyword.
 */
#include "kxparser/configfiles/speclib/kx_aho_corasick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace aho_corasick {
// GoogleTest finds this through argument-dependent lookup, so it must stay in emit's own namespace
// for failed comparisons to print readably.
void PrintTo(const emit& e, std::ostream* os) {
  *os << "(" << e.start << ", " << e.end << ", " << e.keyword << ")";
}
}  // namespace aho_corasick

namespace {

using aho_corasick::automaton;
using aho_corasick::emit;
using aho_corasick::state;

std::vector<emit> findAll(const std::vector<std::string>& keywords, const std::string& text) {
  automaton matcher;
  for (const auto& k : keywords) matcher.add_keyword(k);
  return matcher.find_all(text);
}

// Every occurrence by direct comparison, in the matcher's documented order.
std::vector<emit> naiveFindAll(const std::vector<std::string>& keywords, const std::string& text) {
  std::vector<std::string> unique(keywords);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  std::vector<emit> out;
  for (const auto& k : unique) {
    // std::string::find matches an empty keyword at each offset, and at offset 0 the end pos + 0 -
    // 1 would wrap around. The matcher emits nothing for it either.
    if (k.empty()) continue;
    // Advancing by one and not by the keyword's length keeps overlaps: AA in AAA is found at 0 and
    // at 1.
    for (std::size_t pos = text.find(k); pos != std::string::npos; pos = text.find(k, pos + 1))
      out.push_back(emit{pos, pos + k.size() - 1, k});
  }
  // Start needs no place in the comparison, as equal end and equal keyword imply an equal start.
  std::sort(out.begin(), out.end(), [](const emit& a, const emit& b) {
    return std::tie(a.end, a.keyword) < std::tie(b.end, b.keyword);
  });
  return out;
}

TEST(AhoCorasickTest, FindsEveryOccurrenceInOrder) {
  struct Case {
    std::vector<std::string> keywords;
    std::string text;
    std::vector<emit> expected;
  };
  const std::vector<Case> cases = {
      {{"AB", "B", "ABC"}, "ABCB", {{0, 1, "AB"}, {1, 1, "B"}, {0, 2, "ABC"}, {3, 3, "B"}}},
      {{"AA"}, "AAA", {{0, 1, "AA"}, {1, 2, "AA"}}},
      {{"PEP"}, "PEXPEP", {{3, 5, "PEP"}}},  // X is in no keyword: back to the root
      {{"AB"}, "XYZ", {}},
      {{}, "ABCDEF", {}},
      {{"ab"}, "ABab", {{2, 3, "ab"}}},                // case matters
      {{"K", "K"}, "KK", {{0, 0, "K"}, {1, 1, "K"}}},  // a repeated keyword counts once
      {{""}, "AB", {}},
      {{"ABC"}, "", {}},
      {{"he", "she", "his", "hers"}, "ushers", {{2, 3, "he"}, {1, 3, "she"}, {2, 5, "hers"}}},
      {{"\xC3\xA9", "\xA9"},
       "x\xC3\xA9",
       {{2, 2, "\xA9"}, {1, 2, "\xC3\xA9"}}},  // unsigned byte order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findAll(c.keywords, c.text), c.expected);
  }
}

TEST(AhoCorasickTest, AgreesWithDirectSearchOnGeneratedTexts) {
  std::mt19937 rng(12345);
  // Three letters and short keywords make overlaps, shared suffixes and repeated keywords frequent
  // in a text of 60.
  std::uniform_int_distribution<int> letter(0, 2);
  std::uniform_int_distribution<int> length(1, 5);
  auto randomText = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + letter(rng)));
    return s;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> keywords;
    for (int k = 0; k < 8; ++k) keywords.push_back(randomText(length(rng)));
    const std::string text = randomText(60);
    SCOPED_TRACE(text);
    EXPECT_EQ(findAll(keywords, text), naiveFindAll(keywords, text));
  }
}

TEST(AhoCorasickTest, RepeatedScansGiveTheSameEmits) {
  automaton matcher;
  matcher.add_keyword("LK");
  EXPECT_FALSE(matcher.failureLinksBuilt());
  const std::vector<emit> first = matcher.find_all("ALKLK");
  // The first scan builds the links itself; adding keywords does not.
  EXPECT_TRUE(matcher.failureLinksBuilt());
  EXPECT_EQ(first, (std::vector<emit>{{1, 2, "LK"}, {3, 4, "LK"}}));
  EXPECT_EQ(matcher.find_all("ALKLK"), first);
  EXPECT_EQ(matcher.find_all("MMM"), std::vector<emit>{});
}

TEST(AhoCorasickTest, StateChildrenAndDepth) {
  state root;
  EXPECT_EQ(root.depth(), 0u);
  EXPECT_TRUE(root.isRoot());
  state* a = root.add_child('A');
  EXPECT_EQ(a->depth(), 1u);
  EXPECT_FALSE(a->isRoot());
  EXPECT_EQ(root.add_child('A'), a);  // an existing child is reused
  EXPECT_EQ(root.child('A', true), a);
  EXPECT_EQ(root.child('B', true), nullptr);
  // With false, the root stands in for a missing child, so a scan can stay there and go on with
  // the next character.
  EXPECT_EQ(root.child('B', false), &root);
  state* ab = a->add_child('B');
  EXPECT_EQ(ab->depth(), 2u);
  EXPECT_EQ(a->child('C', false), nullptr);  // only the root answers itself
  EXPECT_EQ(a->failure(), nullptr);
}

TEST(AhoCorasickTest, FailureLinksMergeKeywordsOfSuffixes) {
  automaton matcher;
  for (const char* k : {"ABC", "BC", "C"}) matcher.add_keyword(k);
  matcher.build_failure_links();
  EXPECT_TRUE(matcher.failureLinksBuilt());
  // The state reached by ABC also yields BC and C through its suffixes; the ends are equal, so
  // keyword order decides.
  EXPECT_EQ(matcher.find_all("ABC"), (std::vector<emit>{{0, 2, "ABC"}, {1, 2, "BC"}, {2, 2, "C"}}));
  std::vector<emit> out;
  state node(3);
  node.addKeyword("Z");
  node.addKeyword("Y");
  // Start comes from the end and the keyword's length, 5 - 1 + 1 = 5, whatever the node's depth of
  // 3. Y precedes Z although it was added later.
  automaton::collect_matches(5, node, out);
  EXPECT_EQ(out, (std::vector<emit>{{5, 5, "Y"}, {5, 5, "Z"}}));
}

}  // namespace
