#include "kxparser/configfiles/chemistry/kx_umod_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"
#include "platform/file_access.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using korvex::test::readFile;
using korvex::test::writeFile;

constexpr int kUnimodLoadFailedMessage = 0x1500;

std::string payloadOf(const kx_umod_configfile& config) {
  umod_snapshot::Writer writer;
  config.saveSnapshot(writer);
  return writer.bytes();
}

// Everything a configuration holds, as the document and as snapshot bytes
// (which also carry what the document leaves out: mass texts, flags).
void expectSameConfiguration(kx_umod_configfile& actual, kx_umod_configfile& expected) {
  EXPECT_EQ(payloadOf(actual), payloadOf(expected));
  EXPECT_EQ(actual.saveToString(false), expected.saveToString(false));
}

// The shipped configuration comes back from its snapshot field for field,
// masses bit for bit, with its title index rebuilt.
TEST(UmodSnapshot, ShippedConfigurationComesBackWhole) {
  kx_umod_configfile parsed;
  parsed.setFileName(korvex::test::sourceTreePath("config/unimod.xml").c_str());
  parsed.setSchemaFileName(
      korvex::test::sourceTreePath("html/xmlns/schema/unimod_2/unimod_2.xsd").c_str());
  parsed.read();
  ASSERT_EQ(parsed.errs().count(), 0) << parsed.errs().lastText();
  ASSERT_GT(parsed.getNumberOfModifications(), 1000);

  const umod_snapshot::Inputs inputs = umod_snapshot::identify({parsed.getFileName()});
  kx_umod_configfile loaded;
  ASSERT_TRUE(umod_snapshot::load(umod_snapshot::make(parsed, inputs), {parsed.getFileName()}, loaded));
  expectSameConfiguration(loaded, parsed);
  for (const char* title : {"Carbamidomethyl", "Oxidation", "Phospho"}) {
    EXPECT_EQ(loaded.getModificationIndexByName(title), parsed.getModificationIndexByName(title));
  }
}

// A payload cut anywhere, or followed by more bytes, loads nothing: every
// read is bounded and a partial configuration is never kept, whether the
// modifications are built at once or checked and left for later (a reader
// whose bytes are kept).
TEST(UmodSnapshot, CutOrOverlongPayloadLoadsNothing) {
  kx_umod_configfile parsed;
  parsed.setFileName(korvex::test::testDataPath("kxparser/configfiles/unimod_small.xml").c_str());
  parsed.setSchemaFileName(
      korvex::test::testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").c_str());
  parsed.read();
  ASSERT_TRUE(parsed.errs().isOk());
  const auto payload = std::make_shared<const std::string>(payloadOf(parsed));
  const auto overlong = std::make_shared<const std::string>(*payload + '\0');
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    for (std::size_t size = 0; size < payload->size(); ++size) {
      kx_umod_configfile loaded;
      umod_snapshot::Reader reader(std::string_view(*payload).substr(0, size),
                                   kept ? payload : nullptr);
      ASSERT_FALSE(loaded.loadSnapshot(reader)) << size;
      ASSERT_EQ(loaded.getNumberOfModifications(), 0) << size;
      ASSERT_EQ(loaded.getNumberOfElements(), 0) << size;
    }
    kx_umod_configfile loaded;
    umod_snapshot::Reader reader(*overlong, kept ? overlong : nullptr);
    EXPECT_FALSE(loaded.loadSnapshot(reader));
    EXPECT_EQ(loaded.getNumberOfModifications(), 0);
    umod_snapshot::Reader whole(*payload, kept ? payload : nullptr);
    ASSERT_TRUE(loaded.loadSnapshot(whole));
    EXPECT_EQ(payloadOf(loaded), *payload);
  }
}

// readThroughSnapshot in an installation of its own: the document and schema
// in config/, the snapshot in data/.
class UmodSnapshotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "config");
    fs::create_directories(m_dir / "data");
    install();
  }
  // The fixture's document and schema, over any earlier ones.
  void install() const {
    const auto replace = fs::copy_options::overwrite_existing;
    fs::copy_file(korvex::test::testDataPath("kxparser/configfiles/unimod_small.xml"), document(),
                  replace);
    fs::copy_file(korvex::test::testDataPath("kxparser/configfiles/unimod_2_minimal.xsd"),
                  schema(), replace);
  }

  fs::path document() const { return m_dir / "config/unimod.xml"; }
  fs::path schema() const { return m_dir / "config/unimod_2.xsd"; }
  fs::path snapshot() const { return m_dir / "data/unimod.xml.snapshot"; }
  std::vector<std::string> inputPaths() const { return {document().string(), schema().string()}; }

  void readThroughSnapshot(kx_umod_configfile& config) const {
    config.setFileName(document().c_str());
    config.setSchemaFileName(schema().c_str());
    config.readThroughSnapshot(snapshot().string());
  }
  // The document parsed as it is now, without a snapshot.
  void parse(kx_umod_configfile& config) const {
    config.setFileName(document().c_str());
    config.setSchemaFileName(schema().c_str());
    config.read();
  }
  // True when the snapshot file stands for the document and schema now.
  bool snapshotIsCurrent() const {
    if (!fs::exists(snapshot())) return false;
    kx_umod_configfile config;
    return umod_snapshot::load(readFile(snapshot()), inputPaths(), config);
  }
  // Rewrites path with text in place of from (the same length), keeping its
  // size and last write time: only its contents and status-change time
  // tell the versions apart.
  static void rewriteKeepingTimes(const fs::path& path, const std::string& from,
                                  const std::string& text) {
    ASSERT_EQ(from.size(), text.size());
    const fs::file_time_type written = fs::last_write_time(path);
    std::string contents = readFile(path);
    const std::size_t at = contents.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    contents.replace(at, from.size(), text);
    writeFile(path, contents);
    fs::last_write_time(path, written);
  }

  korvex::test::TempDir m_dir;
};

// The first read writes the snapshot; the next one takes the lists from it
// and leaves the file alone. The proof that the lists come from the
// snapshot: a snapshot made for the same files with other contents wins.
TEST_F(UmodSnapshotFileTest, CurrentSnapshotIsUsedAndKept) {
  kx_umod_configfile first;
  readThroughSnapshot(first);
  ASSERT_EQ(first.errs().count(), 0) << first.errs().lastText();
  ASSERT_TRUE(snapshotIsCurrent());
  const korvex::platform::FileIdentity written =
      korvex::platform::fileIdentity(snapshot().c_str());

  kx_umod_configfile second;
  readThroughSnapshot(second);
  EXPECT_EQ(second.errs().count(), 0);
  expectSameConfiguration(second, first);
  EXPECT_EQ(korvex::platform::fileIdentity(snapshot().c_str()), written);

  kx_umod_configfile planted;
  planted.copyFrom(&first);
  planted.getModification(0)->setTitle("Planted");
  writeFile(snapshot(), umod_snapshot::make(planted, umod_snapshot::identify(inputPaths())));
  kx_umod_configfile third;
  readThroughSnapshot(third);
  EXPECT_EQ(third.getModification(0)->getTitle(), "Planted");
}

// The snapshot half alone (a read made ahead, on another thread) parses
// no document and says nothing when there is no snapshot; what it loaded
// goes over whole to the configuration that takes it, the bytes of the
// modifications not built yet with it.
TEST_F(UmodSnapshotFileTest, SnapshotOnlyLoadHandsItsListsOver) {
  kx_umod_configfile none;
  none.setFileName(document().c_str());
  none.setSchemaFileName(schema().c_str());
  EXPECT_FALSE(none.loadThroughSnapshotOnly(snapshot().string()));
  EXPECT_EQ(none.getNumberOfModifications(), 0);
  EXPECT_TRUE(none.errs().isOk());
  EXPECT_FALSE(fs::exists(snapshot()));

  kx_umod_configfile parsed;
  readThroughSnapshot(parsed);
  ASSERT_TRUE(snapshotIsCurrent());
  kx_umod_configfile taker;
  taker.setFileName("taker.xml");
  {
    kx_umod_configfile ahead;
    ahead.setFileName(document().c_str());
    ahead.setSchemaFileName(schema().c_str());
    ASSERT_TRUE(ahead.loadThroughSnapshotOnly(snapshot().string()));
    ASSERT_LT(ahead.getNumberOfBuiltModifications(), ahead.getNumberOfModifications());
    taker.takeListsFrom(ahead);
    EXPECT_EQ(ahead.getNumberOfModifications(), 0);
    EXPECT_EQ(ahead.getNumberOfElements(), 0);
  }
  EXPECT_EQ(taker.getFileName(), "taker.xml");
  expectSameConfiguration(taker, parsed);
}

// Whatever changes the document or its schema, the next read parses it
// again and replaces the snapshot: never a stale configuration.
TEST_F(UmodSnapshotFileTest, ChangedInputIsReadAgain) {
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"rewritten, longer",
       [this] {
         std::string contents = readFile(document());
         contents.replace(contents.find("title=\"Oxidation\""), 17, "title=\"Oxidation2\"");
         writeFile(document(), contents);
       }},
      {"same size, same write time",
       [this] {
         rewriteKeepingTimes(document(), "title=\"Oxidation\"", "title=\"Oxidatiom\"");
       }},
      {"replaced by a copy with the old times",
       [this] {
         const fs::path copy = m_dir / "config/copy.xml";
         fs::copy_file(document(), copy);
         rewriteKeepingTimes(copy, "title=\"Oxidation\"", "title=\"Oxidatiom\"");
         fs::last_write_time(copy, fs::last_write_time(document()));
         fs::rename(copy, document());
       }},
      {"schema changed",
       [this] {
         writeFile(schema(), readFile(schema()) + "\n");
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    install();
    kx_umod_configfile before;
    readThroughSnapshot(before);
    ASSERT_TRUE(snapshotIsCurrent());

    change.apply();
    ASSERT_FALSE(snapshotIsCurrent());
    kx_umod_configfile after;
    readThroughSnapshot(after);
    kx_umod_configfile parsed;
    parse(parsed);
    ASSERT_EQ(after.errs().count(), 0) << after.errs().lastText();
    expectSameConfiguration(after, parsed);
    EXPECT_TRUE(snapshotIsCurrent());
  }
}

// A document that is gone or no longer valid is an error, whatever its
// snapshot holds, and leaves no snapshot of the failure behind.
TEST_F(UmodSnapshotFileTest, UnreadableDocumentIsAnErrorNotItsOldSnapshot) {
  kx_umod_configfile good;
  readThroughSnapshot(good);
  ASSERT_TRUE(snapshotIsCurrent());

  fs::remove(document());
  kx_umod_configfile missing;
  readThroughSnapshot(missing);
  EXPECT_FALSE(missing.errs().isOk());
  EXPECT_EQ(missing.errs().lastNumber(), kUnimodLoadFailedMessage);

  writeFile(document(), "<umod:unimod");
  const korvex::platform::FileIdentity old = korvex::platform::fileIdentity(snapshot().c_str());
  kx_umod_configfile broken;
  readThroughSnapshot(broken);
  EXPECT_EQ(broken.errs().lastNumber(), kUnimodLoadFailedMessage);
  EXPECT_EQ(broken.getNumberOfModifications(), 0);
  EXPECT_EQ(korvex::platform::fileIdentity(snapshot().c_str()), old);
}

// A snapshot that is damaged, of another format or of other files is not
// trusted: the document is parsed and a good snapshot replaces it.
TEST_F(UmodSnapshotFileTest, BadSnapshotIsReadAgainAndReplaced) {
  kx_umod_configfile parsed;
  parse(parsed);
  ASSERT_TRUE(parsed.errs().isOk());
  const std::string good = umod_snapshot::make(parsed, umod_snapshot::identify(inputPaths()));
  struct Damage {
    const char* name;
    std::function<std::string()> bytes;
  };
  const std::vector<Damage> damages = {
      {"empty", [] { return std::string(); }},
      {"not a snapshot", [] { return std::string(4096, 'x'); }},
      {"last byte cut", [&] { return good.substr(0, good.size() - 1); }},
      {"byte added", [&] { return good + 'x'; }},
      {"payload byte changed",
       [&] {
         std::string bytes = good;
         bytes[bytes.size() - 20] ^= 0x01;
         return bytes;
       }},
      {"other format number",
       [&] {
         std::string bytes = good;
         bytes[8] ^= 0x7f;
         return bytes;
       }},
      {"of another document",
       [&] {
         return umod_snapshot::make(parsed, umod_snapshot::identify({schema().string(),
                                                                     schema().string()}));
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    writeFile(snapshot(), damage.bytes());
    kx_umod_configfile config;
    readThroughSnapshot(config);
    ASSERT_EQ(config.errs().count(), 0) << config.errs().lastText();
    expectSameConfiguration(config, parsed);
    EXPECT_TRUE(snapshotIsCurrent());
  }
}

// Files whose last change was clearly before the snapshot identified them
// are trusted by their identity; any nearer, and their contents decide. The
// recorded checksums here are wrong, so only a proof by times loads.
TEST_F(UmodSnapshotFileTest, TrustedByTimesOnlyWhenClearlyOlder) {
  kx_umod_configfile parsed;
  parse(parsed);
  ASSERT_TRUE(parsed.errs().isOk());
  umod_snapshot::Inputs inputs = umod_snapshot::identify(inputPaths());
  std::int64_t lastChange = 0;
  for (umod_snapshot::Input& file : inputs.files) {
    file.contentsCrc ^= 1;
    lastChange = std::max({lastChange, file.identity.modifiedNanoseconds,
                           file.identity.changedNanoseconds});
  }
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct {
    const char* name;
    std::int64_t identifiedNanoseconds;
    bool trusted;
  } cases[] = {
      {"clearly older", lastChange + umod_snapshot::kClockMargin + kSecond, true},
      {"older within the margin", lastChange + umod_snapshot::kClockMargin / 2, false},
      {"as new as the snapshot", lastChange, false},
      {"newer than the snapshot", lastChange - kSecond, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inputs.identifiedNanoseconds = c.identifiedNanoseconds;
    kx_umod_configfile loaded;
    bool contentsCompared = !c.trusted;
    EXPECT_EQ(umod_snapshot::load(umod_snapshot::make(parsed, inputs), inputPaths(), loaded,
                                  &contentsCompared),
              c.trusted);
    EXPECT_EQ(contentsCompared, !c.trusted);
  }
}

// Trust by times never covers a file that is not the recorded one: another
// size, or a rewrite that restored its times, is refused.
TEST_F(UmodSnapshotFileTest, ResizedOrRetimedFileIsNotTrustedByTimes) {
  kx_umod_configfile parsed;
  parse(parsed);
  ASSERT_TRUE(parsed.errs().isOk());
  umod_snapshot::Inputs inputs = umod_snapshot::identify(inputPaths());
  inputs.identifiedNanoseconds += umod_snapshot::kClockMargin * 100;
  kx_umod_configfile loaded;
  ASSERT_TRUE(umod_snapshot::load(umod_snapshot::make(parsed, inputs), inputPaths(), loaded));

  umod_snapshot::Inputs resized = inputs;
  resized.files[0].identity.size += 1;
  kx_umod_configfile afterResize;
  EXPECT_FALSE(umod_snapshot::load(umod_snapshot::make(parsed, resized), inputPaths(), afterResize));

  const std::string snapshotBytes = umod_snapshot::make(parsed, inputs);
  rewriteKeepingTimes(document(), "title=\"Oxidation\"", "title=\"Oxidatiom\"");
  kx_umod_configfile afterRewrite;
  EXPECT_FALSE(umod_snapshot::load(snapshotBytes, inputPaths(), afterRewrite));
}

// A snapshot proved by its files' contents is dated again once they are
// clearly older than now, so the next search trusts their times; until
// then it is left as it is.
TEST_F(UmodSnapshotFileTest, SnapshotProvedByContentsIsDatedAgainOnceFilesAreOlder) {
  kx_umod_configfile first;
  readThroughSnapshot(first);
  ASSERT_EQ(first.errs().count(), 0) << first.errs().lastText();
  const auto contentsCompared = [this] {
    kx_umod_configfile config;
    bool compared = false;
    EXPECT_TRUE(umod_snapshot::load(readFile(snapshot()), inputPaths(), config, &compared));
    return compared;
  };
  ASSERT_TRUE(contentsCompared());

  const korvex::platform::FileIdentity written = korvex::platform::fileIdentity(snapshot().c_str());
  kx_umod_configfile soon;
  ASSERT_TRUE(umod_snapshot::loadFile(snapshot().string(), inputPaths(), soon));
  EXPECT_EQ(korvex::platform::fileIdentity(snapshot().c_str()), written);
  EXPECT_TRUE(contentsCompared());

  kx_umod_configfile later;
  ASSERT_TRUE(umod_snapshot::loadFile(snapshot().string(), inputPaths(), later,
                                      umod_snapshot::clockNanoseconds() +
                                          2 * umod_snapshot::kClockMargin));
  expectSameConfiguration(later, first);
  EXPECT_FALSE(contentsCompared());
}

}  // namespace
}  // namespace tessolin
