// korvex.dat read from a configuration server through the korvex.dat reader
// and the remote-configuration fetcher.
#include <gtest/gtest.h>

#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/http/kx_remote_config_fetcher.h"
#include "support/loopback_http_server.h"

namespace tessolin {
namespace {

using korvex::test::LoopbackHttpServer;
using korvex::test::LoopbackResponse;

// Each test gets its own server, so routes do not carry over from one to the next.
class RemoteDatFileTest : public testing::Test {
 protected:
  LoopbackHttpServer m_server;
};

// Every section whose absence draws a message, with one database.
constexpr const char* kKorvexDat =
    "Databases\nA ../a AA 1234 1 1 1 0 0 0 1 1 0 0\nend\nWWW\nend\nPARSE\nend\nCluster\nend\n"
    "UniGene\nend\nOptions\nend\nCron\nend\n";

TEST_F(RemoteDatFileTest, KorvexDatIsReadFromTheServer) {
  // The session ID given to the fetcher below must appear in the target, or no route matches.
  m_server.route("/cgi//get_params.pl?Show=KX_KORVEX_DAT&sessionID=s1",
                 LoopbackResponse::ok(kKorvexDat));
  kx_remote_config_fetcher fetcher(kx_connection_settings("s1", "", "", ""));
  // The reader gets a base URL where a file path could stand, and the fetcher is declared first so
  // that it outlives the reader.
  kx_datfile datFile(m_server.url("/cgi").c_str(), 0, &fetcher);
  EXPECT_TRUE(datFile.isOk()) << datFile.lastText();
  EXPECT_EQ(datFile.getDatabases()->getNumberOfDatabases(), 1);
}

TEST_F(RemoteDatFileTest, TruncatedKorvexDatIsNotAccepted) {
  LoopbackResponse response = LoopbackResponse::ok(kKorvexDat);
  // The first 60 characters reach beyond the Databases section, which ends after 49, and stop
  // inside the word PARSE. A count of zero databases therefore shows that even a complete section
  // is not taken from a partial answer.
  response.cutAfter = 60;
  m_server.route("/cgi//get_params.pl?Show=KX_KORVEX_DAT", response);
  kx_remote_config_fetcher fetcher;
  kx_datfile datFile(m_server.url("/cgi").c_str(), 0, &fetcher);
  EXPECT_FALSE(datFile.isOk());
  EXPECT_EQ(datFile.getDatabases()->getNumberOfDatabases(), 0);
}

TEST_F(RemoteDatFileTest, ProcessFetcherServesReadersWithoutOne) {
  m_server.route("/cgi//get_params.pl?Show=KX_KORVEX_DAT", LoopbackResponse::ok(kKorvexDat));
  // Sets a fetcher for the whole process, which a reader built without one falls back on.
  kx_remote_config_fetcher::installForProcess(kx_connection_settings());
  kx_datfile datFile(m_server.url("/cgi").c_str(), 0);
  // Taken out again before the check, so that later tests in the same process do not inherit it.
  kx_remotefetcher::setProcessFetcher(nullptr);
  EXPECT_TRUE(datFile.isOk()) << datFile.lastText();
}

TEST_F(RemoteDatFileTest, SettingsComeFromTheOptionsOfARemoteKorvexDat) {
  const std::string text =
      "Databases\nend\nWWW\nend\nPARSE\nend\nCluster\nend\nUniGene\nend\nOptions\n"
      "ProxyType specify\nproxy_server 127.0.0.1:3128\nproxy_username u\nproxy_password p\n"
      "UseHTTPProxyForHTTPS 1\nend\nCron\nend\n";
  m_server.route("/cgi//get_params.pl?Show=KX_KORVEX_DAT", LoopbackResponse::ok(text));
  kx_remote_config_fetcher fetcher;
  kx_datfile datFile(m_server.url("/cgi").c_str(), 0, &fetcher);
  ASSERT_TRUE(datFile.isOk()) << datFile.lastText();
  kx_connection_settings settings;
  // The settings are filled from what the reader parsed, so this covers the way from the server's
  // text to the proxy settings. The text has no FTP switch, which must then read as off.
  settings.setFromOptions(*datFile.getKorvexOptions());
  EXPECT_EQ(settings.getProxyAccessType(), kx_connection_settings::kProxySpecify);
  EXPECT_EQ(settings.getProxyServer(), "127.0.0.1:3128");
  EXPECT_EQ(settings.getProxyUsername(), "u");
  EXPECT_EQ(settings.getProxyPassword(), "p");
  EXPECT_TRUE(settings.isUseHTTPProxyForHTTPS());
  EXPECT_FALSE(settings.isUseHTTPProxyForFTP());
}

TEST(OptionsSettingsTest, DefaultOptionsSectionMeansAutoWithoutProxy) {
  // The old proxy must be cleared by the default options, while the session ID, which they do not
  // supply, survives.
  kx_connection_settings settings("sid", "old:1", "", "");
  const kx_korvexoptions options;
  settings.setFromOptions(options);
  EXPECT_EQ(settings.getProxyAccessType(), kx_connection_settings::kProxyAuto);
  EXPECT_EQ(settings.getProxyServer(), "");
  EXPECT_EQ(settings.getSessionID(), "sid");
}

}  // namespace
}  // namespace tessolin
