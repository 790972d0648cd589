/*
 * Checks the two readers of the taxonomy choices file against the same texts:
 * readTaxonomyConfigFile, which fills a TaxonomyChoiceList and returns an error text, and
 * kx_taxonomychoices, which keeps comments and numbered messages as well. A test usually writes
 * its text through the fixture to a file in a temporary directory, hands the path to one or both
 * readers and compares titles, ids and messages. The engine reader passes over lines it cannot
 * use, while the parser reader reports them by number. At the end the parser reader gets its text
 * from a kx_remotefetcher instead of a file.
 */
#include "tessolin/seqdb/taxonomy_choices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kxparser/common/kx_remotefetcher.h"
#include "support/temp_dir.h"

namespace tessolin {
namespace {

// Covers what both readers must cope with at once: a comment and a blank line before the
// definition, a title led by dots and blanks, ids parted by a comma, the closing "*" and a comment
// after the last definition.
const char* const kExample =
    "# Choices of this site\n"
    "\n"
    "Title: . . . . Mammals but not human\n"
    "Include: 2, 40674\n"
    "Exclude: 9606\n"
    "*\n"
    "# trailing\n";

class TaxonomyChoicesTest : public ::testing::Test {
 protected:
  // Binary mode keeps "\r\n" and a lone "\r" as the test wrote them. The unnamed stream closes at
  // the end of its statement, so the text is on disk before the path is returned. The file name is
  // fixed, so a second call in one test replaces the first text.
  std::string write(const std::string& text) {
    const std::string path = (m_dir / "taxonomy").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Messages are numbered from 1, hence the loop up to and including count(). Comparing the whole
  // list also shows that no further message was added.
  std::vector<int> numbers(const kx_taxonomychoices& choices) {
    std::vector<int> result;
    for (int i = 1; i <= choices.count(); ++i) result.push_back(choices.numberAt(i));
    return result;
  }
  korvex::test::TempDir m_dir;
};

TEST_F(TaxonomyChoicesTest, BothReadersAgreeOnTheExample) {
  const std::string path = write(kExample);
  TaxonomyChoiceList list;
  readTaxonomyConfigFile(list, true, path);
  // The assertion stops the test before choices[0] is read from an empty list.
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.choices[0].title, "Mammals but not human");
  EXPECT_EQ(list.choices[0].includeIds, (std::vector<std::int32_t>{2, 40674}));
  EXPECT_EQ(list.choices[0].excludeIds, (std::vector<std::int32_t>{9606}));

  kx_taxonomychoices parsed(path);
  EXPECT_TRUE(parsed.isOk());
  ASSERT_EQ(parsed.getNumberOfChoices(), 1);
  EXPECT_EQ(parsed.getChoice(0)->includeIds, (std::vector<std::int32_t>{2, 40674}));
  EXPECT_EQ(parsed.getChoice(0)->excludeIds, (std::vector<std::int32_t>{9606}));
  // The blank line counts as a comment line and comes back as an empty string, so the file's
  // layout before a choice is not lost.
  EXPECT_EQ(parsed.getCommentsBefore(0), (std::vector<std::string>{"# Choices of this site", ""}));
  EXPECT_EQ(parsed.getTrailingComments(), std::vector<std::string>{"# trailing"});
  // The lookup ignores case and the leading dots and blanks, but the rest of the title must match
  // in full: "Mammals" alone finds nothing.
  EXPECT_EQ(parsed.findChoice(" . . . . MAMMALS BUT NOT HUMAN"), parsed.getChoice(0));
  EXPECT_EQ(parsed.findChoice("Mammals"), nullptr);
}

TEST_F(TaxonomyChoicesTest, StripFlagDropsLeadingSeparatorsOfTitles) {
  const std::string path = write("TITLE: > Mammals\r\nInclude: 40674\r\n*\r\n");
  TaxonomyChoiceList list;
  readTaxonomyConfigFile(list, true, path);
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.choices[0].title, "Mammals");
  // Reads into the list that is already filled: choices[0] now has the new title, so a second
  // reading replaces the first instead of adding to it. Without the flag the title starts right
  // after the colon, blank included; the "\r" is dropped either way.
  readTaxonomyConfigFile(list, false, path);
  EXPECT_EQ(list.choices[0].title, " > Mammals");
}

// A search names its choice by the engine reader's title; the parser reader
// finds that choice however the file spaces or indents the title line.
TEST_F(TaxonomyChoicesTest, ParserReaderFindsTheTitleTheEngineReaderGives) {
  // The variants differ in the blanks, tabs and separators before the title, in the case of the
  // keyword, and in a trailing blank with "\r". Both readers must reduce them to the same title,
  // or a choice named by one would not be found by the other.
  for (const char* line : {"Title:Mammals", "Title: Mammals", "TITLE:\t> Mammals \r",
                           "Title: . . Mammals"}) {
    SCOPED_TRACE(line);
    const std::string path = write(std::string(line) + "\nInclude: 40674\n*\n");
    TaxonomyChoiceList list;
    readTaxonomyConfigFile(list, true, path);
    ASSERT_EQ(list.count(), 1);
    kx_taxonomychoices parsed(path);
    ASSERT_EQ(parsed.getNumberOfChoices(), 1);
    EXPECT_EQ(parsed.findChoice(list.choices[0].title), parsed.getChoice(0));
    EXPECT_EQ(parsed.findChoice("mammals"), parsed.getChoice(0));
    EXPECT_EQ(parsed.findChoice("Mammal"), nullptr);
  }
}

TEST_F(TaxonomyChoicesTest, EngineReaderIgnoresIdZeroUnknownLinesAndLinesOutsideADefinition) {
  // Ids 5 and 7 stand before the title and after the "*", so they belong to no choice. In the
  // definition, blank, tab and comma all part ids, and "0 3\t4,0" leaves 3 and 4.
  const std::string path = write(
      "Include: 5\n"
      "*\n"
      "Title: A\n"
      "Include: 0 3\t4,0\n"
      "Colour: blue\n"
      "*\n"
      "Exclude: 7\n");
  TaxonomyChoiceList list;
  readTaxonomyConfigFile(list, false, path);
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.choices[0].includeIds, (std::vector<std::int32_t>{3, 4}));
  EXPECT_TRUE(list.choices[0].excludeIds.empty());
}

TEST_F(TaxonomyChoicesTest, EngineReaderKeepsTheRecordLimits) {
  // Makes 300 definitions, the first with a title of 200 characters. Since that one takes index 0,
  // the choice at index i is titled T followed by i, which shows that the first ones are kept and
  // the surplus at the end is dropped.
  std::string text = "Title: " + std::string(200, 'x') + "\n*\n";
  for (int i = 1; i < 300; ++i)
    text += "Title: T" + std::to_string(i) + "\nInclude: " + std::to_string(i) + "\n*\n";
  const std::string path = write(text);
  TaxonomyChoiceList list;
  readTaxonomyConfigFile(list, false, path);
  ASSERT_EQ(list.count(), TaxonomyChoiceList::kMaxChoices);
  EXPECT_EQ(list.choices[0].title.size(), TaxonomyChoice::kMaxTitle);
  // The leading blank is there because the file is read without the strip flag.
  EXPECT_EQ(list.choices[255].title, " T255");
}

// An Include line is read whole, however long: the id after 250
// characters of others is kept, and so is every one before it.
TEST_F(TaxonomyChoicesTest, EngineReaderReadsLongLinesWhole) {
  std::string ids;
  int count = 0;
  // Each turn adds 9 characters, 7 digits and ", ", so the loop ends after 28 ids with 252
  // characters. With 40674 at the end the choice must hold 29 ids.
  while (ids.size() < 250) {
    ids += std::to_string(1000000 + count) + ", ";
    ++count;
  }
  const std::string path = write("Title: Mammals\nInclude: " + ids + "40674\n*\n");
  TaxonomyChoiceList list;
  EXPECT_EQ(readTaxonomyConfigFile(list, true, path), "");
  ASSERT_EQ(list.count(), 1);
  ASSERT_EQ(list.choices[0].includeCount(), count + 1);
  EXPECT_EQ(list.choices[0].includeIds.back(), 40674);
}

TEST_F(TaxonomyChoicesTest, MissingFileGivesNoChoices) {
  TaxonomyChoiceList list;
  // Starts with one choice in the list, so that a count of 0 afterwards proves the reader empties
  // the list even when it cannot read the file.
  list.choices.emplace_back();
  EXPECT_EQ(readTaxonomyConfigFile(list, true, (m_dir / "none").string()),
            "cannot read " + (m_dir / "none").string() + ": it is missing");
  EXPECT_EQ(list.count(), 0);
  kx_taxonomychoices parsed((m_dir / "none").string());
  EXPECT_EQ(parsed.getNumberOfChoices(), 0);
}

TEST_F(TaxonomyChoicesTest, ParserReaderStopsAtStructuralErrors) {
  struct Case {
    const char* text;
    int message;
    int choicesBefore;
  };
  // In the first text A is complete and kept, B fails on its unknown line, and the well-formed C
  // is no longer read. The second has an Include line before any title. The third is an HTML
  // status page in place of a choices file. Each must give exactly one message.
  const Case cases[] = {
      {"Title: A\nInclude: 1\n*\nTitle: B\nColour: blue\n*\nTitle: C\n*\n", 0xB04, 1},
      {"# c\nInclude: 1\n", 0xB01, 0},
      {"<BODY><H1>Korvex search status page</H1> sorry\n", 0x903, 0},
  };
  for (const Case& c : cases) {
    kx_taxonomychoices parsed(write(c.text));
    EXPECT_EQ(numbers(parsed), std::vector<int>{c.message}) << c.text;
    EXPECT_EQ(parsed.getNumberOfChoices(), c.choicesBefore) << c.text;
  }
}

TEST_F(TaxonomyChoicesTest, ParserReaderRejectsBadIdsAndGoesOn) {
  // "x2" ends the reading of its own line only: 1 before it is kept and 3 after it is dropped, yet
  // the Exclude line still counts. The definition is closed by "end" here instead of "*", which
  // adds no message.
  kx_taxonomychoices parsed(write("Title: A\nInclude: 1, x2, 3\nExclude: 9\nend\n"));
  EXPECT_EQ(numbers(parsed), std::vector<int>{0xB03});
  ASSERT_EQ(parsed.getNumberOfChoices(), 1);
  EXPECT_EQ(parsed.getChoice(0)->includeIds, std::vector<std::int32_t>{1});
  EXPECT_EQ(parsed.getChoice(0)->excludeIds, std::vector<std::int32_t>{9});
}

// Answers any request with the text given to the constructor and checks that the taxonomy file was
// asked for. It reports success whatever the text is, so an error page has to be recognised from
// its content.
class TextFetcher : public kx_remotefetcher {
 public:
  explicit TextFetcher(std::string text) : m_text(std::move(text)) {}
  bool fetch(const char*, int fileKind, bool, kx_errs*, std::string& text) override {
    EXPECT_EQ(fileKind, kTaxonomy);
    text = m_text;
    return true;
  }

 private:
  std::string m_text;
};

TEST_F(TaxonomyChoicesTest, ParserReaderFetchesFromASearchServer) {
  TextFetcher server(kExample);
  kx_taxonomychoices remote("http://server/korvex/", &server);
  EXPECT_TRUE(remote.isOk());
  ASSERT_EQ(remote.getNumberOfChoices(), 1);
  EXPECT_EQ(remote.getChoice(0)->excludeIds, std::vector<std::int32_t>{9606});
  // The fetch succeeds but delivers a status page, which must lead to the same message 0x903 as a
  // local file with that content.
  TextFetcher down("<BODY><H1>Korvex search status page</H1>\n");
  kx_taxonomychoices none("https://server/korvex/", &down);
  EXPECT_EQ(numbers(none), std::vector<int>{0x903});
}

}  // namespace
}  // namespace tessolin
