/*
 * Checks how Percolator settings become text and how that text becomes file names. A feature list
 * plus additions and removals is normalised into one sorted string, the option text adds the
 * executable's flags, and the MD5 digest of the option text goes into the names of three files
 * beside the cache index. The fixture writes one results file and works out its cache name first,
 * and the tests then compare the names and existence flags returned for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"
#include "support/test_data.h"

namespace tessolin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ResfilePercolatorText, FeaturesAreSortedWithAdditionsAndRemovals) {
  const char* features = "kScore, dM,charge";
  EXPECT_EQ(kx_korvexresfile::getPercolatorFeatureText(features, "", false),
            "charge,dM,kScore,false");
  // The switches edit the list before sorting: -r drops dM, -a adds rt, and the boolean is put
  // last as text.
  EXPECT_EQ(kx_korvexresfile::getPercolatorFeatureText(features, "-r dM -a rt", false),
            "charge,kScore,rt,false");
  // A tab separates like a comma, and the empty and repeated names vanish. Neither the x ahead of
  // a switch nor the -a with no name after it adds anything.
  EXPECT_EQ(kx_korvexresfile::getPercolatorFeatureText("b,a,,a\tc", "x -a", true), "a,b,c,true");
  EXPECT_EQ(kx_korvexresfile::getPercolatorFeatureText(nullptr, nullptr, false), "false");
}

TEST(ResfilePercolatorText, OptionTextOfTheDefaults) {
  kx_korvexoptions options;
  kx_errs errors;
  kx_optionsreader::applyDefaults(options);
  const std::string features = kx_korvexresfile::getPercolatorFeatureText(
      options.getPercolatorFeatures().c_str(), "", false);
  // The feature text already ends in its own false, so the option text holds two of them in a row
  // before the executable flags.
  EXPECT_EQ(kx_korvexresfile::getPercolatorOptionText(options, ""),
            features + ",false,-i 10 -D 14 -v 0,20,0.200000");
  EXPECT_EQ(features.substr(0, 23), "absDM,absDMppm,charge,d");
}

class ResfilePercolatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_optionsreader::applyDefaults(m_options);
    m_results = m_files.write("F000600.dat", fixtureText("small_mime.dat"));
    kx_korvexresfile::getCacheFileName(m_results.c_str(), 0, m_files.cacheDirectory().c_str(),
                                       &m_cacheFile);
  }
  // Fills both lists in the same order, and gives true only if each listed file exists or the
  // lists are empty.
  bool names(std::vector<std::string>& out, std::vector<bool>& exists) {
    return kx_korvexresfile::getPercolatorFileNames(
        m_results.c_str(), m_files.cacheDirectory().c_str(), m_options, "", out, exists);
  }
  // The feature text is fixed here and m_options is not passed, so a change of options cannot
  // reach these names.
  bool namesFromFeatures(std::vector<std::string>& out, std::vector<bool>& exists) {
    return kx_korvexresfile::getPercolatorFileNamesFromOptions(
        m_results.c_str(), m_files.cacheDirectory().c_str(), "kScore,dM", "", false, out, exists);
  }
  ResultsFiles m_files;
  kx_korvexoptions m_options;
  std::string m_results;
  std::string m_cacheFile;
};

TEST_F(ResfilePercolatorTest, NamesSitBesideTheCacheIndex) {
  std::vector<std::string> out;
  std::vector<bool> exists;
  EXPECT_FALSE(names(out, exists));
  const std::string digest =
      kx_parserutils::md5Text(kx_korvexresfile::getPercolatorOptionText(m_options, ""), true);
  // The last four characters of the cache file name give way to a dot and the digest.
  const std::string stem = m_cacheFile.substr(0, m_cacheFile.size() - 4) + "." + digest;
  EXPECT_THAT(out, ElementsAre(stem + ".pip", stem + ".target.pop", stem + ".decoy.pop"));
  EXPECT_THAT(exists, ElementsAre(false, false, false));

  // An empty file counts as existing. Leaving out[1] unwritten shows that two files of three are
  // not enough for true.
  korvex::test::writeFile(out[0], "");
  korvex::test::writeFile(out[2], "");
  EXPECT_FALSE(names(out, exists));
  EXPECT_THAT(exists, ElementsAre(true, false, true));
  korvex::test::writeFile(out[1], "");
  EXPECT_TRUE(names(out, exists));
  EXPECT_THAT(exists, ElementsAre(true, true, true));
  EXPECT_EQ(kx_korvexresfile::percolatorFileNamer()(m_results, m_files.cacheDirectory(), m_options),
            out);
}

TEST_F(ResfilePercolatorTest, OnlyTheOptionFormFollowsTheExeFlags) {
  std::vector<std::string> before;
  std::vector<std::string> featuresBefore;
  std::vector<bool> exists;
  names(before, exists);
  namesFromFeatures(featuresBefore, exists);
  m_options.setPercolatorExeFlags("-i 5");
  std::vector<std::string> after;
  std::vector<std::string> featuresAfter;
  names(after, exists);
  namesFromFeatures(featuresAfter, exists);
  // The flags are part of the digested option text, so "-i 5" in place of the defaults moves the
  // files to other names.
  EXPECT_NE(before, after);
  EXPECT_EQ(featuresBefore, featuresAfter);
  EXPECT_NE(before, featuresBefore);
}

TEST_F(ResfilePercolatorTest, NoCacheDirectoryGivesEmptyListsAndTrue) {
  // Stale entries show that the call empties the lists rather than leaving them alone.
  std::vector<std::string> out{"stale"};
  std::vector<bool> exists{true};
  // True here means there is nothing to look for, so a caller must check for empty lists before
  // indexing them.
  EXPECT_TRUE(
      kx_korvexresfile::getPercolatorFileNames(m_results.c_str(), "", m_options, "", out, exists));
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(exists, IsEmpty());
  const std::string missing = (m_files.dir() / "F999.dat").string();
  EXPECT_TRUE(kx_korvexresfile::getPercolatorFileNamesFromOptions(
      missing.c_str(), m_files.cacheDirectory().c_str(), "a", "", false, out, exists));
  EXPECT_THAT(out, IsEmpty());
}

}  // namespace
}  // namespace tessolin::test
