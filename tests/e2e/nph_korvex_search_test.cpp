// nph-korvex searching from the command line, as the demo runs it: a
// multipart request on standard input against a database compiled by the
// database compiler, in a temporary installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/engine_tree.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr int exitFor(int message) { return message % 255 + 1; }
// A step of the search run that this build does not have yet.
constexpr int kNotBuiltExitCode = 70;
constexpr const char* kBoundary = "korvexe2e7";

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string messageTag(int number) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "[M%05d]", number);
  return tag;
}

// A tandem search of the planted spectra against the database "tiny".
Fields searchForm() {
  return {{"INTERMEDIATE", ""},
          {"FORMVER", "1.01"},
          {"SEARCH", "MIS"},
          {"DB", "tiny"},
          {"CLE", "Trypsin"},
          {"PFA", "1"},
          {"TOL", "10"},
          {"TOLU", "ppm"},
          {"ITOL", "0.5"},
          {"ITOLU", "Da"},
          {"CHARGE", "2+"},
          {"MASS", "Monoisotopic"},
          {"INSTRUMENT", "ESI-TRAP"},
          {"FORMAT", "Korvex generic"},
          {"REPORT", "AUTO"}};
}

Fields with(Fields fields, const std::string& name, const std::string& value) {
  for (auto& [field, text] : fields) {
    if (field == name) text = value;
  }
  return fields;
}

std::string multipart(const Fields& fields, const std::string& peakList) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\n\r\n" + value + "\r\n";
  }
  body += std::string("--") + kBoundary +
          "\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"planted.mgf\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n" +
          peakList + "\r\n--" + kBoundary + "--\r\n";
  return body;
}

class CommandLineSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  }

  ChildOutcome search(const std::string& body) {
    const std::filesystem::path request = tree.data() / "request.txt";
    writeFile(request, body);
    return tree.run({"1", "-commandline", "-f", results().string()},
                    {std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kBoundary,
                     "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"},
                    "nph-korvex", request);
  }

  std::filesystem::path results() const { return tree.data() / "results.dat"; }

  EngineTree tree;
};

// The request passes the upload, the form and every check and reaches the
// search run: the search completes with the planted peptide in its results
// file, or stops at the first step of the run that is not built yet.
TEST_F(CommandLineSearch, ReachesTheSearchRun) {
  const ChildOutcome outcome =
      search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == kNotBuiltExitCode)
      << outcome.exitCode << "\n"
      << outcome.output;
  EXPECT_FALSE(std::regex_search(outcome.output, std::regex("\\[M[0-9]{5}\\]"))) << outcome.output;
  if (outcome.exitCode == 0) {
    ASSERT_TRUE(std::filesystem::exists(results()));
    EXPECT_NE(readFile(results()).find("DIKPGALFWGLNR"), std::string::npos);
  } else {
    // An unfinished search leaves no results file.
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

// A request the checks refuse ends with its numbered message and takes its
// results file with it.
TEST_F(CommandLineSearch, RefusedRequestLeavesNoResultsFile) {
  struct Case {
    const char* what;
    std::string body;
    int message;
  };
  const Case cases[] = {
      {"no peak list", multipart(searchForm(), ""), 26},
      {"unknown format", multipart(with(searchForm(), "FORMAT", "Mascot generic"), "x"), 89},
      {"unknown database",
       multipart(with(searchForm(), "DB", "nosuch"), readFile(testDataPath("e2e/planted.mgf"))),
       27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildOutcome outcome = search(c.body);
    EXPECT_EQ(outcome.exitCode, exitFor(c.message)) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(c.message)), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

}  // namespace
}  // namespace korvex::test
