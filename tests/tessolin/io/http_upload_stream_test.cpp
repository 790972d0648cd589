/*
 * Drives CHTTPUploadStream against an HTTP server on the loopback address and checks both what the
 * stream delivers and which requests the server saw. Construction already contacts the server, so
 * status, end and size flags are examined straight after it, and again once drain has taken the
 * body. Failures are expected in lastStatus together with endOfInput.
 */
#include "tessolin/io/http_upload_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/loopback_http_server.h"
#include "tessolin/io/upload_stream_reading.h"

namespace tessolin {
namespace {

using korvex::test::LoopbackHttpServer;
using korvex::test::LoopbackResponse;

using test::kMiB;
// A negative limit turns the size check off, unlike 0, which is a real limit that even a 10-byte
// body exceeds.
constexpr int kNoLimit = -1;

using test::drain;

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class HttpUploadStreamTest : public ::testing::Test {
 protected:
  // Requests go to the loopback server whatever proxy the machine names.
  void SetUp() override { setenv("no_proxy", "127.0.0.1,localhost", 1); }

  std::unique_ptr<CHTTPUploadStream> open(const std::string& path, int maxMegabytes,
                                          std::uint32_t threshold = 300000) {
    return std::make_unique<CHTTPUploadStream>(m_server.url(path), m_settings, nullptr, threshold,
                                               maxMegabytes);
  }

  LoopbackHttpServer m_server;
  kx_connection_settings m_settings;
};

TEST_F(HttpUploadStreamTest, TheBodyArrivesThroughTheBuffer) {
  const std::string body = "\xEF\xBB\xBF" + pattern(700000);
  m_server.route("/peaks.mgf", LoopbackResponse::ok(body));
  const auto stream = open("/peaks.mgf", kNoLimit, 1000);
  ASSERT_TRUE(stream->lastStatus.isOK()) << stream->lastStatus.getText();
  // Fetched text is delivered as it is: no byte order mark is skipped.
  EXPECT_TRUE(drain(*stream) == body);
  EXPECT_TRUE(stream->endOfInput);
  EXPECT_FALSE(stream->tooLarge);
  const auto requests = m_server.requests();
  // Without a limit there is no size to ask for first, so the single request is the GET itself.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(HttpUploadStreamTest, TheDownloadLimitIsCheckedBeforeDownloading) {
  // The limit itself is already too large: with 5, a body of 5 * kMiB is refused and one byte less
  // is accepted.
  const struct {
    int maxMegabytes;
    std::size_t size;
    bool tooLarge;
  } kCases[] = {
      {5, 5 * kMiB, true},
      {5, 5 * kMiB - 1, false},
      {0, 10, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.maxMegabytes) + " MiB for " + std::to_string(c.size));
    // Each case has its own server, so the first recorded request belongs to this case and not to
    // the one before.
    LoopbackHttpServer server;
    const std::string body = pattern(c.size);
    server.route("/big.mgf", LoopbackResponse::ok(body));
    CHTTPUploadStream stream(server.url("/big.mgf"), m_settings, nullptr, 300000, c.maxMegabytes);
    EXPECT_EQ(stream.tooLarge, c.tooLarge);
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    if (c.tooLarge) {
      EXPECT_TRUE(stream.endOfInput);
      EXPECT_EQ(stream.dataEnd, 0);
      // The HEAD stays the only request, which shows that no download was begun for a refused
      // body.
      EXPECT_EQ(requests.size(), 1u);
    } else {
      EXPECT_EQ(drain(stream).size(), body.size());
      EXPECT_EQ(stream.bytesFetched, static_cast<std::int64_t>(body.size()));
      EXPECT_FALSE(stream.tooLarge);
    }
  }
}

TEST_F(HttpUploadStreamTest, FailuresLeaveTheStreamEndedWithTheirStatus) {
  m_server.route("/gone.mgf", LoopbackResponse::withStatus(404, "Not Found"));
  LoopbackResponse cut = LoopbackResponse::ok(pattern(400000));
  cut.cutAfter = 1000;
  m_server.route("/cut.mgf", cut);

  const auto missing = open("/gone.mgf", kNoLimit);
  EXPECT_FALSE(missing->lastStatus.isOK());
  EXPECT_EQ(missing->lastStatus.getHttpStatus(), 404);
  EXPECT_TRUE(missing->endOfInput);
  // Even a skip of no bytes fails on a stream that ended with an error.
  EXPECT_FALSE(missing->skip(0));

  // With a limit set the first request is the HEAD, so here the 404 is met before any GET.
  const auto headFails = open("/gone.mgf", 5);
  EXPECT_FALSE(headFails->lastStatus.isOK());
  EXPECT_TRUE(headFails->endOfInput);

  // The status is read after drain because a body that breaks off may show its failure only while
  // it is being read. Up to 1000 bytes may have been delivered by then.
  const auto shortBody = open("/cut.mgf", kNoLimit);
  EXPECT_LE(drain(*shortBody).size(), 1000u);
  EXPECT_FALSE(shortBody->lastStatus.isOK());
  EXPECT_TRUE(shortBody->endOfInput);

  // Built without open(), which would put the server's own address in front of the path.
  const auto badUrl = std::make_unique<CHTTPUploadStream>("gopher://127.0.0.1/x", m_settings,
                                                          nullptr, 300000, kNoLimit);
  EXPECT_FALSE(badUrl->lastStatus.isOK());
  EXPECT_TRUE(badUrl->endOfInput);
}

// Later colons do not count, and text without a colon has no scheme, so it gives an empty string
// as ":x" does.
TEST(UrlScheme, IsTheTextBeforeTheFirstColonInLowerCase) {
  const struct {
    const char* url;
    const char* scheme;
  } kCases[] = {
      {"HTTPS://example.org/a:b", "https"},
      {"http://h", "http"},
      {"Ftp://h", "ftp"},
      {"no scheme here", ""},
      {":x", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(getUrlScheme(c.url), c.scheme) << c.url;
}

}  // namespace
}  // namespace tessolin
