/*
 * Tests the proteins section, which writes a line with mass and description for collected proteins
 * and, when taxonomy was found, a second line of ids and names. The collection inside the COutfile
 * supplies accessions and masses, and a description source is asked for the rest, one database at
 * a time. Further tests cover the quoting of text and hold the number format against printf.
 */
#include "nph_korvex/output/proteins_section.h"

#include <gtest/gtest.h>

#include <map>

#include "nph_korvex/output/outfile.h"
#include "section_text.h"

namespace korvex {
namespace {

using test::SectionText;

// Titles by (database, entry); database 3 is a spectral library.
class FakeDescriptions : public ProteinDescriptionSource {
 public:
  std::map<std::pair<int, int>, std::string> titles;
  std::map<std::pair<int, int>, Taxonomy> taxa;
  std::vector<int> selected;
  bool selectDatabase(int database) override {
    // The order of the calls is kept so that a test can see which databases were opened and how
    // often.
    selected.push_back(database);
    return database != 3;
  }
  std::optional<std::string> description(int database, int entry, int) override {
    const auto it = titles.find({database, entry});
    if (it == titles.end()) return std::nullopt;
    return it->second;
  }
  // An unknown key gets an empty Taxonomy, since the map's operator[] creates it.
  Taxonomy taxonomy(int database, int entry) override { return taxa[{database, entry}]; }
};

// Database 0 has no prefix, and database 2 is written as 03. PMFONLY came from a hit and gets no
// line, LIBRARY is left out because its database is refused, and BEYOND lies outside the four
// databases given.
TEST(ProteinsSection, PrefixDescriptionsAndFingerprintOnlyEntries) {
  COutfile outfile;
  ProteinCollection& c = outfile.proteins();
  c.addFromPeptide(0, 1, 0, 0, 1234.567, "FIRST");
  c.addFromPeptide(2, 4, 0, 0, 99.0, "THI\"RD");
  c.addFromPeptide(0, 2, 0, 0, 10.0, "NOTITLE");
  c.addFromHit(0, 3, 0, 0, 10.0, "PMFONLY");
  c.addFromPeptide(3, 1, 0, 0, 10.0, "LIBRARY");
  c.addFromPeptide(5, 1, 0, 0, 10.0, "BEYOND");
  FakeDescriptions source;
  source.titles[{0, 1}] = "first \"protein\"\x01second title";
  source.titles[{2, 4}] = "third\nmore";
  SectionText out;
  writeProteinsSection(outfile, out.file, source, 4);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "\"FIRST\"=1234.57,\"first \"\"protein\"\"\"",
                             "\"NOTITLE\"=10.00,",
                             "03::\"THI\"\"RD\"=99.00,\"third\"",
                         }));
  EXPECT_EQ(out.file.lines(), 3);
  // Database 0 is selected once for its several proteins, and database 5 is not selected at all.
  EXPECT_EQ(source.selected, (std::vector<int>{0, 2, 3}));
}

// With descriptions switched off, the entry number 17 stands unquoted where the title would be.
TEST(ProteinsSection, NodeWritesTheEntryIndexForAMissingTitle) {
  COutfile outfile;
  outfile.setDescriptions(false);
  outfile.proteins().addFromPeptide(0, 17, 0, 0, 5.0, "A");
  FakeDescriptions source;
  SectionText out;
  writeProteinsSection(outfile, out.file, source, 1);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"\"A\"=5.00,17"});
}

TEST(ProteinsSection, OneDatabaseHasNoPrefix) {
  COutfile outfile;
  outfile.proteins().addFromPeptide(0, 1, 0, 0, 5.0, "A");
  FakeDescriptions source;
  source.titles[{0, 1}] = "cut\rhere";
  SectionText out;
  writeProteinsSection(outfile, out.file, source, 1);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"\"A\"=5.00,\"cut\""});
}

TEST(ProteinsSection, TaxonomyLineListsTheFirstIdThenNamePairs) {
  COutfile outfile;
  outfile.setTaxonomyFound(true);
  outfile.proteins().addFromPeptide(1, 1, 0, 0, 5.0, "A");
  FakeDescriptions source;
  source.titles[{1, 1}] = "a";
  // An id is followed by the name stored with the next one, so 9606 is paired with the second
  // name, 10090 with the third, and the empty first name is not written. The closing -1 stands
  // without a name.
  source.taxa[{1, 1}] = {{9606, 10090, -1}, {"", "Mus musculus", "unknown"}};
  SectionText out;
  writeProteinsSection(outfile, out.file, source, 2);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "02::\"A\"=5.00,\"a\"",
                             "02::\"A\"_tax=9606:\"Mus musculus\",10090:\"unknown\",-1",
                         }));
  // Made apart from the file, the same lines, counted.
  const ProteinsSectionLines made = makeProteinsSection(outfile, source, 2);
  EXPECT_EQ(made.text,
            "02::\"A\"=5.00,\"a\"\n02::\"A\"_tax=9606:\"Mus musculus\",10090:\"unknown\",-1\n");
  EXPECT_EQ(made.lines, 2);
}

// The literal after \x01 is split in two because the c that follows is a hex digit and would
// otherwise become part of the escape.
TEST(ProteinsSection, EveryQuoteIsDoubledWhereverItStands) {
  const std::pair<std::string, std::string> quoted[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\"", "\"\"\"\""},
      {"\"x\"", "\"\"\"x\"\"\""},
      {"a\"\"b", "\"a\"\"\"\"b\""},
  };
  for (const auto& [text, expected] : quoted) EXPECT_EQ(quotedText(text), expected) << text;
  // A description ends at its first 0x01, LF or CR.
  EXPECT_EQ(proteinDescriptionText("a\"b\x01" "c\"d"), "\"a\"\"b\"");
  EXPECT_EQ(proteinDescriptionText("\rrest"), "\"\"");
  EXPECT_EQ(proteinDescriptionText("x\ny\rz"), "\"x\"");
}

// The lines are those printf's "%s%s=%.2f,%s" wrote: masses rounded as
// %.2f rounds them (halfway cases of the binary value included), and a text
// ending at a NUL byte as %s ends it.
TEST(ProteinsSection, LinesAreWhatTheFormatPrinted) {
  COutfile outfile;
  // Several of these have no exact binary form: 2.675 is stored slightly below its decimal value
  // and prints as 2.67, so rounding the decimal digits instead would give another result.
  const double masses[] = {0.005, 0.015, 0.125, 2.675, 1234.565, 99999.995, -0.0, 1e-7, 1e20, 7.0};
  int entry = 0;
  for (const double mass : masses) {
    ++entry;
    outfile.proteins().addFromPeptide(0, entry, 0, 0, mass, "P" + std::to_string(entry));
  }
  // The explicit length keeps the bytes after the NUL in the string. The written accession stops
  // at the NUL and so loses its closing quote as well, as does the title of entry 1.
  outfile.proteins().addFromPeptide(0, ++entry, 0, 0, 1.0, std::string("CUT\0HERE", 8));
  FakeDescriptions source;
  source.titles[{0, 1}] = std::string("before\0after", 12);
  SectionText out;
  writeProteinsSection(outfile, out.file, source, 1);
  std::vector<std::string> expected;
  entry = 0;
  for (const double mass : masses) {
    char line[512];
    ++entry;
    const std::string accession = "\"P" + std::to_string(entry) + "\"";
    // Entry 1 alone has a title; the other lines end right after the comma.
    std::snprintf(line, sizeof line, "%s=%.2f,%s", accession.c_str(), mass,
                  entry == 1 ? "\"before" : "");
    expected.emplace_back(line);
  }
  expected.emplace_back("\"CUT=1.00,");
  EXPECT_EQ(out.lines(), expected);
}

}  // namespace
}  // namespace korvex
