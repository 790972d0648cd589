/*
 * Builds taxonomy trees from small node files and checks what comes out of them: the table of
 * parents and codes, the errors and warnings, and the .cdb index kept beside a node file. A
 * fixture test writes its files to a temporary directory, names them in a rules object, and then
 * either constructs a kx_taxonomytree or asks unreadableTaxonomyNodeFile for a refusal text, which
 * is empty when nothing is wrong. The constructor's two flags ask for index mode and for keeping
 * the table in memory as well; its last two strings name the folders for prepared and replaced
 * files. The final test goes through openTaxonomyTree inside an engine sandbox instead.
 */
#include "tessolin/seqdb/taxonomy_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

// A nodes.dmp line: id, parent, genetic code, mitochondrial code.
std::string node(int id, int parent, int code = 1, int mito = 2) {
  // The nuclear code is the seventh field and the mitochondrial code the ninth, so node(9, 2, 0,
  // 4) has 0 in the seventh and 4 in the ninth. The remaining fields are fixed filler.
  return std::to_string(id) + "\t|\t" + std::to_string(parent) +
         "\t|\tspecies\t|\t\t|\t0\t|\t0\t|\t" + std::to_string(code) + "\t|\t1\t|\t" +
         std::to_string(mito) + "\t|\t1\t|\n";
}

// Files are added in the order given, which the tests on conflicting parents and on the order of
// errors depend on.
kx_taxonomyrules rulesFor(const std::vector<std::string>& files, bool mitochondrial = false) {
  kx_taxonomyrules rules;
  for (const std::string& file : files) rules.addNodesFile(kx_taxonomyfile(0, file));
  rules.setMitochondrialTranslation(mitochondrial);
  return rules;
}

// Error positions start at 1, so the loop includes count() itself. A tree can be passed directly
// because it serves as its own error list.
std::vector<int> numbers(const kx_errs& errors) {
  std::vector<int> result;
  for (int i = 1; i <= errors.count(); ++i) result.push_back(errors.numberAt(i));
  return result;
}

// GoogleTest makes a new fixture for each test, so an index file left by one test is not found by
// the next.
class TaxonomyTreeTest : public ::testing::Test {
 protected:
  // Binary mode keeps line ends and file sizes exactly as the text has them. The stream is a
  // temporary, so the file is flushed and closed before a tree reads it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / name, std::ios::binary) << text;
  }
  korvex::test::TempDir m_dir;
};

TEST_F(TaxonomyTreeTest, TableHoldsParentsAndNuclearOrMitochondrialCodes) {
  // The last line starts with no id and is passed over without an error, unlike "12 no separators"
  // further down, which starts with one and is reported.
  write("nodes.dmp", node(1, 1) + node(2, 1, 11, 0) + node(9, 2, 0, 4) + "junk line\n");
  for (bool mito : {false, true}) {
    const kx_taxonomyrules rules = rulesFor({"nodes.dmp"}, mito);
    kx_taxonomytree tree(&rules, m_dir.path().string(), false, false, "", "");
    EXPECT_TRUE(numbers(tree).empty());
    // The table is indexed by taxonomy id, so its size is the highest id plus one: 9 + 1.
    ASSERT_EQ(tree.nodes().size(), 10u);
    EXPECT_EQ(tree.nodes()[9].parent, 2);
    EXPECT_EQ(tree.nodes()[9].geneticCode, mito ? 4 : 1);  // code 0 stores 1
    // Taxon 2 is the reverse case: its nuclear code 11 is kept, while its mitochondrial code 0 is
    // stored as 1.
    EXPECT_EQ(tree.nodes()[2].geneticCode, mito ? 1 : 11);
    // No line names id 5. Such a gap in the table reads as parent 0 with code 1.
    EXPECT_EQ(tree.nodes()[5].parent, 0);
    EXPECT_EQ(tree.nodes()[5].geneticCode, 1);
    // Starting from -1, a value no lookup here returns, shows that the call really sets both
    // results.
    int parent = -1;
    int code = -1;
    tree.getParentAndGencode(2, parent, code);
    EXPECT_EQ(parent, 1);
    // Id 50 lies past the ten entries and gets the same answer as a gap, not an error.
    tree.getParentAndGencode(50, parent, code);
    EXPECT_EQ(parent, 0);
    EXPECT_EQ(code, 1);
  }
}

TEST_F(TaxonomyTreeTest, ConflictingParentsWarnPerLineAndTheLastFileWins) {
  write("a.dmp", node(1, 1) + node(5, 1) + node(6, 1));
  // Taxon 5 moves from parent 1 to 3 and taxon 6 from 1 to 4, which makes two warnings. Taxon 7 is
  // new in the second file and causes none.
  write("b.dmp", node(5, 3) + node(6, 4) + node(7, 1));
  const kx_taxonomyrules rules = rulesFor({"a.dmp", "b.dmp"});
  kx_taxonomytree tree(&rules, m_dir.path().string(), false, false, "", "");
  EXPECT_EQ(numbers(tree), (std::vector<int>{0xB05, 0xB05}));
  EXPECT_TRUE(tree.isOk());  // warnings only
  // The warning mentions the earlier file, whose parent is being overridden.
  EXPECT_NE(tree.textAt(1).find("a.dmp"), std::string::npos);
  EXPECT_EQ(tree.nodes()[5].parent, 3);
  EXPECT_EQ(tree.nodes()[6].parent, 4);
}

TEST_F(TaxonomyTreeTest, MissingAndBadFilesAreReported) {
  write("bad.dmp", "12 no separators\n");
  const kx_taxonomyrules rules = rulesFor({"missing.dmp", "bad.dmp"});
  kx_taxonomytree tree(&rules, m_dir.path().string(), true, false, "", "");
  // The errors follow the order of the rules: 0xB07 for the absent file, then 0xB06 for the line
  // without separators. Although index mode was asked for, the tree does not end up in it.
  EXPECT_EQ(numbers(tree), (std::vector<int>{0xB07, 0xB06}));
  EXPECT_FALSE(tree.isIndexMode());
}

// One line whose id lies far beyond any taxonomy's is left out with a
// warning naming it; the tree is sized by the other lines and still loads.
TEST_F(TaxonomyTreeTest, AnIdBeyondAnyTaxonomyIsLeftOutNamingItsLine) {
  write("nodes.dmp", node(1, 1) + node(9913, 1) + node(268435455, 1));
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  kx_taxonomytree tree(&rules, m_dir.path().string(), false, false, "", "");
  EXPECT_EQ(numbers(tree), std::vector<int>{0xB08});
  EXPECT_TRUE(tree.isOk());
  EXPECT_NE(tree.textAt(1).find("268435455"), std::string::npos) << tree.textAt(1);
  // 9913 + 1: the id left out did not stretch the table.
  EXPECT_EQ(tree.nodes().size(), 9914u);
}

// The node files a search's taxonomy needs, checked before it starts: the
// first that cannot make a tree is named with what is wrong with it.
TEST_F(TaxonomyTreeTest, UnreadableNodeFilesAreNamedWithTheirReason) {
  write("nodes.dmp", node(1, 1));
  write("empty.dmp", "");
  // A directory with a node file's name exists on disk, so a bare existence check would not catch
  // it.
  fs::create_directory(m_dir / "folder.dmp");
  const std::string dir = m_dir.path().string();
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"nodes.dmp", ""},
               {"missing.dmp", "it is missing"},
               {"empty.dmp", "it is empty"},
               {"folder.dmp", "it is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A good file comes first, so the refusal has to get past it and name the second. In the first
    // case the same file is listed twice, which is accepted.
    const kx_taxonomyrules rules = rulesFor({"nodes.dmp", c.file});
    const std::string refusal = unreadableTaxonomyNodeFile(&rules, dir);
    // An empty reason marks the case that must pass without a refusal.
    if (*c.reason == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal, "cannot read taxonomy node file " + joinTaxonomyPath(dir, c.file) + ": " +
                             c.reason);
    }
  }
}

// A node line the tree cannot read refuses the whole file, naming the
// file, the line's number and what is wrong: a tree of the other lines
// would place taxa wrongly, and none at all would select nothing.
TEST_F(TaxonomyTreeTest, AnUnreadableNodeLineIsNamedWithItsNumberAndFault) {
  const struct {
    const char* line;
    const char* fault;
  } cases[] = {
      {"12 no separators", "no \"|\" separates the taxonomy id from its parent"},
      {"12\t|\tspecies\t|", "the parent of the taxonomy id is not a number"},
      {"12\t|\t-5\t|", "its parent id is negative"},
      {"99999999999999999999\t|\t1\t|", "its taxonomy id is not a number a tree can hold"},
  };
  const std::string dir = m_dir.path().string();
  const std::string path = joinTaxonomyPath(dir, "nodes.dmp");
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Clears any index a previous case left, so the existence check below speaks for this case
    // alone. Removing a file that is not there is no error.
    fs::remove(m_dir / "nodes.dmp.cdb");
    // The faulty line is the fourth because the comment line counts too. A good line follows it,
    // so a reader that merely skipped the fault would still have something to load.
    write("nodes.dmp", node(1, 1) + "# comment\n" + node(2, 1) + c.line + "\n" + node(3, 1));
    // Reading into the table and building the index must report the same fault.
    for (bool useIndex : {false, true}) {
      kx_taxonomytree tree(&rules, dir, useIndex, false, "", "");
      EXPECT_FALSE(tree.isOk());
      ASSERT_EQ(numbers(tree), std::vector<int>{0xB06});
      EXPECT_EQ(tree.textAt(1), "Invalid line [" + std::string(c.line) + "] in the node file [" +
                                    path + "]: line 4, " + c.fault);
      EXPECT_FALSE(fs::exists(m_dir / "nodes.dmp.cdb"));  // no index of part of a file
    }
    // The check made before a search gives the same text as the tree itself.
    EXPECT_EQ(unreadableTaxonomyNodeFile(&rules, dir), "Invalid line [" + std::string(c.line) +
                                                           "] in the node file [" + path +
                                                           "]: line 4, " + c.fault);
  }
  // The lines counted are the file's own: the rest of an over-long line is
  // no line of its own.
  write("nodes.dmp", node(1, 1) + "7\t|\t1\t|" + std::string(400, 'x') + "\nbad\n9 9\n");
  kx_taxonomytree tree(&rules, dir, false, false, "", "");
  ASSERT_EQ(numbers(tree), std::vector<int>{0xB06});
  EXPECT_NE(tree.textAt(1).find("]: line 4, "), std::string::npos) << tree.textAt(1);
}

// A file that places no taxon, only comments or only ids left out, is no
// taxonomy: the tree refuses it rather than select nothing.
TEST_F(TaxonomyTreeTest, ANodeFileWithoutANodeLineIsRefused) {
  const std::string dir = m_dir.path().string();
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  // The second text is a well-formed line, but its id is too large to be kept, so the file still
  // places no taxon.
  for (const std::string& text : {std::string("# taxa to come\n\n"), node(268435455, 1)}) {
    SCOPED_TRACE(text);
    write("nodes.dmp", text);
    EXPECT_EQ(unreadableTaxonomyNodeFile(&rules, dir), "The taxonomy node file [" +
                                                           joinTaxonomyPath(dir, "nodes.dmp") +
                                                           "] holds no taxonomy node line");
  }
}

// A bad prepared copy is refused where it waits: the file in place stays.
TEST_F(TaxonomyTreeTest, ABadPreparedCopyDoesNotReplaceTheFileInPlace) {
  write("nodes.dmp", node(1, 1) + node(2, 1));
  fs::create_directories(m_dir / "preparing");
  // The second line has a separator but its parent "x" is not a number, which is what the refusal
  // must point to.
  write("preparing/nodes.dmp", node(1, 1) + "2 | x\n");
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  // Only the data directory is passed in; the function itself looks at the copy waiting in its
  // "preparing" folder.
  const std::string refusal = unreadableTaxonomyNodeFile(&rules, m_dir.path().string());
  EXPECT_NE(refusal.find("preparing/nodes.dmp]: line 2, "), std::string::npos) << refusal;
  EXPECT_TRUE(fs::exists(m_dir / "preparing" / "nodes.dmp"));
  EXPECT_FALSE(fs::exists(m_dir / "old" / "nodes.dmp"));
}

// The index answers for the node file it was read from: one rewritten
// within the same second at the same size, or replaced by a copy that
// keeps its time, is read again.
TEST_F(TaxonomyTreeTest, NodeIndexIsRebuiltForAChangedFileOfTheSameSizeAndSecond) {
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  const fs::path file = m_dir / "nodes.dmp";
  // Each call constructs a fresh tree in index mode, so each one has to decide anew whether the
  // index on disk still fits the node file.
  const auto parentOf = [&](int id) {
    kx_taxonomytree tree(&rules, m_dir.path().string(), true, false, "", "");
    int parent = 0;
    int code = 0;
    tree.getParentAndGencode(id, parent, code);
    return parent;
  };
  // Two ways to change a file almost unnoticed. The first rewrites it in place and moves its time
  // by one millisecond; the second renames a new file over it with exactly the old time, so
  // neither size nor time tells them apart.
  const std::function<void(const std::string&, fs::file_time_type)> rewrites[] = {
      [&](const std::string& text, fs::file_time_type time) {
        write("nodes.dmp", text);
        fs::last_write_time(file, time + std::chrono::milliseconds(1));
      },
      [&](const std::string& text, fs::file_time_type time) {
        write("copy.dmp", text);
        fs::last_write_time(m_dir / "copy.dmp", time);
        fs::rename(m_dir / "copy.dmp", file);
      },
  };
  for (const auto& rewrite : rewrites) {
    write("nodes.dmp", node(1, 1) + node(5, 2) + node(2, 1) + node(3, 1));
    const auto second = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file));
    // The time is set to 100 ms past a whole second, so adding 1 ms cannot cross into the next
    // one.
    fs::last_write_time(file, second + std::chrono::milliseconds(100));
    fs::remove(m_dir / "nodes.dmp.cdb");
    EXPECT_EQ(parentOf(5), 2);
    // Only the parent digit of taxon 5 differs, so the size stays the same. The old time is read
    // as an argument, before the rewrite touches the file.
    rewrite(node(1, 1) + node(5, 3) + node(2, 1) + node(3, 1), fs::last_write_time(file));
    EXPECT_EQ(parentOf(5), 3);
  }
}

TEST_F(TaxonomyTreeTest, NodeIndexIsBuiltOnceReusedAndRebuiltWhenTheNodeFileChanges) {
  write("nodes.dmp", node(1, 1) + node(2, 1, 11) + node(300, 2, 4));
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  const fs::path index = m_dir / "nodes.dmp.cdb";
  {
    kx_taxonomytree tree(&rules, m_dir.path().string(), true, false, "", "");
    EXPECT_TRUE(tree.isIndexMode());
    // In index mode lookups are answered from the index and no table is held unless the fourth
    // argument asks for it.
    EXPECT_TRUE(tree.nodes().empty());
    int parent = 0;
    int code = 0;
    tree.getParentAndGencode(300, parent, code);
    EXPECT_EQ(parent, 2);
    EXPECT_EQ(code, 4);
    EXPECT_NE(tree.statistics().find("Index files: "), std::string::npos);
  }
  ASSERT_TRUE(fs::exists(index));
  // The index's time is the evidence of reuse: had the second tree rebuilt it, the time would have
  // changed.
  const auto built = fs::last_write_time(index);
  {
    kx_taxonomytree tree(&rules, m_dir.path().string(), true, true, "", "");
    EXPECT_EQ(fs::last_write_time(index), built);
    EXPECT_EQ(tree.nodes().size(), 301u);  // kept on request
  }
  write("nodes.dmp", node(1, 1) + node(2, 1, 11) + node(300, 1, 5) + node(301, 2));
  // Moves the time on explicitly, because two writes in quick succession could otherwise carry the
  // same one.
  fs::last_write_time(m_dir / "nodes.dmp",
                      fs::last_write_time(m_dir / "nodes.dmp") + std::chrono::seconds(5));
  kx_taxonomytree tree(&rules, m_dir.path().string(), true, false, "", "");
  int parent = 0;
  int code = 0;
  tree.getParentAndGencode(300, parent, code);
  EXPECT_EQ(parent, 1);
  EXPECT_EQ(code, 5);
}

TEST_F(TaxonomyTreeTest, PreparedCopyReplacesTheCurrentFileAndItsIndex) {
  write("nodes.dmp", node(1, 1) + node(2, 1));
  fs::create_directories(m_dir / "preparing");
  std::ofstream(m_dir / "preparing" / "nodes.dmp") << node(1, 1) + node(2, 1) + node(8, 2, 3);
  const kx_taxonomyrules rules = rulesFor({"nodes.dmp"});
  // With both folders given, constructing the tree moves the file in place to "old" and the
  // prepared one into its position.
  kx_taxonomytree tree(&rules, m_dir.path().string(), true, false, (m_dir / "preparing").string(),
                       (m_dir / "old").string());
  EXPECT_TRUE(numbers(tree).empty());
  EXPECT_FALSE(fs::exists(m_dir / "preparing" / "nodes.dmp"));
  EXPECT_TRUE(fs::exists(m_dir / "old" / "nodes.dmp"));
  EXPECT_TRUE(fs::exists(m_dir / "nodes.dmp.cdb"));
  int parent = 0;
  int code = 0;
  // Taxon 8 exists only in the prepared copy, so finding it proves that the new file's index is
  // the one in use.
  tree.getParentAndGencode(8, parent, code);
  EXPECT_EQ(parent, 2);
  EXPECT_EQ(code, 3);
  // The moved index belongs to the file now in place: it is reused as is.
  const auto indexTime = fs::last_write_time(m_dir / "nodes.dmp.cdb");
  kx_taxonomytree again(&rules, m_dir.path().string(), true, false, "", "");
  EXPECT_EQ(fs::last_write_time(m_dir / "nodes.dmp.cdb"), indexTime);
  again.getParentAndGencode(8, parent, code);
  EXPECT_EQ(code, 3);
}

TEST(OpenTaxonomyTreeTest, ErrorsBecomeMessage539AndAnEmptyTreeIsNotLoaded) {
  korvex::test::EngineSandbox sandbox;
  // openTaxonomyTree is given no directory; the files have to stand in the sandbox's "taxonomy"
  // folder to be found.
  fs::create_directories(sandbox.root() / "taxonomy");
  std::ofstream(sandbox.root() / "taxonomy" / "good.dmp") << node(1, 1) << node(4, 1, 2);
  std::ofstream(sandbox.root() / "taxonomy" / "bad.dmp") << "7 no separators\n";
  const auto outcome = sandbox.run([] {
    const kx_taxonomyrules good = rulesFor({"good.dmp"});
    std::string text;
    TaxonomyTreeHandle handle = openTaxonomyTree(4, &good, text, true);
    EXPECT_TRUE(handle.loaded);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(handle.nodes.size(), 5u);
    EXPECT_EQ(handle.nodes[4].geneticCode, 2);

    const kx_taxonomyrules bad = rulesFor({"bad.dmp"});
    handle = openTaxonomyTree(4, &bad, text, true);
    EXPECT_FALSE(handle.loaded);
    EXPECT_NE(text.find("Invalid line"), std::string::npos);

    // Emptied first, so that the check below, which wants the message at the very start of the
    // text, sees only what this call wrote.
    text.clear();
    handle = openTaxonomyTree(4, nullptr, text, true);
    EXPECT_FALSE(handle.loaded);
    EXPECT_EQ(text.rfind("Empty taxonomy tree nodes. No taxonomy files are used.", 0), 0u) << text;
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // Three opens, two of them without a loaded tree, leave message 539 in the log once.
  EXPECT_EQ(sandbox.timesLogged(539), 1);
}

}  // namespace
}  // namespace tessolin
