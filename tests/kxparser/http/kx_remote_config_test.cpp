/*
 * Fetches configuration files from a loopback server and checks the URL asked for, the text
 * returned and the messages left on failure. Most tests route one exact target, so a fetch
 * succeeds only if base URL, path and query are joined as expected. A kx_remote_config takes an
 * error list and connection settings, which may be null; a fetch returns whether it worked and
 * leaves its result in text(). The error list belongs to the fixture, and a message already in it
 * stops a later fetch.
 */
#include "kxparser/http/kx_remote_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_compressedbuffer.h"
#include "kxparser/common/kx_errs.h"
#include "support/loopback_http_server.h"

namespace tessolin {
namespace {

using korvex::test::LoopbackHttpServer;
using korvex::test::LoopbackResponse;

constexpr int kInvalidUrl = 2306;
constexpr int kRemoteReadResponseFailed = 6673;

class RemoteConfigTest : public testing::Test {
 protected:
  LoopbackHttpServer m_server;
  // Shared by the fetchers of one test, so a failed fetch in a loop would also block those after
  // it.
  kx_errs m_errors;
};

// Bases with and without a slash at the end must give the same target, with exactly two slashes
// before the script name.
TEST_F(RemoteConfigTest, KorvexDatIsAskedForWithTheDoubleSlash) {
  m_server.route("/cgi//get_params.pl?Show=KX_KORVEX_DAT", LoopbackResponse::ok("Options\nend\n"));
  for (const char* base : {"/cgi", "/cgi/"}) {
    kx_remote_config remote(&m_errors, nullptr);
    ASSERT_TRUE(remote.getKorvexDat(m_server.url(base).c_str())) << base;
    EXPECT_EQ(remote.text(), "Options\nend\n");
  }
  EXPECT_TRUE(m_errors.isOk());
  // Index 1 is the request made for "/cgi/", the base that already ends in a slash.
  EXPECT_EQ(m_server.requests().at(1).target, "/cgi//get_params.pl?Show=KX_KORVEX_DAT");
}

TEST_F(RemoteConfigTest, EveryNamedFileHasItsShowName) {
  // Lambdas without captures convert to plain function pointers, which gives getModFile, with its
  // extra flag, the same signature as the others.
  struct Case {
    bool (*fetch)(kx_remote_config&, const char*);
    const char* show;
  };
  const Case cases[] = {
      {[](kx_remote_config& r, const char* u) { return r.getEnzymes(u); }, "KX_ENZYMES"},
      {[](kx_remote_config& r, const char* u) { return r.getFragmentationRules(u); },
       "KX_FRAGMENTATION_RULES"},
      {[](kx_remote_config& r, const char* u) { return r.getMasses(u); }, "KX_MASSES"},
      {[](kx_remote_config& r, const char* u) { return r.getTaxonomy(u); }, "KX_TAXONOMY"},
      {[](kx_remote_config& r, const char* u) { return r.getQuantitationXml(u); },
       "KX_QUANTITATIONXML"},
      {[](kx_remote_config& r, const char* u) { return r.getCrosslinkingXml(u); },
       "KX_CROSSLINKINGXML"},
      {[](kx_remote_config& r, const char* u) { return r.getModFile(u, false); }, "KX_MOD_FILE"},
      {[](kx_remote_config& r, const char* u) { return r.getModFile(u, true); },
       "KX_SUBSTITUTIONS"},
  };
  for (const Case& c : cases) {
    // The body repeats the show name, so comparing the text proves which route answered.
    m_server.route(std::string("//get_params.pl?Show=") + c.show, LoopbackResponse::ok(c.show));
    kx_remote_config remote(&m_errors, nullptr);
    ASSERT_TRUE(c.fetch(remote, m_server.url().c_str())) << c.show;
    EXPECT_EQ(remote.text(), c.show);
  }
}

TEST_F(RemoteConfigTest, SessionIdIsAppendedEncoded) {
  m_server.route("/x//get_params.pl?Show=KX_MASSES&sessionID=abc123", LoopbackResponse::ok("m"));
  m_server.route("/x//get_params.pl?Show=KX_MASSES&sessionID=a%20b%26Show%3DKX_KORVEX_DAT",
                 LoopbackResponse::ok("n"));
  const kx_connection_settings plain("abc123", "", "", "");
  kx_remote_config remote(&m_errors, &plain);
  ASSERT_TRUE(remote.getMasses(m_server.url("/x").c_str()));
  EXPECT_EQ(remote.text(), "m");

  // Encoding turns "&" into %26 and "=" into %3D, so the session ID stays one value and cannot add
  // a second Show parameter. The space becomes %20, not a plus sign.
  const kx_connection_settings hostile("a b&Show=KX_KORVEX_DAT", "", "", "");
  kx_remote_config encoded(&m_errors, &hostile);
  ASSERT_TRUE(encoded.getMasses(m_server.url("/x").c_str()));
  EXPECT_EQ(encoded.text(), "n");
}

TEST(RemoteConfigQueryTest, NamedQueryTable) {
  // An empty session ID leaves the parameter out altogether.
  EXPECT_EQ(kx_remote_config::namedQuery("KX_ENZYMES", ""), "get_params.pl?Show=KX_ENZYMES");
  EXPECT_EQ(kx_remote_config::namedQuery("KX_ENZYMES", "s-1_2.3~"),
            "get_params.pl?Show=KX_ENZYMES&sessionID=s-1_2.3~");
  // Encoding works byte by byte: the two UTF-8 bytes C3 A9 of one letter become %C3%A9.
  EXPECT_EQ(kx_remote_config::percentEncode("a/b?c=d#e\xC3\xA9"), "a%2Fb%3Fc%3Dd%23e%C3%A9");
}

// The address is refused before any connection is made, and the message quotes it as given.
TEST_F(RemoteConfigTest, ShortBaseUrlIsRefused) {
  kx_remote_config remote(&m_errors, nullptr);
  EXPECT_FALSE(remote.getKorvexDat("http:/x"));
  EXPECT_EQ(m_errors.lastNumber(), kInvalidUrl);
  EXPECT_EQ(m_errors.lastText(), "Invalid URL: http:/x");
  EXPECT_EQ(m_server.requestCount(), 0u);
}

TEST_F(RemoteConfigTest, NothingIsFetchedOverAnEarlierError) {
  m_server.route("/get_params.pl?Show=KX_ENZYMES", LoopbackResponse::ok("e"));
  // The earlier message must stay the only one: the refused fetch adds none of its own and sends
  // no request.
  m_errors.addMessage(kInvalidUrl, "earlier");
  kx_remote_config remote(&m_errors, nullptr);
  EXPECT_FALSE(remote.fetchUrl(m_server.url().c_str(), "get_params.pl?Show=KX_ENZYMES"));
  EXPECT_EQ(m_errors.count(), 1);
  EXPECT_EQ(m_server.requestCount(), 0u);
}

// The joining slash is added even though the query brings its own, hence "/app//check", and the
// query is not encoded.
TEST_F(RemoteConfigTest, FetchUrlJoinsQueryAsGiven) {
  m_server.route("/app//check?user=1", LoopbackResponse::ok("yes"));
  kx_remote_config remote(&m_errors, nullptr);
  ASSERT_TRUE(remote.fetchUrl(m_server.url("/app").c_str(), "/check?user=1"));
  EXPECT_EQ(remote.text(), "yes");
}

TEST_F(RemoteConfigTest, NotFoundFailsWithAnEmptyText) {
  kx_remote_config remote(&m_errors, nullptr);
  EXPECT_FALSE(remote.getTaxonomy(m_server.url().c_str()));
  EXPECT_TRUE(remote.text().empty());
}

TEST_F(RemoteConfigTest, TruncatedAnswerFailsAndPassesTheMessagesOn) {
  LoopbackResponse response = LoopbackResponse::ok(std::string(500, 'k'));
  // The 100 characters that arrive out of 500 must not show up in text(), and the transfer's
  // message must reach the caller's list.
  response.cutAfter = 100;
  m_server.route("//get_params.pl?Show=KX_ENZYMES", response);
  kx_remote_config remote(&m_errors, nullptr);
  EXPECT_FALSE(remote.getEnzymes(m_server.url().c_str()));
  EXPECT_TRUE(remote.text().empty());
  EXPECT_EQ(m_errors.lastNumber(), kRemoteReadResponseFailed);
}

TEST_F(RemoteConfigTest, UnimodAnswerIsUnpacked) {
  // The long run of spaces has to come back exactly, so the comparison covers the whole round trip
  // from kx_compressedbuffer through the server to getUnimodXml.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<umod:unimod>" + std::string(3000, ' ') + "</umod:unimod>\n";
  const kx_compressedbuffer packed(false, xml);
  ASSERT_TRUE(packed.isOk());
  m_server.route("//get_params.pl?Show=KX_UNIMODXML_COMPRESSED",
                 LoopbackResponse::ok(packed.getCompressed()));
  kx_remote_config remote(&m_errors, nullptr);
  ASSERT_TRUE(remote.getUnimodXml(m_server.url().c_str()));
  EXPECT_EQ(remote.text(), xml);
}

TEST_F(RemoteConfigTest, BadCompressedAnswerFails) {
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end: 4 leading bytes and 15 of text make 19.
  m_server.route("//get_params.pl?Show=KX_UNIMODXML_COMPRESSED",
                 LoopbackResponse::ok(std::string("\x10\x00\x00\x00not zlib at all", 19)));
  kx_remote_config remote(&m_errors, nullptr);
  EXPECT_FALSE(remote.getUnimodXml(m_server.url().c_str()));
  EXPECT_TRUE(remote.text().empty());
  EXPECT_FALSE(m_errors.isOk());
}

}  // namespace
}  // namespace tessolin
