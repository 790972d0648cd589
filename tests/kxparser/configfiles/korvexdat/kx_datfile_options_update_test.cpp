// The Options section in the installer's merge of korvex.dat: the
// after-search jobs, the keys and values a new release changes, and the
// Database Manager's proxy settings.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer_merge_fixture.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using test::InstalledFile;

// Compared as a whole value, so it has to match the command on the template's ExecAfterSearch_1
// line to the character, with the % placeholders still unexpanded.
constexpr const char* kFeatureJob =
    "waitfor:0,Feature file,../bin/kx-createpip.exe -i %resultfilepath -o %percolator_pip";
constexpr const char* kOldJob = "waitfor:0,Old job,../bin/old.exe %resultfilepath";

// Gives the lines in file order. count may not exceed propertyCount(), or the loop starts at a
// negative index; passing propertyCount() itself gives the whole section.
std::vector<std::string> lastLines(const kx_customproperty& section, int count) {
  std::vector<std::string> lines;
  for (int i = section.propertyCount() - count; i < section.propertyCount(); ++i) {
    lines.push_back(section.lineAt(i));
  }
  return lines;
}

class OptionsMerge : public test::InstallerMergeTest {
 protected:
  // The template with its ExecAfterSearch_1 line replaced by replacement.
  void replaceTemplateJob(const std::string& replacement) {
    // Edits a copy of the template text and writes it over the template file, so it only has an
    // effect when called before merge().
    std::string text = test::kTemplateText;
    const std::size_t at = text.find("ExecAfterSearch_1");
    // The replaced span includes the newline, so a replacement brings its own newlines and an
    // empty one removes the line altogether. Without the key in the template, replace() would
    // throw std::out_of_range.
    text.replace(at, text.find('\n', at) + 1 - at, replacement);
    korvex::test::writeFile(m_inputs.templateFile, text);
  }
  const kx_korvexoptions& options() { return *m_merged.getKorvexOptions(); }
};

TEST_F(OptionsMerge, TheFeatureFileJobGoesFirstAndTheOthersMoveUp) {
  InstalledFile file;
  file.options =
      std::string("ExecAfterSearch_1 ") + kOldJob +
      "\nExecAfterSearch_2 waitfor:1,Percolator,../bin/percolator.exe $PercolatorExeFlags"
      "\nInterFileRelPath ../data\n";
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeOptionKeys | kx_datfile::kMergeFeatureFileJob));
  // InterFileRelPath followed the jobs in the installed file, yet the jobs are now the last three
  // lines: they are taken out and set again at the end. Jobs 1 and 2 become 2 and 3 with their
  // commands unchanged.
  EXPECT_EQ(
      lastLines(options(), 3),
      (std::vector<std::string>{
          std::string("ExecAfterSearch_1 ") + kFeatureJob,
          std::string("ExecAfterSearch_2 ") + kOldJob,
          "ExecAfterSearch_3 waitfor:1,Percolator,../bin/percolator.exe $PercolatorExeFlags"}));
  EXPECT_EQ(texts(66063).size(), 2u);
  // The two blanks after the key are part of the expected text.
  EXPECT_EQ(texts(66063).front(),
            "Removed ExecAfterSearch_1  from the options section of korvex.dat");
  EXPECT_EQ(texts(66057).size(), 3u);

  // A second run finds the job and changes nothing.
  const std::vector<std::string> first = lastLines(options(), options().propertyCount());
  saved();
  // The first merge's output becomes the installed file of the second run; otherwise the second
  // would start again from the file without the feature job.
  m_inputs.existingFile = (m_root / "saved.dat").string();
  // A separate object, so that nothing held in m_merged can make the two results agree.
  kx_datfile second;
  second.setHostNameSource([] { return std::string("korvexhost"); });
  ASSERT_TRUE(second.updateForInstaller(m_errors, m_inputs));
  const kx_korvexoptions& again = *second.getKorvexOptions();
  EXPECT_EQ(lastLines(again, again.propertyCount()), first);
}

TEST_F(OptionsMerge, WithoutJobsOnlyTheFeatureFileJobIsSet) {
  ASSERT_TRUE(merge(InstalledFile().text(),
                    kx_datfile::kMergeOptionKeys | kx_datfile::kMergeFeatureFileJob));
  EXPECT_EQ(options().valueOf("ExecAfterSearch_1"), kFeatureJob);
  // An index of -1 means the key is absent, which a check for an empty value could not tell from a
  // key without a value.
  EXPECT_EQ(options().findIndex("ExecAfterSearch_2"), -1);
  EXPECT_TRUE(texts(66063).empty());
}

// An empty job would run nothing and, found again by the next upgrade, be
// pushed up by another empty one: without a command to add, the jobs stay.
TEST_F(OptionsMerge, WithoutATemplateCommandTheJobsStayAsTheyAre) {
  replaceTemplateJob("");
  InstalledFile file;
  file.options = std::string("ExecAfterSearch_1 ") + kOldJob + "\n";
  // The feature job flag is set all the same, so it is the absent command alone that keeps the old
  // job in slot 1.
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeOptionKeys | kx_datfile::kMergeFeatureFileJob));
  EXPECT_EQ(options().valueOf("ExecAfterSearch_1"), kOldJob);
  EXPECT_EQ(options().findIndex("ExecAfterSearch_2"), -1);
  EXPECT_TRUE(texts(66063).empty());
}

TEST_F(OptionsMerge, AJobNumberThatDoesNotReadThrows) {
  InstalledFile file;
  // The suffix x holds no digits. The exception leaves merge() instead of turning into a false
  // return or a message, so a caller has to be ready for it.
  file.options = "ExecAfterSearch_x waitfor:0,Odd,../bin/odd.exe\n";
  EXPECT_THROW(merge(file.text(), kx_datfile::kMergeFeatureFileJob), std::invalid_argument);
}

TEST_F(OptionsMerge, ReleaseKeysAreAddedAndPasswordsAreMaskedInTheLog) {
  // Both keys take the place of the job line at the same spot in the template, and the installed
  // file has neither, so the merge adds and logs them.
  replaceTemplateJob("proxy_password fromtemplate\nemailpassword mailsecret\n");
  ASSERT_TRUE(merge(InstalledFile().text(), kx_datfile::kMergeOptionKeys));
  EXPECT_EQ(options().valueOf("PercolatorMinQueries"), "500");
  EXPECT_EQ(options().valueOf("proxy_password"), "fromtemplate");
  // The stored value has the real root, while the message checked below still shows the template's
  // ###ROOT###.
  EXPECT_EQ(options().valueOf("InterFileBasePath"), m_root.path().string() + "/data");
  const std::vector<std::string> added = texts(66056);
  // front() and back() on an empty vector are undefined, so the test has to stop here if nothing
  // was logged.
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added.front(),
            "Added InterFileBasePath ###ROOT###/data to the options section of korvex.dat");
  EXPECT_EQ(added.back(), "Added emailpassword ******** to the options section of korvex.dat");
  // The checks above see only the first and last message; the one for proxy_password lies
  // elsewhere, so all of them are searched for either secret.
  for (const std::string& text : added) {
    EXPECT_EQ(text.find("fromtemplate"), std::string::npos);
    EXPECT_EQ(text.find("mailsecret"), std::string::npos);
  }
}

struct ValueCase {
  const char* label;
  const char* installed;  // Options lines of the installed file
  // Zero asks for none of the optional steps; the results address case shows a change that is made
  // even then.
  unsigned flags;
  const char* key;
  const char* expected;
};

class OptionValues : public OptionsMerge, public testing::WithParamInterface<ValueCase> {};

TEST_P(OptionValues, AreBroughtUpToDate) {
  const ValueCase& c = GetParam();
  InstalledFile file;
  file.options = c.installed;
  ASSERT_TRUE(merge(file.text(), c.flags)) << m_errors.lastText();
  EXPECT_EQ(options().valueOf(c.key), c.expected) << c.label;
}

// Against the expected value, "m G" becomes "m a P" and /HITS 100 becomes /HITS 10, while the
// program path, the tolerance placeholders and /MinMF 0 stay.
constexpr const char* kOldLibrarySearchLine =
    "LibrarySearch ../bin/NIST/mspepsearch/MSPepSearch.exe m G $peptidetoleranceunit "
    "$peptidetolerance /LIB $libname /HITS 100 /MinMF 0\n";

// AUTO is put in front with a comma and the blanks stay, so "5 10 20" gives "AUTO,5 10 20"; a list
// that has AUTO further back is not reordered. In the same way -U goes to the end of the flags
// only if it is not there yet.
INSTANTIATE_TEST_SUITE_P(
    Keys, OptionValues,
    testing::Values(ValueCase{"AUTO in front", "ReportNumberChoices 5 10 20\n",
                              kx_datfile::kMergeReportNumberAuto, "ReportNumberChoices",
                              "AUTO,5 10 20"},
                    ValueCase{"AUTO already there", "ReportNumberChoices 5,AUTO,10\n",
                              kx_datfile::kMergeReportNumberAuto, "ReportNumberChoices",
                              "5,AUTO,10"},
                    ValueCase{"default flags gain -U", "", kx_datfile::kMergePercolatorUnique,
                              "PercolatorExeFlags", "-i 10 -D 14 -v 0 -U"},
                    ValueCase{"-U kept once", "PercolatorExeFlags -U -i 5\n",
                              kx_datfile::kMergePercolatorUnique, "PercolatorExeFlags", "-U -i 5"},
                    ValueCase{"library search", kOldLibrarySearchLine,
                              kx_datfile::kMergeLibrarySearch, "LibrarySearch",
                              "../bin/NIST/mspepsearch/MSPepSearch.exe m a P $peptidetoleranceunit "
                              "$peptidetolerance /LIB $libname /HITS 10 /MinMF 0"},
                    ValueCase{"Apache forks", "", kx_datfile::kMergeForkForUnixApache,
                              "ForkForUnixApache", "1"},
                    ValueCase{"results address", "ResultsFullURL http://old/x.pl\n", 0,
                              "ResultsFullURL", "http://korvexhost/korvex/cgi/korvex-report"}),
    [](const testing::TestParamInfo<ValueCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, and the labels
      // contain blanks and dashes. The label is printed on failure instead.
      return "Case" + std::to_string(info.index);
    });

TEST_F(OptionsMerge, PercolatorFeaturesAndFamilySwitchComeFromTheTemplate) {
  InstalledFile file;
  file.options = "PercolatorFeatures kScore\nProteinFamilySwitch 1\n";
  ASSERT_TRUE(merge(file.text(),
                    kx_datfile::kMergePercolatorFeatures | kx_datfile::kMergeProteinFamilySwitch));
  EXPECT_EQ(options().valueOf("PercolatorFeatures"), "kScore,charge");
  EXPECT_EQ(options().valueOf("ProteinFamilySwitch"), "2");
  // Comparing the whole vector also proves that the change is logged exactly once.
  EXPECT_EQ(texts(66064), std::vector<std::string>{
                              "Changed PercolatorFeatures section of korvex.dat from kScore to "
                              "kScore,charge"});
  EXPECT_EQ(texts(66065), std::vector<std::string>{
                              "Changed ProteinFamilySwitch section of korvex.dat from 1 to 2"});
}

class ProxyMerge : public OptionsMerge {
 protected:
  ProxyMerge() {
    fs::create_directories(m_root / "config" / "db_manager");
    // The host line is indented and ends in blanks and a carriage return, which must not reach the
    // proxy address. The FTP switch has further text after yes and still has to count as on.
    korvex::test::writeFile(m_root / "config/db_manager/global.conf",
                            "# Database Manager settings\n"
                            "[http proxy]\n"
                            "  host=proxy.example.org  \r\n"
                            "port=3128\n"
                            "user=alice\n"
                            "password=pw\n"
                            "\n"
                            "[ftp proxy]\n"
                            "use http proxy=yes please\n");
  }
};

TEST_F(ProxyMerge, AnUpgradeTakesTheDatabaseManagersProxy) {
  ASSERT_TRUE(merge(InstalledFile().text(), kx_datfile::kMergeOptionKeys));
  EXPECT_EQ(options().getProxyServer(), "http://proxy.example.org:3128");
  EXPECT_EQ(options().getProxyUsername(), "alice");
  EXPECT_EQ(options().getProxyPassword(), "pw");
  EXPECT_EQ(options().valueOf("UseHTTPProxyForFTP"), "1");
}

TEST_F(ProxyMerge, IsLeftAloneWhenAnyProxyKeyIsSetOrOnAFirstInstall) {
  InstalledFile file;
  // One proxy key is enough to keep the whole global.conf section out, so bob is never combined
  // with the server or password of another account.
  file.options = "proxy_username bob\n";
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeOptionKeys));
  EXPECT_EQ(options().getProxyServer(), "");
  EXPECT_EQ(options().getProxyUsername(), "bob");

  kx_datfile fresh;
  fresh.setHostNameSource([] { return std::string("korvexhost"); });
  // An empty path for the existing file is what makes this a first install; global.conf is still
  // in place and must be ignored.
  m_inputs.existingFile.clear();
  ASSERT_TRUE(fresh.updateForInstaller(m_errors, m_inputs));
  EXPECT_EQ(fresh.getKorvexOptions()->getProxyServer(), "");
}

}  // namespace
}  // namespace tessolin
