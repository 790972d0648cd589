#include "kxparser/http/kx_http_helper.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/http/kx_proxy_provider.h"
#include "scoped_variable.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

using korvex::test::LoopbackHttpServer;
using korvex::test::LoopbackResponse;

constexpr int kOpenFileFailed = 6412;
constexpr int kConnectionFailed = 6668;
constexpr int kAbortedByUser = 6670;
constexpr int kReadResponseFailed = 6673;
constexpr int kStreamStatus = 6678;
constexpr int kTransferFailed = 6679;
constexpr int kAlreadyOpen = 6680;
constexpr int kDebugStatus = 66305;
constexpr int kDebugReturned = 66308;

std::vector<int> numbersOf(const kx_errs& errors) {
  std::vector<int> numbers;
  for (int i = 1; i <= errors.count(); ++i) numbers.push_back(errors.numberAt(i));
  return numbers;
}

// Every byte value, NUL bytes among them, several times over.
std::string binaryBody() {
  std::string body;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) body += static_cast<char>(b);
  }
  return body;
}

class HttpClientTest : public testing::Test {
 protected:
  LoopbackHttpServer m_server;
  kx_connection_settings m_settings;
};

TEST_F(HttpClientTest, GetTextFetchesTheBodyWithTheUserAgent) {
  m_server.route("/base/file.txt", LoopbackResponse::ok("hello\nworld\n"));
  kx_http_helper client(m_server.url("/base"), m_settings);
  std::string text;
  const kx_http_status status = client.getText("file.txt", text);
  ASSERT_TRUE(status.isOK()) << status.getText();
  EXPECT_EQ(text, "hello\nworld\n");
  EXPECT_TRUE(client.isOk());
  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/base/file.txt");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].header("User-Agent"), "KorvexParser/2.8.1.1 winhttp/5.1");
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
}

TEST_F(HttpClientTest, MakeUrlJoinsWithOneSlash) {
  EXPECT_EQ(kx_http_helper("http://h/a/", m_settings).makeUrl("b"), "http://h/a//b");
  EXPECT_EQ(kx_http_helper("http://h/a", m_settings).makeUrl("/b"), "http://h/a//b");
  EXPECT_EQ(kx_http_helper("http://h/a", m_settings).makeUrl("b"), "http://h/a/b");
  EXPECT_EQ(kx_http_helper("http://h/a/", m_settings).makeUrl(""), "http://h/a/");
}

TEST_F(HttpClientTest, NotFoundIsKind3WithTheReasonAndOnlyDebugMessages) {
  kx_http_helper client(m_server.url(), m_settings);
  std::string text = "left alone";
  kx_http_status status = client.getText("missing", text);
  EXPECT_EQ(status.getKind(), kx_http_status::kHttpStatus);
  EXPECT_EQ(status.getHttpStatus(), 404);
  EXPECT_EQ(status.getText(), "Not Found");
  EXPECT_EQ(text, "left alone");
  EXPECT_EQ(client.count(), 0);

  client.setLoggingLevel(3);
  status = client.getText("missing", text);
  EXPECT_EQ(status.getHttpStatus(), 404);
  EXPECT_EQ(numbersOf(client), (std::vector<int>{kDebugStatus, kDebugReturned}));
  EXPECT_EQ(client.textAt(1), "HTTP status is 404 'Not Found'.");
  EXPECT_TRUE(client.isOk());
}

TEST_F(HttpClientTest, DebugLogOfTheBodyGivesItsLengthOnly) {
  m_server.route("/secret", LoopbackResponse::ok("proxy_password=hunter2\n"));
  kx_http_helper client(m_server.url(), m_settings);
  client.setLoggingLevel(3);
  std::string text;
  ASSERT_TRUE(client.getText("secret", text).isOK());
  EXPECT_EQ(client.lastNumber(), kDebugReturned);
  EXPECT_EQ(client.lastText(), "The http GET returned '23 bytes'");
}

TEST_F(HttpClientTest, AbortReturnsKind1WithThePartReceived) {
  kx_http_progress progress;
  LoopbackResponse response = LoopbackResponse::ok(std::string("partial") + std::string(5000, 'x'));
  response.pauseAfter = 7;
  response.pauseHook = [&progress] { progress.requestAbort(); };
  m_server.route("/slow", response);
  kx_http_helper client(m_server.url(), m_settings);
  std::string text;
  const kx_http_status status = client.download("slow", text, "", false, progress);
  EXPECT_EQ(status.getKind(), kx_http_status::kAborted);
  EXPECT_EQ(status.getText(), "Aborted by user");
  EXPECT_EQ(text, "partial");
  EXPECT_EQ(client.lastNumber(), kAbortedByUser);
  EXPECT_FALSE(client.isOk());
}

TEST_F(HttpClientTest, BinaryBodiesArriveWhole) {
  const std::string body = binaryBody();
  m_server.route("/bin", LoopbackResponse::ok(body));
  m_server.route("/bin2", LoopbackResponse::ok(body));
  kx_http_helper client(m_server.url(), m_settings);
  std::string text;
  ASSERT_TRUE(client.getText("bin", text).isOK());
  EXPECT_EQ(text, body);

  ASSERT_TRUE(client.startDownload("bin2").isOK());
  std::string streamed;
  std::string part;
  do {
    ASSERT_TRUE(client.readData(part, 1000).isOK());
    EXPECT_LE(part.size(), 1000u);
    streamed += part;
  } while (!part.empty());
  EXPECT_EQ(streamed, body);
  EXPECT_TRUE(client.close().isOK());
}

TEST_F(HttpClientTest, DownloadWritesTheLocalFileAndProgress) {
  const std::string body = binaryBody();
  m_server.route("/bin", LoopbackResponse::ok(body));
  korvex::test::TempDir dir;
  kx_http_helper client(m_server.url(), m_settings);
  kx_http_progress progress;
  std::string text;
  ASSERT_TRUE(client.download("bin", text, (dir / "copy").string(), false, progress).isOK());
  EXPECT_EQ(korvex::test::readFile(dir / "copy"), body);
  EXPECT_TRUE(progress.isStarted());
  EXPECT_FALSE(progress.isFailed());
  EXPECT_EQ(progress.getBytesReceived(), static_cast<std::int64_t>(body.size()));

  const kx_http_status status =
      client.download("bin", text, (dir / "no-such-dir" / "copy").string(), false, progress);
  EXPECT_EQ(status.getKind(), kx_http_status::kSystemError);
  EXPECT_EQ(client.lastNumber(), kOpenFileFailed);
}

TEST(HttpProgressTest, FractionRisesTowardsOneWithoutATotal) {
  kx_http_progress progress;
  progress.update(0, 0);
  EXPECT_NEAR(progress.getFraction(), 0.0635, 0.0005);
  for (int i = 0; i < 9; ++i) progress.update(10, 0);
  EXPECT_NEAR(progress.getFraction(), 0.5, 0.001);
  for (int i = 0; i < 10000; ++i) progress.update(10, 0);
  EXPECT_LT(progress.getFraction(), 1.0);
  progress.update(25, 100);
  EXPECT_DOUBLE_EQ(progress.getFraction(), 0.25);
}

TEST_F(HttpClientTest, BodyCutShortIsAnError) {
  LoopbackResponse response = LoopbackResponse::ok(std::string(1000, 'k'));
  response.cutAfter = 400;
  m_server.route("/cut", response);
  m_server.route("/cut2", response);
  kx_http_helper client(m_server.url(), m_settings);
  kx_http_progress progress;
  std::string text;
  kx_http_status status = client.download("cut", text, "", true, progress);
  EXPECT_EQ(status.getKind(), kx_http_status::kSystemError);
  EXPECT_EQ(status.getErrorCode(), CURLE_PARTIAL_FILE);
  EXPECT_TRUE(progress.isFailed());
  EXPECT_EQ(client.lastNumber(), kReadResponseFailed);

  ASSERT_TRUE(client.startDownload("cut2").isOK());
  std::string part;
  std::size_t received = 0;
  do {
    status = client.readData(part, 100);
    received += part.size();
  } while (status.isOK() && !part.empty());
  EXPECT_EQ(status.getErrorCode(), CURLE_PARTIAL_FILE);
  EXPECT_EQ(received, 400u);
  EXPECT_EQ(client.lastNumber(), kTransferFailed);
  // The failure stays until close.
  EXPECT_FALSE(client.readData(part, 100).isOK());
  client.close();
}

TEST_F(HttpClientTest, HeadRequestGivesTheRawHeaders) {
  m_server.route("/data", LoopbackResponse::ok(std::string(42, 'd')));
  kx_http_helper client(m_server.url("/data"), m_settings);
  std::string headers;
  ASSERT_TRUE(client.getHeaders(headers).isOK());
  EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(kx_http_helper::getHeaderValue("Content-Length", headers), " 42");
  EXPECT_EQ(m_server.requests().at(0).method, "HEAD");
  EXPECT_EQ(m_server.requests().at(0).target, "/data");
}

TEST_F(HttpClientTest, LongHeadersArriveWhole) {
  LoopbackResponse response = LoopbackResponse::ok("x");
  response.headers.emplace_back("X-Long", std::string(3000, 'a'));
  m_server.route("/long", response);
  kx_http_helper client(m_server.url("/long"), m_settings);
  std::string headers;
  ASSERT_TRUE(client.getHeaders(headers).isOK());
  EXPECT_EQ(kx_http_helper::getHeaderValue("X-Long", headers), " " + std::string(3000, 'a'));
  EXPECT_EQ(kx_http_helper::getHeaderValue("Content-Length", headers), " 1");
}

TEST(HeaderValueTest, PicksTheFirstOccurrenceUpToCrLf) {
  struct Case {
    const char* headers;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n", "Content-Length", " 42"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 42", "Content-Length", ""},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", "Content-Length", ""},
      {"A: 1\r\nA: 2\r\n", "A", " 1"},
      {"content-length: 5\r\n", "Content-Length", ""},
      {"X-Content-Length: 7\r\n", "Content-Length", " 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_http_helper::getHeaderValue(c.name, c.headers), c.value) << c.headers;
  }
}

TEST_F(HttpClientTest, StreamedRequestsOneAtATime) {
  m_server.route("/data", LoopbackResponse::ok("0123456789"));
  kx_http_helper client(m_server.url("/data"), m_settings);
  ASSERT_TRUE(client.startDownload().isOK());

  std::string headers = "untouched";
  EXPECT_TRUE(client.getHeaders(headers).isOK());
  EXPECT_EQ(headers, "untouched");

  const kx_http_status second = client.startDownload();
  EXPECT_EQ(second.getKind(), kx_http_status::kUnspecified);
  EXPECT_EQ(second.getText(), "Unspecified error");
  EXPECT_EQ(client.lastNumber(), kAlreadyOpen);

  std::string part;
  ASSERT_TRUE(client.readData(part, 4).isOK());
  EXPECT_EQ(part, "0123");
  ASSERT_TRUE(client.readData(part, 100).isOK());
  EXPECT_EQ(part, "456789");
  ASSERT_TRUE(client.readData(part, 100).isOK());
  EXPECT_EQ(part, "");
  EXPECT_TRUE(client.close().isOK());
  EXPECT_EQ(m_server.requestCount(), 1u);
}

TEST_F(HttpClientTest, StreamedStatusOtherThan200IsReportedAndKept) {
  kx_http_helper client(m_server.url("/absent"), m_settings);
  const kx_http_status status = client.startDownload();
  EXPECT_EQ(status.getKind(), kx_http_status::kHttpStatus);
  EXPECT_EQ(status.getHttpStatus(), 404);
  EXPECT_EQ(client.lastNumber(), kStreamStatus);
  EXPECT_EQ(client.lastText(), "HTTP status is 404 'Not Found'.");
  std::string part;
  EXPECT_EQ(client.readData(part, 100).getHttpStatus(), 404);
  EXPECT_TRUE(part.empty());
  client.close();
  std::string headers;
  EXPECT_EQ(client.getHeaders(headers).getHttpStatus(), 404);
}

TEST_F(HttpClientTest, ServerCredentialsAreSentWhenGiven) {
  m_server.route("/private", LoopbackResponse::ok("ok"));
  m_settings.setHttpCredentials("web", "pass");
  kx_http_helper client(m_server.url("/private"), m_settings);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  // "web:pass" in base64.
  EXPECT_EQ(m_server.requests().at(0).header("Authorization"), "Basic d2ViOnBhc3M=");
}

TEST_F(HttpClientTest, ForwardProxyWithCredentials) {
  LoopbackHttpServer proxy;
  proxy.route("/data", LoopbackResponse::ok("via proxy"));
  kx_connection_settings settings;
  settings.setFromOptionValues("specify", proxy.hostPort(), "proxyuser", "s3cret", false, false);
  kx_http_helper client(m_server.url("/data"), settings);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  EXPECT_EQ(text, "via proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, m_server.url("/data"));
  // "proxyuser:s3cret" in base64.
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic cHJveHl1c2VyOnMzY3JldA==");
  EXPECT_EQ(m_server.requestCount(), 0u);
}

// A machine whose only proxy setting is the variable it is given.
class OneVariableProvider : public kx_proxy_provider {
 public:
  OneVariableProvider(std::string name, std::string value)
      : m_name(std::move(name)), m_value(std::move(value)) {}
  std::optional<std::string> variable(const char* name) const override {
    if (m_name == name) return m_value;
    return std::nullopt;
  }
  bool userSettings(kx_user_proxy_settings&) const override { return false; }
  bool autoProxy(const std::string&, const std::string&, bool&, std::string&,
                 std::string& reason) const override {
    reason = "none";
    return false;
  }

 private:
  std::string m_name;
  std::string m_value;
};

TEST_F(HttpClientTest, EnvironmentProxyCarriesTheRequest) {
  LoopbackHttpServer proxy;
  proxy.route("/data", LoopbackResponse::ok("from environment proxy"));
  const OneVariableProvider provider("http_proxy", proxy.url());
  kx_connection_settings settings;
  settings.setFromOptionValues("environment", "", "", "", false, false);
  kx_http_helper client(m_server.url("/data"), settings);
  client.setProxyProvider(&provider);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  EXPECT_EQ(text, "from environment proxy");
  EXPECT_EQ(proxy.requests().at(0).target, m_server.url("/data"));
  EXPECT_FALSE(proxy.requests().at(0).hasHeader("Proxy-Authorization"));
}

TEST_F(HttpClientTest, AccessTypeNoneGoesDirectWhateverTheEnvironmentSays) {
  LoopbackHttpServer proxy;
  m_server.route("/data", LoopbackResponse::ok("direct"));
  const test::ScopedVariable http("http_proxy", proxy.url().c_str());
  const test::ScopedVariable all("ALL_PROXY", proxy.url().c_str());
  const test::ScopedVariable bypass("no_proxy", nullptr);
  kx_connection_settings settings;
  settings.setFromOptionValues("none", "", "", "", false, false);
  kx_http_helper client(m_server.url("/data"), settings);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  EXPECT_EQ(text, "direct");
  EXPECT_EQ(m_server.requests().at(0).target, "/data");
  EXPECT_EQ(proxy.requestCount(), 0u);
}

TEST_F(HttpClientTest, UpperCaseHttpProxyIsNeverUsed) {
  LoopbackHttpServer proxy;
  m_server.route("/data", LoopbackResponse::ok("direct"));
  const test::ScopedVariable upper("HTTP_PROXY", proxy.url().c_str());
  const test::ScopedVariable lower("http_proxy", nullptr);
  const test::ScopedVariable bypass("no_proxy", nullptr);
  kx_http_helper client(m_server.url("/data"), m_settings);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  EXPECT_EQ(proxy.requestCount(), 0u);
}

TEST_F(HttpClientTest, AutoUsesTheMachinesHttpProxy) {
  LoopbackHttpServer proxy;
  proxy.route("/data", LoopbackResponse::ok("proxied"));
  const test::ScopedVariable lower("http_proxy", proxy.url().c_str());
  const test::ScopedVariable bypass("no_proxy", nullptr);
  kx_http_helper client(m_server.url("/data"), m_settings);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  EXPECT_EQ(text, "proxied");
  EXPECT_EQ(m_server.requestCount(), 0u);
  EXPECT_TRUE(client.isOk());
}

TEST_F(HttpClientTest, RedirectsFollowTheDefaultPolicy) {
  m_server.route("/old", LoopbackResponse::redirect(302, "/new"));
  m_server.route("/new", LoopbackResponse::ok("moved here"));
  kx_http_helper client(m_server.url("/old"), m_settings);
  std::string text;
  ASSERT_TRUE(client.getText("", text).isOK());
  EXPECT_EQ(text, "moved here");

  kx_connection_settings never = m_settings;
  never.setRedirectPolicy(2);
  kx_http_helper stays(m_server.url("/old"), never);
  text = "before";
  const kx_http_status status = stays.getText("", text);
  EXPECT_EQ(status.getHttpStatus(), 302);
  EXPECT_EQ(status.getText(), "Found");
  EXPECT_EQ(text, "before");
}

TEST_F(HttpClientTest, RedirectLoopEnds) {
  m_server.route("/loop", LoopbackResponse::redirect(302, "/loop"));
  kx_http_helper client(m_server.url("/loop"), m_settings);
  std::string text;
  const kx_http_status status = client.getText("", text);
  EXPECT_EQ(status.getKind(), kx_http_status::kSystemError);
  EXPECT_EQ(status.getErrorCode(), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_LE(m_server.requestCount(), 11u);
}

TEST_F(HttpClientTest, OnlyWebAndFtpSchemesAreCarried) {
  m_server.route("/to-file", LoopbackResponse::redirect(302, "file:///etc/passwd"));
  kx_connection_settings always = m_settings;
  always.setRedirectPolicy(0);
  const std::vector<std::string> urls = {
      "file:///etc/passwd", "FILE:///etc/passwd", "dict://" + m_server.hostPort() + "/d",
      "gopher://" + m_server.hostPort() + "/g", m_server.url("/to-file")};
  for (const std::string& url : urls) {
    kx_http_helper client(url, always);
    std::string text;
    const kx_http_status status = client.getText("", text);
    EXPECT_EQ(status.getErrorCode(), CURLE_UNSUPPORTED_PROTOCOL) << url;
    EXPECT_TRUE(text.empty()) << url;
    std::string part;
    client.startDownload();
    EXPECT_FALSE(client.readData(part, 100).isOK()) << url;
    EXPECT_TRUE(part.empty()) << url;
  }
  EXPECT_EQ(m_server.requestCount(), 2u);  // the redirect, twice; nothing else
}

TEST(HttpUrlTest, MalformedUrlIsAConnectionFailure) {
  kx_http_helper client("http://[not-a-host/x", kx_connection_settings());
  std::string text;
  const kx_http_status status = client.getText("", text);
  EXPECT_EQ(status.getKind(), kx_http_status::kSystemError);
  EXPECT_EQ(status.getErrorCode(), CURLE_URL_MALFORMAT);
  EXPECT_EQ(client.lastNumber(), kConnectionFailed);
}

TEST(HttpsTest, SelfSignedServerIsRefused) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::kTls);
  server.route("/x", LoopbackResponse::ok("secret"));
  for (const std::string scheme : {"https://", "HTTPS://"}) {
    kx_http_helper client(scheme + server.hostPort() + "/x", kx_connection_settings());
    std::string text;
    const kx_http_status status = client.getText("", text);
    EXPECT_EQ(status.getKind(), kx_http_status::kSystemError) << scheme;
    EXPECT_EQ(status.getErrorCode(), CURLE_PEER_FAILED_VERIFICATION) << scheme;
    EXPECT_EQ(client.lastNumber(), kConnectionFailed) << scheme;
    EXPECT_TRUE(text.empty());
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

class TrustedHttpsTest : public testing::Test {
 protected:
  TrustedHttpsTest() { korvex::test::writeFile(m_dir / "ca.pem", m_tlsServer.certificatePem()); }
  LoopbackHttpServer m_tlsServer{LoopbackHttpServer::Mode::kTls};
  LoopbackHttpServer m_plainServer;
  korvex::test::TempDir m_dir;
};

TEST_F(TrustedHttpsTest, UpperCaseSchemeGoesOutWithTls) {
  m_tlsServer.route("/x", LoopbackResponse::ok("over tls"));
  kx_http_helper client("HTTPS://" + m_tlsServer.hostPort() + "/x", kx_connection_settings());
  client.setCertificateAuthorityFile((m_dir / "ca.pem").string());
  std::string text;
  const kx_http_status status = client.getText("", text);
  ASSERT_TRUE(status.isOK()) << status.getText();
  EXPECT_EQ(text, "over tls");
  EXPECT_EQ(m_tlsServer.requestCount(), 1u);
}

TEST_F(TrustedHttpsTest, RedirectFromHttpsToHttpIsNotFollowed) {
  m_plainServer.route("/plain", LoopbackResponse::ok("downgraded"));
  m_tlsServer.route("/x", LoopbackResponse::redirect(302, m_plainServer.url("/plain")));
  m_tlsServer.route("/w", LoopbackResponse::redirect(302, "ftp://" + m_plainServer.hostPort()));
  m_tlsServer.route("/y", LoopbackResponse::redirect(301, "/z"));
  m_tlsServer.route("/z", LoopbackResponse::ok("still secure"));

  kx_http_helper refused(m_tlsServer.url("/x"), kx_connection_settings());
  refused.setCertificateAuthorityFile((m_dir / "ca.pem").string());
  std::string text;
  const kx_http_status status = refused.getText("", text);
  EXPECT_EQ(status.getKind(), kx_http_status::kHttpStatus);
  EXPECT_EQ(status.getHttpStatus(), 302);
  kx_http_helper toFtp(m_tlsServer.url("/w"), kx_connection_settings());
  toFtp.setCertificateAuthorityFile((m_dir / "ca.pem").string());
  EXPECT_EQ(toFtp.getText("", text).getHttpStatus(), 302);
  EXPECT_EQ(m_plainServer.requestCount(), 0u);

  kx_http_helper followed(m_tlsServer.url("/y"), kx_connection_settings());
  followed.setCertificateAuthorityFile((m_dir / "ca.pem").string());
  ASSERT_TRUE(followed.getText("", text).isOK());
  EXPECT_EQ(text, "still secure");
}

}  // namespace
}  // namespace tessolin
