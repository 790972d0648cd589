#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_exercise.h"
#include "kxparser/resfile/resfile_test_support.h"

namespace tessolin::test {
namespace {

// Damage gives the reader's own messages and empty answers, nothing else:
// missing sections, merged sections' duplicate keys, truncated queries, no
// header, a file that is not whole or disagrees with itself.
const std::set<int> kDamageMessages = {13, 24, 28, 30, 59, 60};

class ResfileDamageTest : public ::testing::Test {
 protected:
  // cutShort: the file is a whole one cut short, which the reader must
  // call incomplete whenever it reads it through.
  void expectOnlyDamageMessages(const std::string& text, const std::string& what,
                                bool alsoCached = true, bool cutShort = false) {
    const std::string path = m_files.write("F000300.dat", text);
    for (const bool cached : {false, true}) {
      if (cached && !alsoCached) continue;
      auto file = m_files.open(path, cached);
      for (int number : messageNumbers(*file))
        EXPECT_EQ(kDamageMessages.count(number), 1u)
            << what << " cached=" << cached << ": " << number;
      if (cutShort && file->getParams() != nullptr) {
        EXPECT_TRUE(file->isIncomplete()) << what << " cached=" << cached;
      }
      exerciseResultsFile(*file);
    }
  }
  ResultsFiles m_files;
};

TEST_F(ResfileDamageTest, FileCutAtEveryLineAndInsideLines) {
  // The MIME fixture at every line end and inside lines at a stride, the
  // bracket one at every other line end; building an index costs files, so
  // cache mode takes every eighth cut.
  int cuts = 0;
  for (const char* name : {"small_mime.dat", "small_bracket.dat"}) {
    const std::string text = fixtureText(name);
    const bool mime = text[0] == 'M';
    int lines = 0;
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      const bool lineEnd = text[cut] == '\n' && (mime || ++lines % 2 == 0);
      if (!lineEnd && (!mime || cut % 53 != 0)) continue;
      const std::string cutText = text.substr(0, lineEnd ? cut + 1 : cut);
      // A MIME file is cut short until it holds its closing line; a bracket
      // form file has none, and tells only by its queries.
      expectOnlyDamageMessages(cutText, std::string(name) + " cut at " + std::to_string(cut),
                               ++cuts % 8 == 0, mime && cutText.size() + 1 < text.size());
    }
  }
}

TEST_F(ResfileDamageTest, SectionsWithoutBoundaryOrContentTypeLine) {
  const std::string text = fixtureText("small_mime.dat");
  const std::string boundary = std::string("--") + kBoundary + "\n";
  const std::string contentType = "Content-Type: application/x-Korvex; ";
  for (std::size_t at = text.find(boundary); at != std::string::npos;
       at = text.find(boundary, at + 1)) {
    std::string damaged = text;
    damaged.erase(at, boundary.size());
    expectOnlyDamageMessages(damaged, "boundary removed at " + std::to_string(at));
  }
  for (std::size_t at = text.find(contentType); at != std::string::npos;
       at = text.find(contentType, at + 1)) {
    std::string damaged = text;
    damaged.erase(at, contentType.size());
    expectOnlyDamageMessages(damaged, "Content-Type removed at " + std::to_string(at));
  }
}

TEST_F(ResfileDamageTest, IndexValuesPastTheEndAndStrayBytes) {
  std::string text = fixtureText("small_mime.dat");
  const std::size_t index = text.find("parameters=4");
  text.replace(index, 12, "parameters=99999999999");
  expectOnlyDamageMessages(text, "index past the end");
  std::string nuls = fixtureText("small_mime.dat");
  nuls[nuls.find("title=Spectrum%201")] = '\0';
  nuls[nuls.find("name=\"query2\"") - 3] = '\0';
  expectOnlyDamageMessages(nuls, "NUL bytes");
  expectOnlyDamageMessages(std::string(kx_korvexresfile::kBracketHeader) + "\n[QUERY1]\n=\n",
                           "bracket header alone");
  expectOnlyDamageMessages(std::string(kx_korvexresfile::kMimeHeader), "MIME header alone");
}

// A whole file whose sections disagree with its header or with each other
// is read, and called inconsistent (message 60) in both modes: the cache
// index keeps the verdict for every later reader.
TEST_F(ResfileDamageTest, SectionsThatDisagreeWithTheHeaderOrComeTwice) {
  const std::string text = fixtureText("small_mime.dat");
  const std::string boundary = std::string("--") + kBoundary + "\n";
  const auto sectionText = [&](const std::string& name) {
    const std::size_t head = text.find("name=\"" + name + "\"");
    const std::size_t start = text.rfind(boundary, head);
    return text.substr(start, text.find(boundary, head) - start);
  };
  const auto insertedBefore = [&](const std::string& name, const std::string& inserted) {
    std::string edited = text;
    edited.insert(edited.rfind(boundary, edited.find("name=\"" + name + "\"")), inserted);
    return edited;
  };
  std::string fewerCounted = text;
  fewerCounted.replace(fewerCounted.find("queries=3"), 9, "queries=2");
  const struct {
    std::string what;
    std::string text;
    std::string inconsistency;  // "" for a consistent file
  } kCases[] = {
      {"as written", text, ""},
      {"header counts fewer queries", fewerCounted,
       "it holds query sections up to query3 where its header counts 2 queries"},
      {"a query section twice", insertedBefore("query3", sectionText("query2")),
       "it holds its query2 section twice"},
      {"an empty peptides section first",
       insertedBefore("peptides",
                      boundary + "Content-Type: application/x-Korvex; name=\"peptides\"\n\n"),
       "it holds its peptides section twice"},
      {"the header section twice", insertedBefore("summary", sectionText("header")),
       "it holds its header section twice"},
  };
  for (const auto& c : kCases) {
    const std::string path = m_files.write("F000301.dat", c.text);
    for (const bool cached : {false, true}) {
      // Twice, so that the second opening reads the cache index built by
      // the first.
      for (int opening = 0; opening < (cached ? 2 : 1); ++opening) {
        SCOPED_TRACE(c.what + (cached ? " cached, opening " + std::to_string(opening) : ""));
        auto file = m_files.open(path, cached);
        EXPECT_EQ(file->getInconsistency(), c.inconsistency);
        EXPECT_FALSE(file->isIncomplete()) << file->getIncompleteness();
        const std::vector<int> numbers = messageNumbers(*file);
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 60), c.inconsistency.empty() ? 0 : 1);
        if (!c.inconsistency.empty()) {
          EXPECT_TRUE(kx_korvexresfile::isVerdictMessage(60));
          EXPECT_NE(file->getLastErrorString().find(
                        "is inconsistent: " + c.inconsistency +
                        "; its figures may count what its search never wrote"),
                    std::string::npos)
              << file->getLastErrorString();
        }
      }
    }
  }
  // A query section numbered far past any count is told without a table
  // of that size; the file is then also short of its third query.
  std::string renumbered = text;
  renumbered.replace(renumbered.find("name=\"query3\""), 13, "name=\"query2000000000\"");
  const std::string path = m_files.write("F000302.dat", renumbered);
  for (const bool cached : {false, true}) {
    auto file = m_files.open(path, cached);
    EXPECT_EQ(file->getInconsistency(),
              "it holds query sections up to query2000000000 where its header counts 3 queries")
        << cached;
    EXPECT_TRUE(file->isIncomplete()) << cached;
  }
}

}  // namespace
}  // namespace tessolin::test
