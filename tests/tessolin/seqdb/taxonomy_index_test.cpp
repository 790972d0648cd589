/*
 * Checks how CTaxonomyIndex turns a taxonomy choice into one bit per database entry, using the
 * taxon ids in a t00 file and the parent links in nodes.dmp, and how it keeps the bits in an x00
 * file beside the t00. The first tests call the key, bit packing and membership functions
 * directly. The fixture then lays out a sandbox with tree, choices and ids, and opens the index in
 * child processes. Files are all that passes from one child to the next, so the word "Creating" in
 * a child's output tells whether the index was built or reused. The last test filters a real
 * search through CSeqIterator.
 */
#include "tessolin/seqdb/taxonomy_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kxparser/common/kx_cdb_file.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/seq_iterator.h"
#include "tessolin/seqdb/taxonomy_rules.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

TaxonomyChoice choice(std::vector<std::int32_t> include, std::vector<std::int32_t> exclude = {}) {
  TaxonomyChoice c;
  c.includeIds = std::move(include);
  c.excludeIds = std::move(exclude);
  return c;
}

// Writes one line in the layout of nodes.dmp, with fields parted by tab, bar, tab and a closing
// tab and bar: id, parent, rank.
std::string unrankedNode(int id, int parent) {
  return std::to_string(id) + "\t|\t" + std::to_string(parent) + "\t|\tno rank\t|\n";
}

// 1 root; 2 bacteria; 40674 mammals under 7711; 9606 human and 10090 mouse
// under mammals; 50 and 51 point at each other.
const std::string kNodes = unrankedNode(1, 1) + unrankedNode(2, 1) + unrankedNode(7711, 1) +
                           unrankedNode(40674, 7711) + unrankedNode(9606, 40674) +
                           unrankedNode(10090, 40674) + unrankedNode(50, 51) + unrankedNode(51, 50);

// Holds the same links as kNodes, but in memory and indexed by taxon id. The highest id is 40674,
// so the vector needs 40675 elements; id 40675 is then the first one beyond the tree.
std::vector<TaxonomyNode> tree() {
  std::vector<TaxonomyNode> nodes(40675);
  // The first pair is spelled out so that the element type of the list can be deduced; the other
  // braces are converted to it.
  for (auto [id, parent] : {std::pair{1, 1},
                            {2, 1},
                            {7711, 1},
                            {40674, 7711},
                            {9606, 40674},
                            {10090, 40674},
                            {50, 51},
                            {51, 50}}) {
    nodes[static_cast<std::size_t>(id)].parent = parent;
  }
  return nodes;
}

// Pins the exact key text, because the stored bits are looked up by it. Includes are joined by one
// blank. Excludes follow a "_", and each is followed by a blank in addition to the one between
// them, which gives the two blanks after 9606. Without excludes both the "_" and the final blank
// are absent.
TEST(TaxonomyIndexKeyTest, KeysListIncludesThenExcludes) {
  EXPECT_EQ(makeTaxonomyChoiceKey(choice({2, 40674}, {9606})), "Inc:2 40674_9606 ");
  EXPECT_EQ(makeTaxonomyChoiceKey(choice({2, 40674}, {9606, 10090})), "Inc:2 40674_9606  10090 ");
  EXPECT_EQ(makeTaxonomyChoiceKey(choice({1})), "Inc:1");
}

TEST(TaxonomyIndexKeyTest, BitsArePackedLeastSignificantFirst) {
  // Entries 0 and 2 give 1 + 4 = 0x05 in the first byte. Entry 9 is bit 1 of the second byte,
  // 0x02.
  const std::vector<bool> bits = {true,  false, true,  false, false,
                                  false, false, false, false, true};
  const std::string packed = packSelectionBits(bits);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x05);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x02);
  std::vector<bool> back;
  // The number of entries must be passed in: ten bits fill two bytes, and the six spare bits
  // cannot be told from unselected entries.
  unpackSelectionBits(packed, bits.size(), back);
  EXPECT_EQ(back, bits);
}

TEST(TaxonomyIndexKeyTest, MembershipFollowsParentLinks) {
  const auto nodes = tree();
  struct Case {
    int id;
    TaxonomyChoice c;
    bool expected;
  };
  // The walk goes from the id up to the root, for example 9606, 40674, 7711, 1. An excluded taxon
  // on that path wins over an included one, as with the choice of 1 without 40674. In the cycle 50
  // does not even belong to the choice of its own parent 51.
  const Case cases[] = {
      {10090, choice({40674}, {9606}), true},
      {9606, choice({40674}, {9606}), false},
      {2, choice({40674}), false},
      {2, choice({1}), true},
      {9606, choice({1}, {40674}), false},
      {0, choice({40674}), true},  // below 2: every choice
      {1, choice({40674}), true},
      {40675, choice({1}), false},  // beyond the tree: none
      {50, choice({1}), false},     // a cycle ends the walk
      {50, choice({51}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isIncluded(c.id, c.c, nodes), c.expected) << c.id;
}

// Writes each number as four bytes, lowest first, whatever the byte order of the machine: 9606 is
// 0x2586 and becomes 86 25 00 00. The shifts work on the unsigned value, so a negative number
// keeps its bit pattern.
void writeInts(std::ofstream& out, std::initializer_list<std::int32_t> values) {
  for (std::int32_t v : values) {
    const auto u = static_cast<std::uint32_t>(v);
    const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                           static_cast<char>((u >> 16) & 0xFF),
                           static_cast<char>((u >> 24) & 0xFF)};
    out.write(bytes, 4);
  }
}

// Entries: only id 1; no ids; human; mouse; bacteria; human and mouse.
constexpr int kEntries = 6;
// Each entry is a count followed by that many ids, with nothing between entries: "1, 1" is the
// first, the lone 0 the second, and "2, 9606, 10090" the last. A change here must keep kEntries
// and the expected vectors below in step.
void writeT00(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  writeInts(out, {1, 1, 0, 1, 9606, 1, 10090, 1, 2, 2, 9606, 10090});
}

class TaxonomyIndexTest : public ::testing::Test {
 protected:
  // Prepares a consistent state in which no index exists yet. The rules name the node file without
  // a directory, and the tests expect it to be found in the sandbox's taxonomy directory.
  void SetUp() override {
    fs::create_directories(m_sandbox.root() / "taxonomy");
    std::ofstream(m_sandbox.root() / "taxonomy" / "nodes.dmp") << kNodes;
    fs::create_directories(m_sandbox.root() / "db");
    writeT00(t00());
    writeChoices(
        "Title: Mammals but not human\nInclude: 40674\nExclude: 9606\n*\n"
        "Title: All\nInclude: 1\n*\n");
    m_rules.section.addNodesFile(kx_taxonomyfile(0, "nodes.dmp"));
  }
  // Replaces the whole choices file. The choices listed in it when an index is built are the ones
  // whose bits are stored.
  void writeChoices(const std::string& text) {
    std::ofstream(m_sandbox.config() / "taxonomy") << text;
  }
  fs::path t00() const { return m_sandbox.root() / "db" / "db.t00"; }
  fs::path x00() const { return m_sandbox.root() / "db" / "db.x00"; }
  // Creates a new index object on each call, so a result can only be reused through the x00 file
  // and not through memory. The flag gives the expected return value, which is false when no
  // selection could be made.
  std::vector<bool> open(const TaxonomyChoice& c, bool expectFilled = true) {
    CTaxonomyIndex index(t00().string(), kEntries, 8, &m_rules);
    std::vector<bool> selection;
    EXPECT_EQ(index.openTaxonomyIndex(&c, selection), expectFilled);
    return selection;
  }
  // The body runs in a child process, so a failed expectation in it shows in the parent only as an
  // exit code and output, which is why callers check exitCode. Variables changed in the body keep
  // their old values in the parent; files written there remain.
  korvex::test::ChildOutcome run(const std::function<void()>& body) { return m_sandbox.run(body); }

  korvex::test::EngineSandbox m_sandbox;
  TAXONOMY_RULES m_rules;
};

// Entry 0 is selected because its id 1 lies below 2. Entry 5 has human and mouse, and one id that
// belongs to the choice is enough. Entry 1 has no ids and stays out of both vectors, even for the
// choice of the root.
const std::vector<bool> kMammalsNotHuman = {true, false, false, true, false, true};
const std::vector<bool> kAll = {true, false, true, true, true, true};

TEST_F(TaxonomyIndexTest, IndexIsBuiltOnceReusedAndRebuiltWhenT00Changes) {
  auto outcome = run([&] { EXPECT_EQ(open(choice({40674}, {9606})), kMammalsNotHuman); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // One group of choices: one "..." after the progress heading and message 83.
  EXPECT_NE(outcome.output.find("Creating taxonomy index file for database..."), std::string::npos);
  EXPECT_NE(outcome.output.find("[M00083]<BR>\n...<BR>"), std::string::npos) << outcome.output;
  // On the command line the progress line ends as plain text.
  std::filesystem::remove(x00());
  // The index was just removed, so this child builds it again and the progress line is printed.
  // The changed output modes apply to this child alone.
  outcome = run([&] {
    errorReporter().setErrorOutputModes(true, false);
    EXPECT_EQ(open(choice({40674}, {9606})), kMammalsNotHuman);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // Six dots: three end the heading and three stand for the one group of choices.
  EXPECT_NE(outcome.output.find("Creating taxonomy index file for database......\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("<BR>"), std::string::npos) << outcome.output;
  {
    // Opens the finished index directly, in a block of its own so that it is closed before the
    // next child uses the file. With false, an index that does not exist is not created but makes
    // the call fail.
    kx_cdb_file index(x00().c_str(), "1.0", t00().c_str());
    ASSERT_TRUE(index.openOrCreate(false));
    EXPECT_EQ(index.getInt("num_sequences"), kEntries);
    // Bit n stands for entry n. 0x29 is 1 + 8 + 32, entries 0, 3 and 5 as in kMammalsNotHuman;
    // 0x3D is 1 + 4 + 8 + 16 + 32, all but entry 1 as in kAll.
    EXPECT_EQ(index.getString("Inc:40674_9606 ", 0), std::string(1, '\x29'));
    EXPECT_EQ(index.getString("Inc:1", 0), std::string(1, '\x3D'));
  }
  // Asks for the other choice of the file. It was stored in the same build, so nothing is created
  // now.
  outcome = run([&] { EXPECT_EQ(open(choice({1})), kAll); });
  EXPECT_EQ(outcome.output.find("Creating"), std::string::npos) << outcome.output;

  std::ofstream(t00(), std::ios::app | std::ios::binary).flush();
  // The content of t00 stays the same and only its time moves, by ten seconds so that coarse file
  // times show it too. The selection is therefore unchanged, and the progress text is the only
  // sign of the rebuild.
  fs::last_write_time(t00(), fs::last_write_time(t00()) + std::chrono::seconds(10));
  outcome = run([&] { EXPECT_EQ(open(choice({1})), kAll); });
  EXPECT_NE(outcome.output.find("Creating"), std::string::npos) << outcome.output;
}

// The selections follow the tree as much as t00: a node file that changes
// (here mice move from the mammals to the root) makes the index be built
// again, though t00 stays as it was.
TEST_F(TaxonomyIndexTest, IndexIsRebuiltWhenANodeFileChanges) {
  const fs::path nodes = m_sandbox.root() / "taxonomy" / "nodes.dmp";
  // Places the time 100 milliseconds after a full second, so that the later step of one
  // millisecond is sure to stay within that second.
  const auto built = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(nodes)) +
                     std::chrono::milliseconds(100);
  fs::last_write_time(nodes, built);
  auto outcome = run([&] { EXPECT_EQ(open(choice({40674}, {9606})), kMammalsNotHuman); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  std::string moved = kNodes;
  const std::string mouse = unrankedNode(10090, 40674);
  // 77711 has as many digits as 40674, which keeps the file size the same. The tree has no line
  // for it, so the mouse no longer reaches the mammals and only entry 0 remains selected.
  moved.replace(moved.find(mouse), mouse.size(), unrankedNode(10090, 77711));
  std::ofstream(nodes) << moved;
  // Same size, same second: only the file's identity tells the versions apart.
  fs::last_write_time(nodes, built + std::chrono::milliseconds(1));
  outcome = run([&] {
    EXPECT_EQ(open(choice({40674}, {9606})),
              (std::vector<bool>{true, false, false, false, false, false}));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("Creating"), std::string::npos) << outcome.output;
  // A further run finds the index up to date, so the rebuild has recorded the state of the changed
  // node file.
  outcome = run([&] { open(choice({40674}, {9606})); });
  EXPECT_EQ(outcome.output.find("Creating"), std::string::npos) << outcome.output;
}

TEST_F(TaxonomyIndexTest, ALaterChoiceIsComputedFromT00WithoutRebuilding) {
  run([&] { open(choice({1})); });
  // Written after the index was built, so the key of this choice is not in it. The bits come from
  // t00 directly, and a changed choices file alone does not cause a rebuild.
  writeChoices("Title: Mice\nInclude: 10090\n*\n");
  const auto outcome = run([&] {
    EXPECT_EQ(open(choice({10090})), (std::vector<bool>{true, false, false, true, false, true}));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(outcome.output.find("Creating"), std::string::npos);
}

TEST_F(TaxonomyIndexTest, ThirtyThreeChoicesMakeTwoGroups) {
  std::string text;
  // The 32 choices fill the first group and the last one falls into the second, so a correct
  // result for it shows that later groups are stored too. The output then has three dots for each
  // group, six in all.
  for (int i = 0; i < 32; ++i) text += "Title: C" + std::to_string(i) + "\nInclude: 2\n*\n";
  text += "Title: Last\nInclude: 40674\nExclude: 9606\n*\n";
  writeChoices(text);
  const auto outcome = run([&] {
    EXPECT_EQ(open(choice({40674}, {9606})), kMammalsNotHuman);
    kx_cdb_file index(x00().c_str(), "1.0", t00().c_str());
    ASSERT_TRUE(index.openOrCreate(false));
    // 0x11 is entries 0 and 4, the id below 2 and the bacterium. The key is made from the ids and
    // not the title, so all 32 choices share this one record.
    EXPECT_EQ(index.getString("Inc:2", 0), std::string(1, '\x11'));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("[M00083]<BR>\n......<BR>"), std::string::npos) << outcome.output;
}

TEST_F(TaxonomyIndexTest, UnwritableIndexIsReportedAndTheSearchStillFilters) {
  // A directory that is not empty stands where the index file should go, so no file can be opened
  // there for writing. The selection must still be right, and message 536 is logged once.
  fs::create_directories(x00() / "blocker");
  const auto outcome = run([&] { EXPECT_EQ(open(choice({40674}, {9606})), kMammalsNotHuman); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(m_sandbox.timesLogged(536), 1);
}

TEST_F(TaxonomyIndexTest, MissingT00SelectsEverything) {
  fs::remove(t00());
  // The call returns false and leaves the vector empty, but does not end the process; message 47
  // goes to the log.
  const auto outcome = run([&] { EXPECT_TRUE(open(choice({1}), false).empty()); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_GE(m_sandbox.timesLogged(47), 1);
}

// Without the node file the bits are computed, not kept: once the file is
// back the index is built from the tree.
// Without a tree no taxon belongs to any choice: rather than select next to
// nothing, the search ends with message 403 naming the node file, and no
// index is left. Once the node file is back the index is built.
TEST_F(TaxonomyIndexTest, AMissingTreeEndsTheSearchAndLeavesNoIndex) {
  const fs::path nodes = m_sandbox.root() / "taxonomy" / "nodes.dmp";
  fs::rename(nodes, m_sandbox.root() / "nodes.dmp");
  auto outcome = run([&] { open(choice({1})); });
  EXPECT_NE(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("[M00403]"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("nodes.dmp"), std::string::npos) << outcome.output;
  EXPECT_GE(m_sandbox.timesLogged(539), 1);
  {
    // A file left by the failed run could be taken for a valid index later, so opening without
    // creating must fail here.
    kx_cdb_file index(x00().c_str(), "1.0", t00().c_str());
    EXPECT_FALSE(index.openOrCreate(false));
  }

  fs::rename(m_sandbox.root() / "nodes.dmp", nodes);
  outcome = run([&] { EXPECT_EQ(open(choice({40674}, {9606})), kMammalsNotHuman); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("Creating"), std::string::npos) << outcome.output;
}

TEST_F(TaxonomyIndexTest, MoreThanOneGroupOfChoicesEndsTheProcessAsAFailure) {
  const auto outcome = run([&] {
    CTaxonomyIndex index(t00().string(), kEntries, 8, &m_rules);
    const TaxonomyChoice all = choice({1});
    // The limit applies to the number of pointers passed and not to distinct choices: 33 times the
    // same one is already one more than a group holds.
    std::vector<const TaxonomyChoice*> choices(33, &all);
    std::vector<std::vector<bool>> vectors;
    index.getBoolVectorsFromT00File(choices, vectors);
  });
  EXPECT_NE(outcome.exitCode, 0);
  // Tells the engine's own exit from a failed expectation in the child, which would also give an
  // exit code other than 0.
  EXPECT_NE(outcome.exitCode, korvex::test::kChildFailedExitCode);
  EXPECT_NE(outcome.output.find("Calling getBoolVectorsFromT00File with invalid parameter"),
            std::string::npos);
}

TEST_F(TaxonomyIndexTest, SearchIteratorSkipsEntriesOutsideTheChoice) {
  korvex::test::CompiledDatabase db(
      {.fasta = ">H human\nAAA\n>M mouse\nCCC\n>B bacterium\nDDD\n>U\nEEE\n",
       .withTaxonomy = true,
       .taxonomyIds = {{"H", 9606}, {"M", 10090}, {"B", 2}}});
  const auto outcome = run([&] {
    // The factory must be set before open(), as the iterator gets its taxonomy index through it.
    setTaxonomyIndexFactory(makeTaxonomyIndex);
    const TaxonomyChoice mammals = choice({40674}, {9606});
    CSeqIterator it;
    std::int32_t counter = -1;
    static const int threaded = 1;
    it.open(0, 0, &db.record(), 0, &m_rules, &mammals, 0x4B, false, 0, 8, &it, &threaded, &counter,
            nullptr, 0, nullptr, -1, nullptr);
    EXPECT_TRUE(it.isTaxonomyIndexInUse());
    std::vector<bool> skipped;
    // After open() the iterator already stands on the first entry, so the entry is looked at
    // before next() is called; a plain while loop would lose the human. The mouse is selected, and
    // so is U, for which no id was given, unlike the entry with an empty id list in writeT00. This
    // makes the two entries counted below.
    do {
      skipped.push_back(it.isSkipped());
    } while (it.next(nullptr));
    EXPECT_EQ(skipped, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(it.getEntriesSelected(), 2);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_TRUE(fs::exists(db.file("x00")));
}

}  // namespace
}  // namespace tessolin
