// The shared real peak lists, read the way an MS/MS search reads its
// upload. Skipped when the shared data are not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "peak_list_dispatch_fixture.h"
#include "support/test_data.h"
#include "tessolin/io/upload_stream.h"

namespace korvex {
namespace {

// The decompressed content of a .gz file; empty when it cannot be read.
struct RealPeakList {
  const char* name;
  const char* file;  // under KORVEX_SHARED_DATA
  int queries;
  // Query lines of each chunk file; empty when not checked.
  std::vector<int> chunkLines;
  // An embedded parameter the file's head must give; none when empty.
  const char* embedded;
};

void PrintTo(const RealPeakList& p, std::ostream* os) { *os << p.name; }

class PeakListRealDataTest : public test::PeakListDispatchFixture,
                             public ::testing::WithParamInterface<RealPeakList> {};

// The peak list as the FILE part of an MS/MS search's multipart request.
std::string multipartBody(const std::string& content) {
  return "--xyzzy\r\nContent-Disposition: form-data; name=\"SEARCH\"\r\n\r\nMIS\r\n"
         "--xyzzy\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"data.mgf\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n--xyzzy--\r\n";
}

int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_P(PeakListRealDataTest, UploadedAndSplitWithoutAnyMessage) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  const std::filesystem::path path =
      std::filesystem::path(shared != nullptr ? shared : "") / GetParam().file;
  if (shared == nullptr || !std::filesystem::exists(path)) GTEST_SKIP() << path;
  const std::string content = test::readGzipFile(path);
  ASSERT_FALSE(content.empty());
  search.charges = {2, 3};
  input.env["CONTENT_TYPE"] = "multipart/form-data; boundary=xyzzy";
  const std::filesystem::path body = dir / "body";
  test::writeFile(body, multipartBody(content));
  tessolin::CFileUploadStream stream(nullptr, false, false);
  ASSERT_TRUE(stream.openFile(body.c_str(), "rb", true));
  ASSERT_TRUE(form.StoreUploadFile(form.baseName, true, &stream, true, nullptr));

  UploadParsingHost host;
  std::vector<std::uint64_t> offsets;
  ASSERT_TRUE(dispatch.ParseUploadFile(host, offsets, 0));
  for (const test::RecordedMessage& message : recorder.messages) {
    ADD_FAILURE() << message.number << " " << (message.args.empty() ? "" : message.args[0]);
  }
  EXPECT_EQ(form.queryCount, GetParam().queries);
  EXPECT_EQ(holder.queryCount, GetParam().queries);
  std::vector<int> chunkLines;
  int lines = 0;
  for (const std::string& chunk : form.inputFiles) {
    chunkLines.push_back(lineCount(test::readFile(chunk)));
    lines += chunkLines.back();
  }
  EXPECT_EQ(lines, GetParam().queries);
  if (!GetParam().chunkLines.empty()) {
    EXPECT_EQ(chunkLines, GetParam().chunkLines);
  }
  if (GetParam().embedded != nullptr) {
    bool found = false;
    for (const FormEntry& entry : getSearchData().entries) {
      found = found || (entry.fromFile && entry.name == GetParam().embedded);
    }
    EXPECT_TRUE(found) << GetParam().embedded;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, PeakListRealDataTest,
    ::testing::Values(
        RealPeakList{"Bsa", "bsa/BSA_all.mgf.gz", 3136, {1000, 1000, 1000, 136}, nullptr},
        RealPeakList{"MaldiYeast", "maldi-yeast/test_spectra.mgf.gz", 706, {}, "COM"},
        RealPeakList{"EcoliSmall", "ecoli-small/Ecoli_MS2_small.mgf.gz", 139, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex
