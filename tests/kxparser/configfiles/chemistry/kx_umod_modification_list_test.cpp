#include "kxparser/configfiles/chemistry/kx_umod_modification_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_modfile.h"
#include "kxparser/configfiles/chemistry/kx_specificity_visibility.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

std::string snapshotFormOf(const kx_umod_modification& modification) {
  umod_snapshot::Writer writer;
  modification.saveSnapshot(writer);
  return writer.bytes();
}

std::string snapshotFormOf(const kx_umod_configfile& config) {
  umod_snapshot::Writer writer;
  config.saveSnapshot(writer);
  return writer.bytes();
}

// The shipped Unimod configuration parsed once, and a snapshot file of it in
// an installation of the test's own (the visibility files go beside it).
class LazyUnimodTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_parsed = new kx_umod_configfile;
    s_parsed->setFileName(korvex::test::sourceTreePath("config/unimod.xml").c_str());
    s_parsed->setSchemaFileName(
        korvex::test::sourceTreePath("html/xmlns/schema/unimod_2/unimod_2.xsd").c_str());
    s_parsed->read();
  }
  static void TearDownTestSuite() {
    delete s_parsed;
    s_parsed = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(s_parsed->errs().count(), 0) << s_parsed->errs().lastText();
    fs::create_directories(m_dir / "unimod");
    fs::copy_file(korvex::test::sourceTreePath("config/unimod/specificity_visibility_1_0.xsd"),
                  m_dir / "unimod/specificity_visibility_1_0.xsd");
    ASSERT_TRUE(umod_snapshot::storeFile(snapshotPath(), *s_parsed,
                                         umod_snapshot::identify({s_parsed->getFileName()})));
  }

  std::string snapshotPath() const { return (m_dir / "unimod.xml.snapshot").string(); }
  std::string unimodPath() const { return (m_dir / "unimod.xml").string(); }

  // A configuration read from the snapshot file: nothing built yet.
  void loadLazily(kx_umod_configfile& config) const {
    ASSERT_TRUE(umod_snapshot::loadFile(snapshotPath(), {s_parsed->getFileName()}, config));
    config.setFileName(unimodPath().c_str());
    ASSERT_EQ(config.getNumberOfBuiltModifications(), 0);
  }
  // The parsed configuration with its file name in the test's installation.
  void copyEagerly(kx_umod_configfile& config) const {
    config.copyFrom(s_parsed);
    config.setFileName(unimodPath().c_str());
  }

  static kx_umod_configfile* s_parsed;
  korvex::test::TempDir m_dir;
};

kx_umod_configfile* LazyUnimodTest::s_parsed = nullptr;

// Modifications with neutral losses, peptide neutral losses, several
// specificities and groups, Ignore compositions, substitutions, xrefs.
const char* const kTitles[] = {"Phospho",
                               "Oxidation",
                               "Carbamidomethyl",
                               "HexNAc",
                               "Deamidated",
                               "GG",
                               "Acetyl",
                               "Met->Ala",
                               "Label:13C(6)15N(2)",
                               "ICAT-D:2H(8)",
                               "Hex(1)HexNAc(1)NeuAc(1)"};

// A modification built on access is the one an eager read builds, field for
// field, and asking for some builds only those.
TEST_F(LazyUnimodTest, BuiltOnAccessEqualsTheEagerlyBuiltOne) {
  kx_umod_configfile lazy;
  loadLazily(lazy);
  int asked = 0;
  for (const char* title : kTitles) {
    SCOPED_TRACE(title);
    const kx_umod_modification* eager = s_parsed->getModificationByName(title);
    ASSERT_NE(eager, nullptr);
    const kx_umod_modification* built = lazy.getModificationByName(title);
    ASSERT_NE(built, nullptr);
    ++asked;
    EXPECT_EQ(snapshotFormOf(*built), snapshotFormOf(*eager));
    EXPECT_EQ(lazy.getModificationIndexByName(title), s_parsed->getModificationIndexByName(title));
    EXPECT_EQ(lazy.getNumberOfBuiltModifications(), asked);
  }
  const int phospho = lazy.findModificationByModFileName("Phospho (ST)");
  EXPECT_EQ(phospho, s_parsed->findModificationByModFileName("Phospho (ST)"));
  EXPECT_EQ(lazy.getNumberOfBuiltModifications(), asked);
}

// A snapshot is replaced by a rename, never rewritten in place: a
// configuration read from the file before builds from the bytes it read,
// whatever the file holds now.
TEST_F(LazyUnimodTest, ReplacedSnapshotFileLeavesTheReadOneWhole) {
  kx_umod_configfile lazy;
  loadLazily(lazy);
  kx_umod_configfile planted;
  planted.copyFrom(s_parsed);
  planted.getModification(planted.getModificationIndexByName("Phospho"))->setTitle("Planted");
  ASSERT_TRUE(umod_snapshot::storeFile(snapshotPath(), planted,
                                       umod_snapshot::identify({s_parsed->getFileName()})));
  const kx_umod_modification* phospho = lazy.getModificationByName("Phospho");
  ASSERT_NE(phospho, nullptr);
  EXPECT_EQ(snapshotFormOf(*phospho), snapshotFormOf(*s_parsed->getModificationByName("Phospho")));
  kx_umod_configfile reread;
  loadLazily(reread);
  EXPECT_NE(reread.getModificationByName("Planted"), nullptr);
}

// A copy of a backup, an editor or rsync --inplace rewrites the snapshot in
// place: a configuration read before neither dies of the file cut short
// under it nor builds from bytes it never checked.
TEST_F(LazyUnimodTest, SnapshotRewrittenInPlaceLeavesTheReadOneWhole) {
  kx_umod_configfile lazy;
  loadLazily(lazy);
  const auto originalSize = fs::file_size(snapshotPath());
  {
    std::ofstream truncated(snapshotPath(), std::ios::binary | std::ios::trunc);
  }
  for (const char* title : kTitles) {
    SCOPED_TRACE(title);
    const kx_umod_modification* built = lazy.getModificationByName(title);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(snapshotFormOf(*built), snapshotFormOf(*s_parsed->getModificationByName(title)));
  }
  {
    std::ofstream garbage(snapshotPath(), std::ios::binary | std::ios::trunc);
    garbage << std::string(originalSize, '\x5a');
  }
  EXPECT_EQ(lazy.getNumberOfModifications(), s_parsed->getNumberOfModifications());
  for (int i = 0; i < s_parsed->getNumberOfModifications(); ++i) {
    EXPECT_EQ(snapshotFormOf(*lazy.getModification(i)), snapshotFormOf(*s_parsed->getModification(i)))
        << i;
  }
}

// The visibility a search applies, with no settings file, with one that
// makes a modification private and changes specificities, and with a group
// file refused after the base file was read: the configuration read lazily
// builds only what the files name and ends as the eager one with the
// visibility applied to every modification at once, for whoever reads the
// whole list (the snapshot and document forms, the error-tolerant list).
struct VisibilityCase {
  const char* name;
  const char* settings;  // the base file; null: none
  const char* group;     // the file of group 7; null: none
  bool settingsApply;    // Phospho (S) leaves the error-tolerant list, GG is private
};

class LazyVisibilityTest : public LazyUnimodTest,
                           public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(LazyVisibilityTest, WholeListReadersSeeWhatAnEagerReadGives) {
  const VisibilityCase& c = GetParam();
  if (c.settings != nullptr) {
    korvex::test::writeFile(m_dir / "unimod/specificity_visibility.conf", c.settings);
  }
  if (c.group != nullptr) {
    korvex::test::writeFile(m_dir / "unimod/specificity_visibility.7.conf", c.group);
  }
  const std::vector<int> ordinaryUser = {7};
  kx_umod_configfile eager;
  copyEagerly(eager);
  // The visibility object over every modification at once, and what the
  // configuration then drops.
  const kx_specificity_visibility applied(eager, eager.getSpecificityVisibilityBase(),
                                          ordinaryUser);
  EXPECT_EQ(applied.hidesPrivateModifications(), c.settingsApply);
  if (c.settingsApply) {
    kx_umod_configfile dropped;
    copyEagerly(dropped);
    dropped.applySpecificityVisibility(ordinaryUser);
    EXPECT_EQ(dropped.getModificationByName("GG"), nullptr);
    eager.copyFrom(&dropped);
  }

  kx_umod_configfile lazy;
  loadLazily(lazy);
  lazy.applySpecificityVisibility(ordinaryUser);
  // Only what the files name is built for them.
  EXPECT_LE(lazy.getNumberOfBuiltModifications(), 3);
  const kx_umod_modification* phospho = lazy.getModificationByName("Phospho");
  ASSERT_NE(phospho, nullptr);
  EXPECT_EQ(snapshotFormOf(*phospho), snapshotFormOf(*eager.getModificationByName("Phospho")));
  EXPECT_EQ(phospho->findSpecificityBySite("S")->getUseInErrorTolerant(), !c.settingsApply);
  EXPECT_FALSE(
      lazy.getModificationByName("Met->Ala")->findSpecificityBySite("M")->getShowInLongList());

  kx_umod_configfile copied(lazy);
  EXPECT_EQ(copied.getNumberOfBuiltModifications(), lazy.getNumberOfBuiltModifications());
  kx_modfile errorTolerant;
  errorTolerant.setFromUnimod(copied, kx_modfile::kOrdinaryEntries | kx_modfile::kHiddenEntries);
  kx_modfile expected;
  expected.setFromUnimod(eager, kx_modfile::kOrdinaryEntries | kx_modfile::kHiddenEntries);
  ASSERT_EQ(errorTolerant.getNumberOfModifications(), expected.getNumberOfModifications());
  for (int i = 0; i < expected.getNumberOfModifications(); ++i) {
    const kx_modification* a = errorTolerant.getModificationByNumber(i);
    const kx_modification* b = expected.getModificationByNumber(i);
    ASSERT_EQ(a->getTitle(), b->getTitle());
    ASSERT_EQ(a->getUseInErrorTolerant(), b->getUseInErrorTolerant()) << a->getTitle();
  }
  EXPECT_EQ(snapshotFormOf(copied), snapshotFormOf(eager));
  EXPECT_EQ(lazy.saveToText(), eager.saveToText());
}

#define KX_VISIBILITY_FILE(modifications)                                      \
  "<?xml version='1.0'?>\n"                                                    \
  "<kxv:specificity_visibility "                                               \
  "xmlns:kxv='http://www.korvex.org/xmlns/schema/specificity_visibility_1_0'>" \
  "<kxv:modifications>" modifications "</kxv:modifications></kxv:specificity_visibility>"

// Phospho leaves S out of the error-tolerant list; GG is private; Met->Ala
// keeps its record's values.
const char* const kSettings = KX_VISIBILITY_FILE(
    "<kxv:modification><kxv:title>Phospho</kxv:title><kxv:isPrivate>false</kxv:isPrivate>"
    "<kxv:specificities><kxv:specificity><kxv:site>S</kxv:site>"
    "<kxv:showInShortList>false</kxv:showInShortList><kxv:showInLongList>true"
    "</kxv:showInLongList><kxv:useInErrorTolerant>false</kxv:useInErrorTolerant>"
    "</kxv:specificity></kxv:specificities></kxv:modification>"
    "<kxv:modification><kxv:title>GG</kxv:title><kxv:isPrivate>true</kxv:isPrivate>"
    "<kxv:specificities/></kxv:modification>"
    "<kxv:modification><kxv:title>Met-&gt;Ala</kxv:title><kxv:isPrivate>false</kxv:isPrivate>"
    "<kxv:specificities/></kxv:modification>");
// Against the schema (no isPrivate): no file of the user applies.
const char* const kRefusedGroupFile = KX_VISIBILITY_FILE(
    "<kxv:modification><kxv:title>Oxidation</kxv:title><kxv:specificities/></kxv:modification>");

const VisibilityCase kVisibilityCases[] = {
    {"NoSettingsFile", nullptr, nullptr, false},
    {"PrivateAndChangedSpecificities", kSettings, nullptr, true},
    {"GroupFileRefused", kSettings, kRefusedGroupFile, false},
};

INSTANTIATE_TEST_SUITE_P(Settings, LazyVisibilityTest, ::testing::ValuesIn(kVisibilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Threads that look modifications up at once each get the one object per
// modification, built once.
TEST_F(LazyUnimodTest, ThreadsShareOneBuildPerModification) {
  kx_umod_configfile lazy;
  loadLazily(lazy);
  constexpr int kThreads = 4;
  const int count = lazy.getNumberOfModifications();
  std::vector<std::vector<const kx_umod_modification*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the list from another place.
      for (int i = 0; i < count; ++i) seen[t].push_back(lazy.getModification((i + t * 97) % count));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(seen[t][static_cast<std::size_t>(i)], lazy.getModification((i + t * 97) % count));
    }
  }
  EXPECT_EQ(lazy.getNumberOfBuiltModifications(), count);
  EXPECT_EQ(snapshotFormOf(lazy), snapshotFormOf(*s_parsed));
}

}  // namespace
}  // namespace tessolin
