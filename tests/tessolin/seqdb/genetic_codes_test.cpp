/*
 * Checks how genetic codes are loaded from built-in data and from gencode files, how the codon
 * lookup tables derived from them answer, and how a taxon is mapped to its code. The loading tests
 * fill a GeneticCodeTables and look at its slots; those that depend on logged messages or on the
 * process ending do so inside an EngineSandbox. The taxon tests ask a TaxonomyTreeHandle, first
 * with its node table in memory and then in index mode, where the answer comes from a nodes file
 * on disk.
 */
#include "tessolin/seqdb/genetic_codes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {
namespace {

// The vertebrate mitochondrial code, with its stops as the file writes them.
const std::string kCode2 = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG";

// The 64 letters stand in the fourth field, with tab, bar, tab between fields.
std::string gencodeLine(int id, const std::string& letters) {
  return std::to_string(id) + "\t|\tab\t|\tname\t|\t" + letters + "\t|\t---M\t|\n";
}

// Packs three base numbers into four bits each, first base lowest: (1, 3, 3) gives 1 + 48 + 768 =
// 817. A number above 15 would run into the bits of the next base. In these tables T is 1, C 2, A
// 3 and G 4.
int codonIndex(int first, int second, int third) { return first | second << 4 | third << 8; }

TEST(GeneticCodesTest, WithoutGencodeFileOnlyTheStandardCodeIsLoaded) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    GeneticCodeTables tables;
    loadGeneticCodes(tables, nullptr, 5);
    EXPECT_TRUE(tables.loaded());
    // Walks through every slot, so that a stray definition under another id would show too.
    for (int id = 0; id < GeneticCodeTables::kSlots; ++id)
      EXPECT_EQ(tables.isDefined(id), id == 1) << id;
    EXPECT_STREQ(tables.code(1).letters.data(), kStandardGeneticCode);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(12), 0);
}

TEST(GeneticCodesTest, AGencodeFileNamedByTheRulesMustExist) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    kx_taxonomyrules rules;
    rules.addGencodeFile(kx_taxonomyfile(0, "missing.dmp"));
    GeneticCodeTables tables;
    loadGeneticCodes(tables, &rules, 5);
  });
  // Message 12 ends the process, and the exit code is derived from its number: 12 % 255 + 1 = 13.
  EXPECT_EQ(outcome.exitCode, 12 % 255 + 1) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(12), 1);
}

// Lines that are no usable code are skipped, each named in the error log
// with its file, number and fault; the other lines still load.
TEST(GeneticCodesTest, FileLinesFillIdsOneToFortyNineAndSkipShortCodes) {
  korvex::test::EngineSandbox sandbox;
  korvex::test::TempDir dir;
  std::ofstream(dir / "gencode.dmp")
      << gencodeLine(0, kCode2) << gencodeLine(50, kCode2) << gencodeLine(2, kCode2)
      << gencodeLine(3, kCode2.substr(0, 63)) << "4\t|\tno fields\n"
      << gencodeLine(5, std::string(64, 'A')) << gencodeLine(5, kCode2);
  const auto outcome = sandbox.run([&] {
    GeneticCodeTables tables;
    loadGeneticCodes(tables, nullptr, -1, dir.path().string());
    EXPECT_FALSE(tables.isDefined(0));
    EXPECT_FALSE(tables.isDefined(50));
    EXPECT_FALSE(tables.isDefined(3));  // 63 letters would leave a codon without residue
    EXPECT_FALSE(tables.isDefined(4));
    ASSERT_TRUE(tables.isDefined(2));
    std::string expected = kCode2;
    // Stops are written as '*' in the file but stored as '@', so the expected text is converted
    // first.
    for (char& c : expected) c = c == '*' ? '@' : c;
    EXPECT_EQ(std::string(tables.code(2).letters.data()), expected);
    EXPECT_EQ(std::string(tables.code(5).letters.data()), expected);  // the later line wins
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(539), 4);
  const std::string log = sandbox.errorLog();
  const std::string file = "genetic-code file " + (dir / "gencode.dmp").string();
  for (const std::string& expected : {file + ", line 1 skipped: its code id 0 is not from 1 to 49",
                                      file + ", line 2 skipped: its code id 50 is not from 1 to 49",
                                      file + ", line 4 skipped: its code has 63 letters, not 64",
                                      file + ", line 5 skipped: it has no fourth field"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
}

// Both files define id 2. The first holds only A and the second begins with F, so finding F proves
// that the second was read later and replaced the first.
TEST(GeneticCodesTest, RulesNameTheFilesReadInOrder) {
  korvex::test::TempDir dir;
  std::ofstream(dir / "first.dmp") << gencodeLine(2, std::string(64, 'A'));
  std::ofstream(dir / "second.dmp") << gencodeLine(2, kCode2);
  kx_taxonomyrules rules;
  rules.addGencodeFile(kx_taxonomyfile(0, "first.dmp"));
  rules.addGencodeFile(kx_taxonomyfile(0, "second.dmp"));
  GeneticCodeTables tables;
  loadGeneticCodes(tables, &rules, -1, dir.path().string());
  EXPECT_EQ(tables.code(2).letters[0], 'F');
}

TEST(GeneticCodesTest, StandardCodeLookupTables) {
  GeneticCodeTables tables;
  // The directory does not exist and no rule names a file, so the built-in code 1 is loaded
  // without an error.
  loadGeneticCodes(tables, nullptr, -1, "/nonexistent-taxonomy-dir");
  const auto& code = tables.code(1);
  // T, A, A read forward is a stop; backwards it is the complement A, T, T.
  EXPECT_EQ(codonIndex(1, 3, 3), 817);
  EXPECT_EQ(code.forward[817], '@');
  EXPECT_EQ(code.reverse[817], 'I');
  EXPECT_EQ(code.forward[codonIndex(3, 1, 4)], 'M');  // ATG
  // The index holds T, A, C, which is CAT taken from its end; complementing each base in place
  // gives A, T, G.
  EXPECT_EQ(code.reverse[codonIndex(1, 3, 2)], 'M');  // CAT read backwards: ATG
  struct Case {
    int first, second, third;
  };
  // A number outside 1 to 4, tried here in each of the three positions, makes the codon unknown in
  // both directions.
  for (const Case& c :
       {Case{0, 1, 1}, Case{1, 5, 1}, Case{1, 1, 15}, Case{5, 5, 5}, Case{0, 0, 0}}) {
    const int i = codonIndex(c.first, c.second, c.third);
    EXPECT_EQ(code.forward[i], 'X') << i;
    EXPECT_EQ(code.reverse[i], 'X') << i;
  }
  // Two-bit index: T 0, C 1, A 2, G 3, first base lowest.
  EXPECT_EQ(code.codonIndex[2 + 4 * 0 + 16 * 3], 'M');  // ATG
  EXPECT_EQ(code.codonIndex[0 + 4 * 2 + 16 * 2], '@');  // TAA
  clearGeneticCodes(tables);
  EXPECT_FALSE(tables.loaded());
  EXPECT_FALSE(tables.isDefined(1));
}

TEST(GeneticCodesTest, CodeOfATaxonFromTheTreeTable) {
  TaxonomyTreeHandle handle;
  int parent = -1;
  int code = -1;
  EXPECT_FALSE(getGeneticCodeForTaxonomy(handle, 5, parent, code, true));
  handle.loaded = true;
  // Ten nodes cover the ids 0 to 9, so taxon 10 below is the first one outside the table and must
  // be refused.
  handle.nodes.resize(10);
  handle.nodes[5] = {1, 2};
  EXPECT_TRUE(getGeneticCodeForTaxonomy(handle, 5, parent, code, true));
  EXPECT_EQ(parent, 1);
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(getGeneticCodeForTaxonomy(handle, 10, parent, code, true));
}

}  // namespace
}  // namespace tessolin

namespace tessolin {
namespace {

TEST(GeneticCodesTest, InIndexModeTheNodeIndexAnswers) {
  korvex::test::TempDir dir;
  // The second field is the parent and the seventh the genetic code. For taxon 9 the ninth field
  // holds 2, so reading the wrong column would not give 11.
  std::ofstream(dir / "nodes.dmp") << "1\t|\t1\t|\tx\t|\t\t|\t0\t|\t0\t|\t1\t|\t0\t|\t1\t|\n"
                                   << "9\t|\t1\t|\tx\t|\t\t|\t0\t|\t0\t|\t11\t|\t0\t|\t2\t|\n";
  kx_taxonomyrules rules;
  rules.addNodesFile(kx_taxonomyfile(0, "nodes.dmp"));
  TaxonomyTreeHandle handle;
  // The node table in memory stays empty, so the answers can come only from the file named by the
  // rules.
  handle.loaded = true;
  handle.indexMode = true;
  handle.rules = &rules;
  handle.directory = dir.path().string();
  int parent = -1;
  int code = -1;
  EXPECT_TRUE(getGeneticCodeForTaxonomy(handle, 9, parent, code, false));
  EXPECT_EQ(parent, 1);
  EXPECT_EQ(code, 11);
  EXPECT_TRUE(getGeneticCodeForTaxonomy(handle, 1, parent, code, false));  // the root: code 1
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(getGeneticCodeForTaxonomy(handle, 7, parent, code, false));
  // The lookup leaves its index beside the source file.
  EXPECT_TRUE(std::filesystem::exists(dir / "nodes.dmp.cdb"));
}

}  // namespace
}  // namespace tessolin
