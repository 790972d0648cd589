/*
 * Tests host and port parsing, address checks, name resolution, UNC paths and the probe of an HTTP
 * server. The parsing tests are tables of inputs whose expected value is either a result or an
 * error text taken through ErrorOf. ScriptedResolver replaces the resolver and the retry pause, so
 * DNS failures can be staged without waiting. The probe tests talk to a real loopback server, and
 * some other tests use the computer's own resolver.
 */
#include "installer/msi_support/network_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "installer/msi_support/session_test_fixture.h"
#include "platform/socket.h"
#include "support/loopback_http_server.h"

namespace msiu::test {
namespace {

namespace platform = korvex::platform;

// The text and code of the MSIError body throws; empty when none.
std::pair<std::string, std::uint32_t> ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const MSIError& error) {
    return {Utf8(error.GetText()), static_cast<std::uint32_t>(error.GetHResult())};
  }
  // Code 0 with empty text stands for "nothing was thrown".
  return {};
}

TEST(GetHostType, ClassifiesTheText) {
  const std::pair<const char16_t*, HostType> cases[] = {
      {u"192.168.1.5", HostIPv4}, {u"300.1.1.1", HostInvalid}, {u"[::1]", HostIPv6},
      {u"my_host", HostDnsName},  {u".example", HostInvalid},  {u"", HostInvalid},
      {u"fe80::1", HostIPv6},     {u"a b", HostInvalid},       {u"web.example.org", HostDnsName},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(GetHostType(text), type) << Utf8(text);
}

TEST(AddressValidity, RejectFlagsJudgeTheFirstByteOrTheIPv6Form) {
  struct Case {
    const char16_t* text;
    unsigned flags;
    bool ipv4;
    bool usable;
  };
  const Case cases[] = {
      {u"127.0.0.1", 2, true, false},        {u"127.0.0.1", 0, true, true},
      {u"230.1.2.3", 8, true, false},        {u"255.255.255.255", 4, true, false},
      {u"0.1.2.3", 1, true, false},          {u"10.0.0.1", 0x1F, true, true},
      {u"::ffff:10.0.0.1", 0x10, false, false}, {u"::ffff:10.0.0.1", 0, false, true},
      {u"::ffff:127.0.0.1", 2, false, false}, {u"::1", 2, false, false},
      {u"[::1]", 0, false, true},             {u"2001:db8::1", 0x1F, false, true},
      {u"ff02::1", 8, false, false},          {u"::", 1, false, false},
      {u"0:1::1", 0, false, false},           {u"1.2.3", 0, true, false},
  };
  for (const Case& c : cases) {
    const bool usable = c.ipv4 ? IsValidIPv4Address(c.text, c.flags) : IsValidIPv6Address(c.text, c.flags);
    EXPECT_EQ(usable, c.usable) << Utf8(c.text) << " flags " << c.flags;
  }
}

// One call and its outcome. A row that expects an error puts its text in host, and its port is
// then not compared.
struct ParseCase {
  const char16_t* text;
  bool hostRequired;
  bool portRequired;
  const char* host;  // or the error text
  std::uint16_t port;
};

TEST(ParseHostAndPort, AcceptsHostsAndPortsAndNamesWhatIsWrong) {
  // The text splits at the last colon outside brackets, so an unbracketed fe80::1 becomes the host
  // "fe80:" and the port 1, and is refused for its host. The host is checked before the port: with
  // nosuchhost.invalid:80a the error names the host although the port is bad too. Valid ports run
  // from 1 to 65535; a port of 0 in the result means that none was given.
  const ParseCase cases[] = {
      {u"localhost:8080", true, false, "localhost", 8080},
      {u"localhost:", true, false, "Port number is missing: ", 0},
      {u"localhost:80a", true, false, "Not a valid TCP port number: 80a", 0},
      {u"localhost:0", true, false, "Not a valid TCP port number: 0", 0},
      {u"localhost:65536", true, false, "Not a valid TCP port number: 65536", 0},
      {u"nosuchhost.invalid:80a", true, false, "Host name does not appear to exist: nosuchhost.invalid", 0},
      {u"[::1]:443", true, false, "::1", 443},
      {u"[::1]", true, false, "::1", 0},
      {u"[::1]", true, true, "Port number is missing: [::1]", 0},
      {u":80", false, false, "", 80},
      {u":80", true, false, "Missing host name or IP address: :80", 0},
      {u"fe80::1", true, false, "Not a valid host name or IP address: fe80:", 0},
      {u"127.0.0.1:80", true, false, "127.0.0.1", 80},
      {u"", true, true, "Missing host name or IP address: ", 0},
      {u"", false, true, "Port number is missing: ", 0},
      {u"", false, false, "", 0},
  };
  for (const ParseCase& c : cases) {
    // Starting values that no row expects, so a success that leaves host or port unwritten is
    // noticed. The last row must turn them into "" and 0.
    std::u16string host = u"junk";
    std::uint16_t port = 1;
    const auto [error, code] = ErrorOf([&] { ParseHostAndPort(c.text, host, c.hostRequired, port, c.portRequired, 0); });
    if (error.empty()) {
      EXPECT_EQ(Utf8(host), c.host) << Utf8(c.text);
      EXPECT_EQ(port, c.port) << Utf8(c.text);
    } else {
      EXPECT_EQ(error, c.host) << Utf8(c.text);
      EXPECT_EQ(code, 0x80070057u) << Utf8(c.text);
    }
  }
}

TEST(ParseHostAndPort, ALoopbackAddressCanBeRefused) {
  std::u16string host;
  std::uint16_t port = 0;
  // The same text is accepted in the table above, where the flags are 0.
  EXPECT_EQ(ErrorOf([&] { ParseHostAndPort(u"127.0.0.1:80", host, true, port, true, AddrRejectLoopback); }).first,
            "Not a valid or usable IP address: 127.0.0.1");
}

TEST(FormatHostPort, BracketsIPv6AndLeavesOutTheDefaultPort) {
  EXPECT_EQ(FormatHostPort(u"fe80::1", 8080, 80), u"[fe80::1]:8080");
  EXPECT_EQ(FormatHostPort(u"server1", 80, 80), u"server1");
  // Port 0 means that no port is known and is left out like the default one.
  EXPECT_EQ(FormatHostPort(u"::1", 0, 80), u"[::1]");
  // A host that already has brackets does not get a second pair.
  EXPECT_EQ(FormatHostPort(u"[::1]", 8443, 443), u"[::1]:8443");
}

TEST(IsLocalAddress, OwnsLoopbackAndItsNameButNotAnotherComputersAddress) {
  EXPECT_TRUE(IsLocalAddress(u"127.0.0.1"));
  EXPECT_TRUE(IsLocalAddress(Utf16(platform::localHostName())));
  // This address lies in a block reserved for documentation, so no computer running the test
  // should own it.
  EXPECT_FALSE(IsLocalAddress(u"192.0.2.1"));
}

TEST(ResolveHostAddress, GivesTheFirstAddressOfTheFamily) {
  // The name may also have an IPv6 address; the family makes the result predictable.
  EXPECT_EQ(ResolveHostAddress(u"localhost", kAddressFamilyIPv4), u"127.0.0.1");
  EXPECT_EQ(ResolveHostAddress(u"[::1]", kAddressFamilyAny), u"::1");
  EXPECT_EQ(ErrorOf([] { ResolveHostAddress(u"localhost", 5); }).first,
            "Unexpected address family 0x5 for: localhost");
}

// The resolver and the pause between its retries, replaced for a test.
class ScriptedResolver : public testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures the fixture and counts calls, and m_answer is read at call time, so a
    // test can choose the answer after SetUp.
    m_oldResolver = SetAddressResolver([this](const std::string&, const platform::LookupHints*, AddressList&) {
      ++m_calls;
      return m_answer;
    });
    // Adds up the requested pauses instead of waiting.
    m_oldSleeper = SetRetrySleeper([this](std::chrono::milliseconds pause) { m_slept += pause; });
  }
  void TearDown() override {
    // Both replacements point into this fixture, so the old ones must be back before it is
    // destroyed.
    SetAddressResolver(m_oldResolver);
    SetRetrySleeper(m_oldSleeper);
  }
  int m_answer = 0;
  int m_calls = 0;
  std::chrono::milliseconds m_slept{0};
  AddressResolver m_oldResolver;
  RetrySleeper m_oldSleeper;
};

TEST_F(ScriptedResolver, ATemporaryFailureIsTriedThreeTimes) {
  // Winsock's "try again" code. 11002 is 0x2afa, which appears in the message and, wrapped as an
  // HRESULT, as 0x80072AFA.
  m_answer = 11002;
  const auto [error, code] = ErrorOf([] { HostExists(u"web.example"); });
  EXPECT_EQ(m_calls, 3);
  EXPECT_EQ(m_slept, std::chrono::milliseconds(1500));
  EXPECT_EQ(error, "DNS failure when trying to lookup \"web.example\".  Check the network status or try again.  (wserr 0x2afa)");
  EXPECT_EQ(code, 0x80072AFAu);
}

TEST_F(ScriptedResolver, AnUnknownHostDoesNotExist) {
  // "Host not found" is a definite answer, so it is not retried. HostExists reports it as false,
  // while GetAddrInfo throws for the same code.
  m_answer = 11001;
  EXPECT_FALSE(HostExists(u"web.example"));
  EXPECT_EQ(m_calls, 1);
  AddressList addresses;
  const auto [error, code] = ErrorOf([&] { GetAddrInfo(u"web.example", nullptr, addresses); });
  EXPECT_EQ(error, "Host name does not exist: web.example");
  EXPECT_EQ(code, 0x80072AF9u);
}

TEST(UncPaths, ServerNamesAndSharePaths) {
  EXPECT_EQ(GetUNCServerName(u"\\\\srv\\share\\dir", false), u"srv");
  EXPECT_EQ(GetUNCServerName(u"\\\\srv", false), u"srv");
  // With true, a path that is not UNC gives an empty name; with false it is an error.
  EXPECT_EQ(GetUNCServerName(u"C:\\dir", true), u"");
  EXPECT_EQ(ErrorOf([] { GetUNCServerName(u"C:\\dir", false); }).first, "Not a valid UNC path: C:\\dir");
  EXPECT_TRUE(IsUNCSharePath(u"\\\\server\\share"));
  EXPECT_TRUE(IsUNCSharePath(u"\\\\server\\share\\dir\\"));
  EXPECT_FALSE(IsUNCSharePath(u"\\\\server"));
  // The slash after the server is not enough: a share name must follow.
  EXPECT_FALSE(IsUNCSharePath(u"\\\\server\\"));
  EXPECT_FALSE(IsUNCSharePath(u"C:\\dir"));
}

using korvex::test::LoopbackHttpServer;
using korvex::test::LoopbackResponse;

TEST(ProbeHttpServer, AnyAnswerPassesAndTheRequestIsAPlainHeadWithoutProxy) {
  // A proxy here would swallow the request: the probe must not use it.
  ::setenv("http_proxy", "http://192.0.2.1:3128", 1);
  LoopbackHttpServer server;
  // A server error still proves that something answers HTTP on the port, which is all the probe
  // asks.
  server.route("/", LoopbackResponse::withStatus(500, "Internal Server Error"));
  const auto port = static_cast<std::uint16_t>(server.port());
  EXPECT_NO_THROW(ProbeHttpServer(u"127.0.0.1", port, false));
  server.route("/", LoopbackResponse::withStatus(404, "Not Found"));
  EXPECT_NO_THROW(ProbeHttpServer(u"localhost", port, false));
  ::unsetenv("http_proxy");
  const auto requests = server.requests();
  // One request for each probe: an error status causes no second attempt.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tessolin MSI Utils Library");
}

TEST(ProbeHttpServer, ASecureProbeChecksNoCertificate) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::kTls);
  // The last argument selects TLS. The same argument fails against a plain server in the next
  // test.
  EXPECT_NO_THROW(ProbeHttpServer(u"127.0.0.1", static_cast<std::uint16_t>(server.port()), true));
}

TEST(ProbeHttpServer, AClosedPortOrATlsProbeOfPlainHttpFails) {
  std::uint16_t closedPort = 0;
  {
    int error = 0;
    // Listening briefly yields a port number that was free. Once the listener is closed, a
    // connection to that port is refused.
    const int listener = platform::listenOnLoopback(closedPort, error);
    platform::closeSocketDescriptor(listener);
  }
  const auto [error, code] = ErrorOf([&] { ProbeHttpServer(u"127.0.0.1", closedPort, false); });
  EXPECT_EQ(error, "No response or error when probing HTTP server: 127.0.0.1:" + std::to_string(closedPort) +
                       "  (HttpSendRequest)");
  // 0x2EFD is 12029, the WinINet code for a connection that could not be made.
  EXPECT_EQ(code, 0x80072EFDu);

  LoopbackHttpServer plain;
  // Here the connection succeeds but the TLS handshake can't, and the failure is still reported
  // for the send step.
  EXPECT_NE(ErrorOf([&] { ProbeHttpServer(u"127.0.0.1", static_cast<std::uint16_t>(plain.port()), true); })
                .first.find("(HttpSendRequest)"),
            std::string::npos);
}

}  // namespace
}  // namespace msiu::test
