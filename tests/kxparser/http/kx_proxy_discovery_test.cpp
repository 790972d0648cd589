#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxparser/http/kx_http_helper.h"
#include "kxparser/http/kx_http_proxy_list.h"
#include "kxparser/http/kx_proxy_provider.h"
#include "scoped_variable.h"

namespace tessolin {
namespace {

constexpr int kGetProxyFailed = 6677;

// A machine whose environment, user settings and automatic lookup the test
// decides; it counts the lookups it is asked for.
class FakeProvider : public kx_proxy_provider {
 public:
  std::map<std::string, std::string> variables;
  bool userSettingsReadable = true;
  kx_user_proxy_settings user;
  bool lookupSucceeds = false;
  std::string lookupProxies;
  mutable std::vector<std::string> lookupScripts;

  std::optional<std::string> variable(const char* name) const override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  bool userSettings(kx_user_proxy_settings& settings) const override {
    if (userSettingsReadable) settings = user;
    return userSettingsReadable;
  }
  bool autoProxy(const std::string&, const std::string& scriptUrl, bool& namedProxy,
                 std::string& proxies, std::string& reason) const override {
    lookupScripts.push_back(scriptUrl);
    namedProxy = lookupSucceeds;
    proxies = lookupProxies;
    reason = "no lookup here";
    return lookupSucceeds;
  }
};

kx_connection_settings settingsOf(const char* type, const char* server = "", bool ftp = false,
                                  bool https = false) {
  kx_connection_settings settings;
  settings.setFromOptionValues(type, server, "user", "pw", ftp, https);
  return settings;
}

struct Entry {
  std::string proxy;
  std::string bypass;
  std::string userName;
  std::string password;
  bool operator==(const Entry&) const = default;
};

class ProxyDiscoveryTest : public testing::Test {
 protected:
  std::vector<Entry> discover(const std::string& url, const kx_connection_settings& settings) {
    m_helper = std::make_unique<kx_http_helper>(url, settings);
    m_helper->setProxyProvider(&m_provider);
    m_helper->findProxies();
    std::vector<Entry> entries;
    const kx_http_proxy_list& list = m_helper->getProxyList();
    for (std::size_t i = 0; i < list.size(); ++i) {
      entries.push_back({list.proxy(i), list.bypass(i), list.userName(i), list.password(i)});
    }
    return entries;
  }

  FakeProvider m_provider;
  std::unique_ptr<kx_http_helper> m_helper;
};

TEST_F(ProxyDiscoveryTest, NoneFindsNothingAndLooksNothingUp) {
  m_provider.variables["http_proxy"] = "env:1";
  m_provider.user.proxy = "user:1";
  EXPECT_TRUE(discover("http://host/x", settingsOf("none")).empty());
  EXPECT_TRUE(m_provider.lookupScripts.empty());
}

TEST_F(ProxyDiscoveryTest, SpecifyTakesTheSettingsProxyAndCredentials) {
  EXPECT_EQ(discover("http://host/x", settingsOf("specify", "proxy:8080")),
            (std::vector<Entry>{{"proxy:8080", "", "user", "pw"}}));
  EXPECT_TRUE(discover("http://host/x", settingsOf("specify", "")).empty());
}

TEST_F(ProxyDiscoveryTest, SpecifyForHttpsFollowsItsSwitch) {
  EXPECT_TRUE(discover("https://host/x", settingsOf("specify", "proxy:8080")).empty());
  EXPECT_EQ(discover("https://host/x", settingsOf("specify", "proxy:8080", false, true)).size(),
            1u);
  EXPECT_TRUE(discover("ftp://host/x", settingsOf("specify", "proxy:8080")).empty());
  EXPECT_EQ(discover("ftp://host/x", settingsOf("specify", "proxy:8080", true)).size(), 1u);
}

TEST_F(ProxyDiscoveryTest, EnvironmentTakesTheVariableWithNoProxyAsBypass) {
  m_provider.variables = {{"http_proxy", "env:3128"}, {"no_proxy", "local.test"}};
  EXPECT_EQ(discover("http://host/x", settingsOf("environment")),
            (std::vector<Entry>{{"env:3128", "local.test", "", ""}}));
}

TEST_F(ProxyDiscoveryTest, EnvironmentForHttpsNeedsTheSwitch) {
  m_provider.variables = {{"http_proxy", "plain:1"}, {"https_proxy", "secure:2"}};
  EXPECT_TRUE(discover("https://host/x", settingsOf("environment")).empty());
  EXPECT_EQ(discover("https://host/x", settingsOf("environment", "", false, true)),
            (std::vector<Entry>{{"plain:1", "", "", ""}}));
}

struct EnvironmentCase {
  const char* url;
  bool ftpSwitch;
  bool httpsSwitch;
  std::optional<std::string> expected;
};

TEST_F(ProxyDiscoveryTest, EnvironmentProxyChoosesTheVariableByScheme) {
  m_provider.variables = {{"http_proxy", "plain:1"}, {"https_proxy", "secure:2"}};
  const std::vector<EnvironmentCase> cases = {
      {"http://h/", false, false, "plain:1"},    {"https://h/", false, false, "secure:2"},
      {"https://h/", false, true, "plain:1"},    {"ftp://h/", false, false, std::nullopt},
      {"ftp://h/", true, false, "plain:1"},      {"HTTP://h/", false, false, std::nullopt},
      {"gopher://h/", true, true, std::nullopt},
  };
  for (const EnvironmentCase& c : cases) {
    kx_http_helper helper(c.url, settingsOf("environment", "", c.ftpSwitch, c.httpsSwitch));
    helper.setProxyProvider(&m_provider);
    EXPECT_EQ(helper.environmentProxy(), c.expected) << c.url;
  }
  m_provider.variables["http_proxy"] = "";
  kx_http_helper helper("http://h/", settingsOf("environment"));
  helper.setProxyProvider(&m_provider);
  EXPECT_EQ(helper.environmentProxy(), std::nullopt);
}

TEST_F(ProxyDiscoveryTest, AutoWithoutAnythingTriesAutoDetectionOnceAtTheEnd) {
  EXPECT_TRUE(discover("http://host/x", settingsOf("auto")).empty());
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{""});
  EXPECT_EQ(m_helper->lastNumber(), kGetProxyFailed);
  EXPECT_NE(m_helper->lastText().find("Failed to get HTTP proxy. no lookup here"),
            std::string::npos);
}

TEST_F(ProxyDiscoveryTest, AutoUsesTheUsersStaticProxy) {
  m_provider.user.proxy = "user-proxy:80";
  m_provider.user.bypass = "intranet";
  EXPECT_EQ(discover("http://host/x", settingsOf("auto")),
            (std::vector<Entry>{{"user-proxy:80", "intranet", "", ""}}));
  EXPECT_TRUE(m_provider.lookupScripts.empty());
}

TEST_F(ProxyDiscoveryTest, RegistryFallsBackToStaticProxyWhenDetectionFails) {
  m_provider.user.autoDetect = true;
  m_provider.user.proxy = "static:1";
  EXPECT_EQ(discover("http://host/x", settingsOf("registry")),
            (std::vector<Entry>{{"static:1", "", "", ""}}));
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{""});
}

TEST_F(ProxyDiscoveryTest, ScriptLookupSplitsEveryProxy) {
  m_provider.user.autoConfigUrl = "http://wpad/proxy.pac";
  m_provider.lookupSucceeds = true;
  m_provider.lookupProxies = "a:1;b:2";
  EXPECT_EQ(discover("http://host/x", settingsOf("auto")),
            (std::vector<Entry>{{"a:1", "", "", ""}, {"b:2", "", "", ""}}));
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{"http://wpad/proxy.pac"});

  m_provider.lookupProxies = "a:1;";
  EXPECT_EQ(discover("http://host/x", settingsOf("auto")),
            (std::vector<Entry>{{"a:1", "", "", ""}, {"", "", "", ""}}));
}

TEST_F(ProxyDiscoveryTest, WpadAsksAutoDetectionOnly) {
  m_provider.user.proxy = "ignored:1";
  m_provider.lookupSucceeds = true;
  m_provider.lookupProxies = "wpad:8080";
  EXPECT_EQ(discover("http://host/x", settingsOf("wpad")),
            (std::vector<Entry>{{"wpad:8080", "", "", ""}}));
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{""});
}

TEST_F(ProxyDiscoveryTest, UnreadableUserSettingsGoDirect) {
  m_provider.userSettingsReadable = false;
  m_provider.user.proxy = "never:1";
  EXPECT_TRUE(discover("http://host/x", settingsOf("registry")).empty());
}

TEST(ProxyListTest, AddIgnoresEmptyProxies) {
  kx_http_proxy_list list;
  EXPECT_TRUE(list.add("", "b", "u", "p"));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.add("p:1", "b", "u", "w"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.userName(0), "u");
}

using test::ScopedVariable;

TEST(EnvironmentProviderTest, ReadsOnlyTheLowerCaseVariables) {
  const ScopedVariable upper("HTTP_PROXY", "client-chosen:1");
  const ScopedVariable lower("http_proxy", nullptr);
  const ScopedVariable bypass("no_proxy", "here");
  const kx_environment_proxy_provider provider;
  kx_user_proxy_settings user;
  ASSERT_TRUE(provider.userSettings(user));
  EXPECT_EQ(user.proxy, "");
  EXPECT_EQ(user.bypass, "here");
  EXPECT_FALSE(user.autoDetect);

  const ScopedVariable set("http_proxy", "machine:3128");
  ASSERT_TRUE(provider.userSettings(user));
  EXPECT_EQ(user.proxy, "machine:3128");
}

TEST(EnvironmentProviderTest, AutomaticLookupIsUnavailable) {
  const kx_environment_proxy_provider provider;
  bool named = true;
  std::string proxies = "x";
  std::string reason;
  EXPECT_FALSE(provider.autoProxy("http://h/", "", named, proxies, reason));
  EXPECT_FALSE(named);
  EXPECT_TRUE(proxies.empty());
  EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace tessolin
