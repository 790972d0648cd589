// The shared real peak lists, read the way an MS/MS search reads its
// upload. Skipped when the shared data are not there.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "peak_list_dispatch_fixture.h"

namespace korvex {
namespace {

// The decompressed content of a .gz file; empty when it cannot be read.
std::string gunzip(const std::filesystem::path& path) {
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[1 << 16];
  int got = 0;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  gzclose(file);
  return text;
}

struct RealPeakList {
  const char* name;
  const char* file;  // under KORVEX_SHARED_DATA
  int queries;
};

class PeakListRealDataTest : public test::PeakListDispatchFixture,
                             public ::testing::WithParamInterface<RealPeakList> {};

// The NAME=value lines at the head of text, which the upload reader takes
// as form entries before the peak list reaches the temporary file.
int takeEmbeddedParameters(std::string& text) {
  std::size_t position = 0;
  int lines = 0;
  while (position < text.size()) {
    const std::size_t end = text.find('\n', position);
    const std::string_view line(text.data() + position,
                                (end == std::string::npos ? text.size() : end) - position);
    if (line.find('=') == std::string_view::npos || line.starts_with("BEGIN")) break;
    ++lines;
    position = end == std::string::npos ? text.size() : end + 1;
  }
  text.erase(0, position);
  return lines;
}

TEST_P(PeakListRealDataTest, OneLinePerSpectrumAndNoMessage) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  const std::filesystem::path path =
      std::filesystem::path(shared != nullptr ? shared : "") / GetParam().file;
  if (shared == nullptr || !std::filesystem::exists(path)) GTEST_SKIP() << path;
  std::string content = gunzip(path);
  ASSERT_FALSE(content.empty());
  form.headerLineCount = takeEmbeddedParameters(content);
  search.charges = {2, 3};

  ASSERT_TRUE(parse(content));
  for (const test::RecordedMessage& message : recorder.messages) {
    ADD_FAILURE() << message.number << " " << (message.args.empty() ? "" : message.args[0]);
  }
  EXPECT_EQ(form.queryCount, GetParam().queries);
  EXPECT_EQ(dispatch.queryIndex.size(), static_cast<std::size_t>(GetParam().queries));
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, PeakListRealDataTest,
    ::testing::Values(RealPeakList{"Bsa", "bsa/BSA_all.mgf.gz", 3136},
                      RealPeakList{"MaldiYeast", "maldi-yeast/test_spectra.mgf.gz", 706},
                      RealPeakList{"EcoliSmall", "ecoli-small/Ecoli_MS2_small.mgf.gz", 139}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex
