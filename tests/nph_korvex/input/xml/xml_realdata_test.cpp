// The shared real mzML files, read the way an MS/MS search reads its
// upload. Skipped when the shared data are not there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "nph_korvex/input/xml/sax_dispatcher_mzml.h"
#include "support/test_data.h"
#include "xml_reader_fixture.h"

namespace korvex {
namespace {

using test::termValue;

// The shared file's path; empty when the shared data are not there.
std::filesystem::path sharedFile(const std::string& relative) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  if (shared == nullptr) return {};
  const std::filesystem::path path = std::filesystem::path(shared) / relative;
  return std::filesystem::exists(path) ? path : std::filesystem::path();
}

struct RealMzml {
  const char* name;
  const char* file;
  int queries;
};

void PrintTo(const RealMzml& p, std::ostream* os) { *os << p.name; }

class MzmlRealDataTest : public test::XmlReaderFixture,
                         public ::testing::WithParamInterface<RealMzml> {};

TEST_P(MzmlRealDataTest, ValidatesAndGivesOneQueryPerMsmsSpectrum) {
  const std::filesystem::path path = sharedFile(GetParam().file);
  if (path.empty()) GTEST_SKIP() << GetParam().file;
  search.searchKind = kSearchMis;
  options.maxQueries = 100000;
  ASSERT_TRUE(read(test::readGzipFile(path), kFormatMzMl));
  for (const test::RecordedMessage& message : recorder.messages) {
    ADD_FAILURE() << message.number << " " << (message.args.empty() ? "" : message.args[0]);
  }
  EXPECT_EQ(form.queryCount, GetParam().queries);
  EXPECT_EQ(static_cast<int>(lines().size()), GetParam().queries);
}

INSTANTIATE_TEST_SUITE_P(SharedData, MzmlRealDataTest,
                         ::testing::Values(RealMzml{"Bsa1", "bsa/BSA1.mzML.gz", 1120},
                                           RealMzml{"Bsa2", "bsa/BSA2.mzML.gz", 1166},
                                           RealMzml{"Bsa3", "bsa/BSA3.mzML.gz", 850},
                                           RealMzml{"EcoliSmall",
                                                    "ecoli-small/Ecoli_MS2_small.mzML.gz", 139}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps the peaks of the first spectrum handed over.
class FirstQueryReader : public CSAXDispatcher_mzML {
 public:
  explicit FirstQueryReader(XmlReaderContext& context) : CSAXDispatcher_mzML(context) {}
  void endElement(const char16_t* localname) override {
    const bool spectrum = std::u16string_view(localname) == u"spectrum";
    if (spectrum && firstPeaks.empty()) pending = spectrumPeaks();
    CSAXDispatcher_mzML::endElement(localname);
    if (spectrum && firstPeaks.empty() && !firstLine.empty()) firstPeaks = pending;
  }
  std::vector<PeakRecord> pending;
  std::vector<PeakRecord> firstPeaks;
  std::string firstLine;
};

class Bsa1FirstQueryTest : public test::XmlReaderFixture {};

TEST_F(Bsa1FirstQueryTest, MatchesTheFirstMgfBlock) {
  const std::filesystem::path mzml = sharedFile("bsa/BSA1.mzML.gz");
  const std::filesystem::path mgf = sharedFile("bsa/BSA_all.mgf.gz");
  if (mzml.empty() || mgf.empty()) GTEST_SKIP();
  const std::string document = test::readGzipFile(mzml);
  search.searchKind = kSearchMis;
  XmlReaderContext readerContext;
  readerContext.query = &context;
  readerContext.cgiDirectory = (dir / "cgi").string();
  FirstQueryReader reader(readerContext);
  readerContext.handOver = [&reader](const QueryLinePool& pool, int) {
    if (reader.firstLine.empty() && pool.count() > 0) reader.firstLine = pool.line(0);
    return true;
  };
  XmlParseSettings settings;
  settings.schemaPath = readerContext.cgiDirectory + CSAXDispatcher_mzML::kSchemaPath;
  settings.schemaNamespace = CSAXDispatcher_mzML::kNamespace;
  ASSERT_TRUE(runXmlParse(reader, document, "BSA1.mzML", settings));
  EXPECT_TRUE(recorder.messages.empty());

  const std::string& line = reader.firstLine;
  EXPECT_EQ(termValue(line, "TITLE"), "spectrum%3d2442");
  EXPECT_EQ(termValue(line, "SCANS"), "564");
  EXPECT_EQ(termValue(line, "RTINSECONDS"), "1503.96166992188");
  EXPECT_EQ(termValue(line, "FROM"), "457.723969,2+");

  // The first block of the merged MGF file.
  std::istringstream blocks(test::readGzipFile(mgf));
  std::string text;
  std::vector<std::pair<double, double>> expected;
  while (std::getline(blocks, text) && text != "END IONS") {
    double mz = 0.0;
    double intensity = 0.0;
    if (std::sscanf(text.c_str(), "%lf %lf", &mz, &intensity) == 2) {
      expected.emplace_back(mz, intensity);
    }
  }
  ASSERT_EQ(expected.size(), 102u);
  ASSERT_EQ(reader.firstPeaks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The MGF file keeps ten significant digits.
    EXPECT_NEAR(reader.firstPeaks[i].mz, expected[i].first, 1e-7 * expected[i].first) << i;
    EXPECT_NEAR(reader.firstPeaks[i].intensity, expected[i].second,
                1e-7 * std::max(1.0, expected[i].second))
        << i;
  }
}

}  // namespace
}  // namespace korvex
