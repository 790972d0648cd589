/*
 * Writes small taxonomy files into a temporary directory and checks what the functions installed
 * by useTaxonomyFiles make of them: the list of choices with their include and exclude ids, and a
 * node tree opened from a rules section. Both tests install the functions first and then call them
 * through SearchNeighbours.
 */
#include "nph_korvex/params/search_neighbours.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tessolin/seqdb/taxonomy_rules.h"

namespace korvex {
namespace {

TEST(TaxonomyFilesTest, ChoicesComeFromTheFileWithStrippedTitles) {
  test::TempDir dir;
  const std::string path = (dir.path() / "taxonomy").string();
  std::ofstream(path) << "Title: > Mammals\nInclude: 40674\nExclude: 9606\n*\n"
                      << "Title: . . All entries\nInclude: 1\n*\n";
  SearchNeighbours neighbours;
  useTaxonomyFiles(neighbours, 3, path, dir.path().string());
  std::vector<TaxonomyChoice> choices;
  ASSERT_EQ(neighbours.readTaxonomyChoices(choices), "");
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].title, "Mammals");
  EXPECT_EQ(choices[0].includeIds, std::vector<std::int32_t>{40674});
  EXPECT_EQ(choices[0].excludeIds, std::vector<std::int32_t>{9606});
  EXPECT_EQ(choices[1].title, "All entries");

  // The vector still holds the two choices of the first read, so finding it empty afterwards shows
  // that a failed read clears its output. The returned string is the error text, and an empty one
  // means success.
  useTaxonomyFiles(neighbours, 3, path + ".missing", dir.path().string());
  EXPECT_EQ(neighbours.readTaxonomyChoices(choices),
            "cannot read " + path + ".missing: it is missing");
  EXPECT_TRUE(choices.empty());
}

TEST(TaxonomyFilesTest, TheTreeOfTheRulesKeepsItsGeneticCodes) {
  test::TempDir dir;
  // id | parent | rank | ... | genetic code | ... | mitochondrial code
  std::ofstream(dir.path() / "nodes.dmp")
      << "1\t|\t1\t|\tno rank\t|\t\t|\t0\t|\t0\t|\t1\t|\t1\t|\t1\t|\t1\t|\n"
      << "4\t|\t1\t|\tspecies\t|\t\t|\t0\t|\t0\t|\t11\t|\t1\t|\t2\t|\t1\t|\n";
  tessolin::kx_taxonomyrules section;
  section.addNodesFile(tessolin::kx_taxonomyfile(0, "nodes.dmp"));
  tessolin::TAXONOMY_RULES rules;
  rules.fillFromConfig(&section);
  SearchNeighbours neighbours;
  useTaxonomyFiles(neighbours, 3, (dir.path() / "taxonomy").string(), dir.path().string());
  const std::unique_ptr<TaxonomyTree> tree = neighbours.openTaxonomyTree(rules, "EST_human");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->handle().loaded);
  // Nodes are indexed by their id, so ids 1 and 4 need five slots, 0 to 4.
  ASSERT_EQ(tree->handle().nodes.size(), 5u);
  EXPECT_EQ(tree->handle().nodes[4].geneticCode, 11);
  EXPECT_EQ(tree->handle().nodes[4].parent, 1);
}

}  // namespace
}  // namespace korvex
