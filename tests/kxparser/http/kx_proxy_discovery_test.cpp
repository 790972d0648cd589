/*
 * Checks which proxies a kx_http_helper ends up with for a URL, under the different proxy access
 * types and sources of proxies. The first fixture feeds the helper from a fake provider held in
 * memory, so a test fills in variables, user settings and a lookup result before it calls
 * discover. The later tests use kx_environment_proxy_provider itself, with process variables set
 * for a scope and a loopback server publishing the auto-configuration script. Both discover
 * functions build a new helper, hand it a provider, run findProxies and copy the list out; the
 * helper stays in m_helper so that its messages can be read afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxparser/http/kx_http_helper.h"
#include "kxparser/http/kx_http_proxy_list.h"
#include "kxparser/http/kx_proxy_provider.h"
#include "scoped_variable.h"
#include "support/loopback_http_server.h"

namespace tessolin {
namespace {

// Number that lastNumber() gives after a failed proxy lookup; the message text carries the
// provider's reason.
constexpr int kGetProxyFailed = 6677;

// A machine whose environment, user settings and automatic lookup the test
// decides; it counts the lookups it is asked for.
class FakeProvider : public kx_proxy_provider {
 public:
  std::map<std::string, std::string> variables;
  bool userSettingsReadable = true;
  kx_user_proxy_settings user;
  // Serves as both the return value and namedProxy of autoProxy, so the fake cannot report a
  // success that names no proxy.
  bool lookupSucceeds = false;
  std::string lookupProxies;
  // Mutable because autoProxy is const in the interface. It gains one entry per lookup, and an
  // empty entry means detection was asked for without a script URL.
  mutable std::vector<std::string> lookupScripts;

  // Keeps an absent variable (nullopt) apart from one that is set but empty, a difference that
  // environmentProxy has to deal with.
  std::optional<std::string> variable(const char* name) const override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  // When unreadable, the caller's settings stay untouched, so values a test has put in user cannot
  // reach the helper.
  bool userSettings(kx_user_proxy_settings& settings) const override {
    if (userSettingsReadable) settings = user;
    return userSettingsReadable;
  }
  // The URL is ignored, so the answer is the same for every target. The proxies and the reason are
  // filled in whether or not the lookup succeeds; the caller has to go by the result.
  bool autoProxy(const std::string&, const std::string& scriptUrl, bool& namedProxy,
                 std::string& proxies, std::string& reason) const override {
    lookupScripts.push_back(scriptUrl);
    namedProxy = lookupSucceeds;
    proxies = lookupProxies;
    reason = "no lookup here";
    return lookupSucceeds;
  }
};

// The credentials are fixed at "user" and "pw", so an entry with empty ones shows that its proxy
// did not take them from the settings. Mind the order of the switches, ftp before https:
// ("environment", "", false, true) turns on https only.
kx_connection_settings settingsOf(const char* type, const char* server = "", bool ftp = false,
                                  bool https = false) {
  kx_connection_settings settings;
  settings.setFromOptionValues(type, server, "user", "pw", ftp, https);
  return settings;
}

// One row of the proxy list. The defaulted comparison lets a test compare whole vectors, so order
// and number of entries count too.
struct Entry {
  std::string proxy;
  std::string bypass;
  std::string userName;
  std::string password;
  bool operator==(const Entry&) const = default;
};

class ProxyDiscoveryTest : public testing::Test {
 protected:
  // The provider has to be set before findProxies, or the search would not see the fake. Each call
  // replaces m_helper, and with it the earlier messages, but lookupScripts keeps growing through a
  // test.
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

  // Declared before m_helper so that it is destroyed after the helper, which was given its
  // address.
  FakeProvider m_provider;
  std::unique_ptr<kx_http_helper> m_helper;
};

// Both a variable and a user proxy are present, so the empty result shows that "none" passes them
// over.
TEST_F(ProxyDiscoveryTest, NoneFindsNothingAndLooksNothingUp) {
  m_provider.variables["http_proxy"] = "env:1";
  m_provider.user.proxy = "user:1";
  EXPECT_TRUE(discover("http://host/x", settingsOf("none")).empty());
  EXPECT_TRUE(m_provider.lookupScripts.empty());
}

TEST_F(ProxyDiscoveryTest, SpecifyTakesTheSettingsProxyAndCredentials) {
  EXPECT_EQ(discover("http://host/x", settingsOf("specify", "proxy:8080")),
            (std::vector<Entry>{{"proxy:8080", "", "user", "pw"}}));
  // An empty server gives an empty list, not an entry with an empty name.
  EXPECT_TRUE(discover("http://host/x", settingsOf("specify", "")).empty());
}

// A specified proxy serves http URLs as it is, but https and ftp URLs each need their own switch;
// without it the list is empty and the connection goes direct.
TEST_F(ProxyDiscoveryTest, SpecifyForHttpsFollowsItsSwitch) {
  EXPECT_TRUE(discover("https://host/x", settingsOf("specify", "proxy:8080")).empty());
  EXPECT_EQ(discover("https://host/x", settingsOf("specify", "proxy:8080", false, true)).size(),
            1u);
  EXPECT_TRUE(discover("ftp://host/x", settingsOf("specify", "proxy:8080")).empty());
  EXPECT_EQ(discover("ftp://host/x", settingsOf("specify", "proxy:8080", true)).size(), 1u);
}

// The value of no_proxy becomes the bypass of the entry. The credentials stay empty although the
// settings hold some, because those belong to the specified proxy.
TEST_F(ProxyDiscoveryTest, EnvironmentTakesTheVariableWithNoProxyAsBypass) {
  m_provider.variables = {{"http_proxy", "env:3128"}, {"no_proxy", "local.test"}};
  EXPECT_EQ(discover("http://host/x", settingsOf("environment")),
            (std::vector<Entry>{{"env:3128", "local.test", "", ""}}));
}

// Without the switch discovery yields nothing, even though https_proxy is set. With it the entry
// is plain:1, the value of http_proxy, and not secure:2.
TEST_F(ProxyDiscoveryTest, EnvironmentForHttpsNeedsTheSwitch) {
  m_provider.variables = {{"http_proxy", "plain:1"}, {"https_proxy", "secure:2"}};
  EXPECT_TRUE(discover("https://host/x", settingsOf("environment")).empty());
  EXPECT_EQ(discover("https://host/x", settingsOf("environment", "", false, true)),
            (std::vector<Entry>{{"plain:1", "", "", ""}}));
}

// An expected value of nullopt means that no proxy applies to the URL.
struct EnvironmentCase {
  const char* url;
  bool ftpSwitch;
  bool httpsSwitch;
  std::optional<std::string> expected;
};

// Asks environmentProxy directly, without findProxies. For https the switch selects http_proxy
// (plain:1) and its absence https_proxy (secure:2); ftp has only http_proxy, and only with its
// switch. Schemes are matched by exact case, so "HTTP" finds nothing, and an unknown scheme finds
// nothing even with both switches on.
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
  // A variable that is set but empty counts as no proxy, the same as an absent one.
  m_provider.variables["http_proxy"] = "";
  kx_http_helper helper("http://h/", settingsOf("environment"));
  helper.setProxyProvider(&m_provider);
  EXPECT_EQ(helper.environmentProxy(), std::nullopt);
}

// With no script URL and no static proxy, "auto" falls through to detection. The single empty
// entry proves one lookup without a script, and the fake's reason must follow the helper's own
// words in the message.
TEST_F(ProxyDiscoveryTest, AutoWithoutAnythingTriesAutoDetectionOnceAtTheEnd) {
  EXPECT_TRUE(discover("http://host/x", settingsOf("auto")).empty());
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{""});
  EXPECT_EQ(m_helper->lastNumber(), kGetProxyFailed);
  EXPECT_NE(m_helper->lastText().find("Failed to get HTTP proxy. no lookup here"),
            std::string::npos);
}

// A static proxy settles the matter for "auto", so no lookup is recorded.
TEST_F(ProxyDiscoveryTest, AutoUsesTheUsersStaticProxy) {
  m_provider.user.proxy = "user-proxy:80";
  m_provider.user.bypass = "intranet";
  EXPECT_EQ(discover("http://host/x", settingsOf("auto")),
            (std::vector<Entry>{{"user-proxy:80", "intranet", "", ""}}));
  EXPECT_TRUE(m_provider.lookupScripts.empty());
}

// With autoDetect on, detection comes first, as the recorded lookup shows; the static proxy is
// used only because the fake then fails.
TEST_F(ProxyDiscoveryTest, RegistryFallsBackToStaticProxyWhenDetectionFails) {
  m_provider.user.autoDetect = true;
  m_provider.user.proxy = "static:1";
  EXPECT_EQ(discover("http://host/x", settingsOf("registry")),
            (std::vector<Entry>{{"static:1", "", "", ""}}));
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{""});
}

// The script URL of the user settings is handed to the lookup as it stands, and "a:1;b:2" becomes
// two entries in the same order, without bypass or credentials.
TEST_F(ProxyDiscoveryTest, ScriptLookupSplitsEveryProxy) {
  m_provider.user.autoConfigUrl = "http://wpad/proxy.pac";
  m_provider.lookupSucceeds = true;
  m_provider.lookupProxies = "a:1;b:2";
  EXPECT_EQ(discover("http://host/x", settingsOf("auto")),
            (std::vector<Entry>{{"a:1", "", "", ""}, {"b:2", "", "", ""}}));
  EXPECT_EQ(m_provider.lookupScripts, std::vector<std::string>{"http://wpad/proxy.pac"});

  // A separator at the end leaves an empty last piece, which is kept as an entry: "a:1;" gives
  // "a:1" and "".
  m_provider.lookupProxies = "a:1;";
  EXPECT_EQ(discover("http://host/x", settingsOf("auto")),
            (std::vector<Entry>{{"a:1", "", "", ""}, {"", "", "", ""}}));
}

// The static proxy is there to be passed over: "wpad" takes the lookup's answer and asks without a
// script URL.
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

// A true result does not mean that the list grew: an empty proxy is accepted and dropped, so the
// later entry has index 0.
TEST(ProxyListTest, AddIgnoresEmptyProxies) {
  kx_http_proxy_list list;
  EXPECT_TRUE(list.add("", "b", "u", "p"));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.add("p:1", "b", "u", "w"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.userName(0), "u");
}

using test::ScopedVariable;

// Under CGI a request's Proxy header arrives as HTTP_PROXY, so the client decides its value. The
// provider must therefore not fall back to it when http_proxy is absent.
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

  // The provider was built while http_proxy was unset, so seeing the new value proves that
  // variables are read at each call and not kept from construction.
  const ScopedVariable set("http_proxy", "machine:3128");
  ASSERT_TRUE(provider.userSettings(user));
  EXPECT_EQ(user.proxy, "machine:3128");
}

TEST(EnvironmentProviderTest, AutoDetectionWithoutADomainFails) {
  const ScopedVariable host("KORVEX_WPAD_HOST", nullptr);
  const ScopedVariable domain("KORVEX_WPAD_DOMAIN", "");
  const kx_environment_proxy_provider provider;
  // Both outputs start with values a failure must not leave behind, so the checks prove that
  // autoProxy resets them.
  bool named = true;
  std::string proxies = "x";
  std::string reason;
  EXPECT_FALSE(provider.autoProxy("http://h/", "", named, proxies, reason));
  EXPECT_FALSE(named);
  EXPECT_TRUE(proxies.empty());
  EXPECT_NE(reason.find("no DNS domain"), std::string::npos) << reason;
}

// The machine's own provider against a proxy auto-configuration script that
// a loopback server publishes, as the WPAD host or at a script URL.
class ProxyScriptDiscoveryTest : public testing::Test {
 protected:
  // The order of the branches matters, as the first match returns. The DIRECT that ends a list of
  // proxies yields no entry, and a lone DIRECT yields an empty list.
  static constexpr const char* kScript = R"JS(
    function FindProxyForURL(url, host) {
      if (isPlainHostName(host) || dnsDomainIs(host, ".intranet.lab")) return "DIRECT";
      if (shExpMatch(url, "ftp:*")) return "PROXY ftpcache.lab:2121";
      if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "PROXY inner.lab:3128; DIRECT";
      return "PROXY cache1.lab:3128; PROXY cache2.lab:3128; DIRECT";
    })JS";

  ProxyScriptDiscoveryTest() : m_provider(shortLimits()) {}

  // Static because the constructor calls it before the members exist, to give the const provider
  // its limits.
  static kx_environment_proxy_provider::ScriptLimits shortLimits() {
    kx_environment_proxy_provider::ScriptLimits limits;
    limits.timeoutSeconds = 1;
    // Well past the second of low speed that a trickling script must meet
    // first: at 2 s a busy machine's late wake-up saw both bounds passed
    // and told the total instead.
    limits.transferSeconds = 5;
    // This bound and the run time below are quoted in reasons the failure test expects ("larger
    // than 4096 bytes", "ran longer than 300 ms"), so change them together.
    limits.maxBytes = 4096;
    limits.runTime = std::chrono::milliseconds(300);
    return limits;
  }

  // Discovery for url under the proxy type given; the entries' proxies.
  std::vector<std::string> discover(const std::string& url, const char* type) {
    m_helper = std::make_unique<kx_http_helper>(url, settingsOf(type));
    m_helper->setProxyProvider(&m_provider);
    m_helper->findProxies();
    std::vector<std::string> proxies;
    const kx_http_proxy_list& list = m_helper->getProxyList();
    for (std::size_t i = 0; i < list.size(); ++i) proxies.push_back(list.proxy(i));
    return proxies;
  }

  korvex::test::LoopbackHttpServer m_server;
  // Without this, an http_proxy set on the machine running the tests would count as the static
  // proxy, and "auto" would take it instead of asking the script.
  const ScopedVariable m_noStaticProxy{"http_proxy", nullptr};
  const kx_environment_proxy_provider m_provider;
  std::unique_ptr<kx_http_helper> m_helper;
};

TEST_F(ProxyScriptDiscoveryTest, WpadAndAutoTakeTheScriptsProxiesForEachUrl) {
  m_server.route("/wpad.dat", korvex::test::LoopbackResponse::ok(kScript));
  const ScopedVariable host("KORVEX_WPAD_HOST", m_server.hostPort().c_str());
  const struct {
    const char* url;
    std::vector<std::string> proxies;
  } cases[] = {
      {"http://www.uniprot.org/", {"cache1.lab:3128", "cache2.lab:3128"}},
      {"https://db.intranet.lab/fasta", {}},
      {"http://fileserver/", {}},
      {"ftp://ftp.example.org/pub/", {"ftpcache.lab:2121"}},
      {"http://10.2.3.4/", {"inner.lab:3128"}},
  };
  for (const char* type : {"wpad", "auto"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(discover(c.url, type), c.proxies) << type << " " << c.url;
      EXPECT_EQ(m_helper->count(), 0) << type << " " << c.url << ": " << m_helper->lastText();
    }
  }
  // The script is fetched anew for each discovery: two types times five URLs make ten requests.
  EXPECT_EQ(m_server.requestCount(), 2 * std::size(cases));
  EXPECT_EQ(m_server.requests().front().target, "/wpad.dat");
}

// The script is published and reachable, so the count of zero requests shows that it was not
// wanted.
TEST_F(ProxyScriptDiscoveryTest, AutoPrefersTheStaticProxyAndAsksNoScript) {
  m_server.route("/wpad.dat", korvex::test::LoopbackResponse::ok(kScript));
  const ScopedVariable host("KORVEX_WPAD_HOST", m_server.hostPort().c_str());
  const ScopedVariable proxy("http_proxy", "static.lab:8080");
  EXPECT_EQ(discover("http://www.uniprot.org/", "auto"),
            std::vector<std::string>{"static.lab:8080"});
  EXPECT_EQ(m_server.requestCount(), 0u);
}

TEST_F(ProxyScriptDiscoveryTest, DetectionTriesEachDomainsWpadHost) {
  // Names under .invalid never resolve: detection moves on to the next.
  const ScopedVariable host("KORVEX_WPAD_HOST", nullptr);
  // The first domain is tried whole and then without its leading label, giving
  // wpad.bio.lab.invalid and wpad.lab.invalid, before the second domain gets its turn. The message
  // must name every host checked below.
  const ScopedVariable domain("KORVEX_WPAD_DOMAIN", "bio.lab.invalid other.invalid");
  EXPECT_TRUE(discover("http://www.uniprot.org/", "wpad").empty());
  ASSERT_EQ(m_helper->lastNumber(), kGetProxyFailed);
  for (const char* tried : {"wpad.bio.lab.invalid", "wpad.lab.invalid", "wpad.other.invalid"}) {
    EXPECT_NE(m_helper->lastText().find(tried), std::string::npos) << m_helper->lastText();
  }
}

TEST_F(ProxyScriptDiscoveryTest, AScriptThatCannotAnswerIsMessage6677WithItsReason) {
  using korvex::test::LoopbackResponse;
  // The padding is a script comment, so the script itself stays valid and only the slow delivery
  // can make it fail.
  LoopbackResponse trickle = LoopbackResponse::ok(std::string(kScript) + "\n//" + std::string(100, ' '));
  trickle.pauseAfter = 10;
  // The reason must be the broken transfer and not a syntax error, which shows that a partial
  // script is not run.
  LoopbackResponse cut = LoopbackResponse::ok(kScript);
  cut.cutAfter = 20;
  // Also valid as a script; the 5000 characters of padding alone exceed the 4096 byte limit.
  LoopbackResponse large = LoopbackResponse::ok(std::string(kScript) + "\n//" + std::string(5000, 'x'));
  const struct {
    const char* name;
    LoopbackResponse response;
    const char* reasonPart;
  } cases[] = {
      {"no script", LoopbackResponse::withStatus(404, "Not Found"), "HTTP 404"},
      {"syntax error", LoopbackResponse::ok("function FindProxyForURL(url, host) {"),
       "SyntaxError"},
      {"no function", LoopbackResponse::ok("var proxy = 'PROXY a:1';"), "no FindProxyForURL"},
      {"throws", LoopbackResponse::ok("function FindProxyForURL(u, h) { throw 'down'; }"), "down"},
      {"runs forever", LoopbackResponse::ok("function FindProxyForURL(u, h) { for (;;) {} }"),
       "ran longer than 300 ms"},
      {"cut short", cut, "transfer closed"},
      {"trickles", trickle, "bytes a second"},
      {"too large", large, "larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    // A new server for each case publishes the same response twice: once for detection through the
    // helper, once as a script URL given straight to the provider.
    korvex::test::LoopbackHttpServer server;
    server.route("/wpad.dat", c.response);
    server.route("/proxy.pac", c.response);
    const ScopedVariable host("KORVEX_WPAD_HOST", server.hostPort().c_str());
    EXPECT_TRUE(discover("http://www.uniprot.org/", "wpad").empty()) << c.name;
    EXPECT_EQ(m_helper->lastNumber(), kGetProxyFailed) << c.name;
    EXPECT_NE(m_helper->lastText().find(c.reasonPart), std::string::npos)
        << c.name << ": " << m_helper->lastText();
    // A script URL of the user's settings fails the same way.
    bool named = true;
    std::string proxies;
    std::string reason;
    EXPECT_FALSE(m_provider.autoProxy("http://www.uniprot.org/", server.url("/proxy.pac"), named,
                                      proxies, reason))
        << c.name;
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
  }
}

TEST_F(ProxyScriptDiscoveryTest, NoServerAtTheWpadHostIs6677) {
  // Relies on nothing listening on port 1 of the local machine. The message must show the whole
  // script URL built from the variable.
  const ScopedVariable host("KORVEX_WPAD_HOST", "127.0.0.1:1");
  EXPECT_TRUE(discover("http://www.uniprot.org/", "wpad").empty());
  EXPECT_EQ(m_helper->lastNumber(), kGetProxyFailed);
  EXPECT_NE(m_helper->lastText().find("http://127.0.0.1:1/wpad.dat"), std::string::npos)
      << m_helper->lastText();
}

}  // namespace
}  // namespace tessolin
