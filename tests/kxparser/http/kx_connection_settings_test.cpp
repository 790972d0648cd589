#include "kxparser/http/kx_connection_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolin {
namespace {

// Stands in for the Options section of korvex.dat.
struct FakeOptions {
  std::string proxyType = "Auto";
  std::string proxyServer;
  std::string proxyUsername;
  std::string proxyPassword;
  bool useForFtp = false;
  bool useForHttps = false;

  std::string getProxyType() const { return proxyType; }
  std::string getProxyServer() const { return proxyServer; }
  std::string getProxyUsername() const { return proxyUsername; }
  std::string getProxyPassword() const { return proxyPassword; }
  bool isUseHTTPProxyForFTP() const { return useForFtp; }
  bool isUseHTTPProxyForHTTPS() const { return useForHttps; }
};

TEST(ConnectionSettingsTest, DefaultsAreTheDocumentedOnes) {
  const kx_connection_settings settings;
  EXPECT_EQ(settings.getUserAgent(), "KorvexParser/2.8.1.1 winhttp/5.1");
  EXPECT_EQ(settings.getProxyAccessType(), 5);
  EXPECT_EQ(settings.getHttpProtocol(), 2);
  EXPECT_EQ(settings.getTimeout(), 60);
  EXPECT_EQ(settings.getRedirectPolicy(), 1);
  EXPECT_EQ(settings.getSessionID(), "");
  EXPECT_EQ(settings.getProxyServer(), "");
  EXPECT_FALSE(settings.isUseHTTPProxyForFTP());
  EXPECT_FALSE(settings.isUseHTTPProxyForHTTPS());
}

TEST(ConnectionSettingsTest, ConstructorWithTextsKeepsOtherDefaults) {
  const kx_connection_settings settings("sid", "proxy:3128", "user", "pw");
  EXPECT_EQ(settings.getSessionID(), "sid");
  EXPECT_EQ(settings.getProxyServer(), "proxy:3128");
  EXPECT_EQ(settings.getProxyUsername(), "user");
  EXPECT_EQ(settings.getProxyPassword(), "pw");
  EXPECT_EQ(settings.getProxyAccessType(), 5);
}

TEST(ConnectionSettingsTest, SetDefaultsKeepsServerCredentials) {
  kx_connection_settings settings("sid", "proxy:3128", "user", "pw");
  settings.setHttpCredentials("web", "secret");
  settings.setRedirectPolicy(0);
  settings.setDefaults();
  EXPECT_EQ(settings.getSessionID(), "");
  EXPECT_EQ(settings.getProxyPassword(), "");
  EXPECT_EQ(settings.getRedirectPolicy(), 1);
  EXPECT_EQ(settings.getHttpUsername(), "web");
  EXPECT_EQ(settings.getHttpPassword(), "secret");
}

TEST(ConnectionSettingsTest, CopiesAreIndependent) {
  kx_connection_settings original("sid", "p", "u", "w");
  const kx_connection_settings copy = original;
  original.setDefaults();
  EXPECT_EQ(copy.getSessionID(), "sid");
  EXPECT_EQ(copy.getProxyPassword(), "w");
}

struct ProxyTypeCase {
  const char* word;
  int expected;
};

class ProxyTypeWordTest : public testing::TestWithParam<ProxyTypeCase> {};

TEST_P(ProxyTypeWordTest, SelectsAccessType) {
  FakeOptions options;
  options.proxyType = GetParam().word;
  kx_connection_settings settings;
  settings.setFromOptions(options);
  EXPECT_EQ(settings.getProxyAccessType(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Words, ProxyTypeWordTest,
                         testing::Values(ProxyTypeCase{"SPECIFY", 2}, ProxyTypeCase{"Specify", 2},
                                         ProxyTypeCase{"specify", 2}, ProxyTypeCase{"none", 0},
                                         ProxyTypeCase{"Registry", 1}, ProxyTypeCase{"WPAD", 3},
                                         ProxyTypeCase{"Environment", 4}, ProxyTypeCase{"Auto", 5},
                                         ProxyTypeCase{"Manual", 5}, ProxyTypeCase{"", 5},
                                         ProxyTypeCase{"specify ", 5}));

TEST(ConnectionSettingsTest, SpecifyAndAutoTakeServerAndCredentials) {
  for (const char* type : {"specify", "auto"}) {
    FakeOptions options;
    options.proxyType = type;
    options.proxyServer = "proxy:8080";
    options.proxyUsername = "user";
    options.proxyPassword = "pw";
    kx_connection_settings settings;
    settings.setFromOptions(options);
    EXPECT_EQ(settings.getProxyServer(), "proxy:8080") << type;
    EXPECT_EQ(settings.getProxyUsername(), "user") << type;
    EXPECT_EQ(settings.getProxyPassword(), "pw") << type;
  }
}

TEST(ConnectionSettingsTest, PasswordWithoutUserNameIsIgnored) {
  FakeOptions options;
  options.proxyType = "specify";
  options.proxyServer = "proxy:8080";
  options.proxyPassword = "pw";
  kx_connection_settings settings;
  settings.setFromOptions(options);
  EXPECT_EQ(settings.getProxyUsername(), "");
  EXPECT_EQ(settings.getProxyPassword(), "");
}

TEST(ConnectionSettingsTest, OtherTypesLeaveProxyFieldsButTakeSwitches) {
  for (const char* type : {"none", "registry", "wpad", "environment"}) {
    FakeOptions options;
    options.proxyType = type;
    options.proxyServer = "proxy:8080";
    options.proxyUsername = "user";
    options.proxyPassword = "pw";
    options.useForFtp = true;
    options.useForHttps = true;
    kx_connection_settings settings;
    settings.setFromOptions(options);
    EXPECT_EQ(settings.getProxyServer(), "") << type;
    EXPECT_EQ(settings.getProxyUsername(), "") << type;
    EXPECT_EQ(settings.getProxyPassword(), "") << type;
    EXPECT_TRUE(settings.isUseHTTPProxyForFTP()) << type;
    EXPECT_TRUE(settings.isUseHTTPProxyForHTTPS()) << type;
  }
}

TEST(ConnectionSettingsTest, DisplayNamesWriteTheOptionBack) {
  EXPECT_STREQ(kx_connection_settings::proxyAccessTypeDisplayName(3), "WPAD");
  EXPECT_STREQ(kx_connection_settings::proxyAccessTypeDisplayName(5), "Auto");
  EXPECT_EQ(kx_connection_settings::proxyAccessTypeDisplayName(-1), nullptr);
  EXPECT_EQ(kx_connection_settings::proxyAccessTypeDisplayName(9), nullptr);
}

}  // namespace
}  // namespace tessolin
