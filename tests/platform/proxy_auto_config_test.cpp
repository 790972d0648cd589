/*
 * Feeds short proxy scripts to findProxyForUrl and compares the answer, or the reason for a
 * failure, with tables of expected results. answerTo wraps a single expression in a script, so a
 * helper function can be checked by its value alone. The later steps are tested apart from any
 * script: proxiesOfAnswer turns an answer's text into a proxy list, and wpadScriptUrlsOf turns
 * domain names into the addresses to fetch a script from. The tests share no state.
 */
#include "platform/proxy_auto_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/awaiting.h"

namespace korvex::platform {
namespace {

// A script whose FindProxyForURL returns the value of expression.
std::string answerTo(const std::string& expression, const std::string& url = "http://h.lab.example/") {
  // A script has to return text: the case further down that returns 42 fails. String() therefore
  // lets booleans, numbers and null through as words, so the null of dnsResolve arrives as "null"
  // and the level count of 'a.b.c' as "2".
  const std::string script = "function FindProxyForURL(url, host) { return String(" + expression + "); }";
  std::string answer;
  std::string reason;
  // A failed run is recorded with the script's reason but does not stop the table, so the
  // remaining rows are still tried.
  EXPECT_TRUE(findProxyForUrl(script, url, answer, reason)) << expression << ": " << reason;
  return answer;
}

TEST(ProxyScriptTest, HelperFunctionsAnswerAsScriptsExpect) {
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"host", "h.lab.example"},
      {"isPlainHostName('www')", "true"},
      {"isPlainHostName('www.lab')", "false"},
      {"dnsDomainIs('www.Lab.example', '.lab.example')", "true"},
      {"dnsDomainIs('www.other.example', '.lab.example')", "false"},
      {"localHostOrDomainIs('www', 'www.lab.example')", "true"},
      {"localHostOrDomainIs('www.lab.example', 'www.lab.example')", "true"},
      {"localHostOrDomainIs('www.other.example', 'www.lab.example')", "false"},
      {"dnsDomainLevels('a.b.c')", "2"},
      {"dnsDomainLevels('www')", "0"},
      {"shExpMatch('http://x.lab.example/a', '*.lab.example/*')", "true"},
      {"shExpMatch('http://x.lab.example/a', '*.other.example/*')", "false"},
      {"shExpMatch('a.b', 'a?b')", "true"},
      {"shExpMatch('axb', 'a.b')", "false"},
      {"isInNet('10.1.2.3', '10.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('10.2.2.3', '10.1.0.0', '255.255.0.0')", "false"},
      {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('no-such-host.invalid', '0.0.0.0', '0.0.0.0')", "false"},
      {"dnsResolve('localhost')", "127.0.0.1"},
      {"dnsResolve('no-such-host.invalid')", "null"},
      {"isResolvable('localhost')", "true"},
      {"isResolvable('no-such-host.invalid')", "false"},
      {"/^[0-9]+(\\.[0-9]+){3}$/.test(myIpAddress())", "true"},
      {"weekdayRange('SUN', 'SAT')", "true"},
      {"weekdayRange('XYZ')", "false"},
      {"weekdayRange(['SUN','MON','TUE','WED','THU','FRI','SAT'][new Date().getUTCDay()], 'GMT')",
       "true"},
      {"dateRange(1, 31)", "true"},
      {"dateRange('JAN', 'DEC')", "true"},
      {"dateRange(1900, 1901)", "false"},
      {"dateRange(new Date().getUTCFullYear(), 'GMT')", "true"},
      {"dateRange(1, 'JAN', 1900, 31, 'DEC', 1901)", "false"},
      {"dateRange('JAN', 1)", "false"},
      {"timeRange(0, 0, 0, 23, 59, 60)", "true"},
      {"timeRange(new Date().getHours())", "true"},
      {"timeRange(new Date().getUTCHours(), 'GMT')", "true"},
      {"timeRange('x')", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerTo(c.expression), c.expected) << c.expression;
}

TEST(ProxyScriptTest, TheHostIsTheUrlsHost) {
  // User, password, port and path are dropped and the letters lowered.
  EXPECT_EQ(answerTo("host", "https://user:pw@Data.Lab.example:8443/x?y"), "data.lab.example");
  // An IPv6 host loses its brackets, and the colons inside it are not taken for the port's.
  EXPECT_EQ(answerTo("host", "http://[::1]:80/"), "::1");
  EXPECT_EQ(answerTo("url", "ftp://f.lab/db.fasta"), "ftp://f.lab/db.fasta");
}

TEST(ProxyScriptTest, ScriptsThatCannotAnswerSayWhy) {
  // Only a script that runs for ever meets the time limit: every other one
  // has a limit that only a broken run reaches, so that a busy machine
  // cannot end it by the clock before its own reason.
  const struct {
    const char* script;
    // Looked for anywhere in the reason, so the words around it may change freely.
    const char* reasonPart;
    // Rows that leave this out get false. The second endless row catches whatever is thrown inside
    // its loop, so the time limit must end the script even when the script tries to carry on.
    bool endless = false;
  } cases[] = {
      {"function FindProxyForURL(url, host) { return 'DIRECT'", "SyntaxError"},
      {"var x = 1;", "no FindProxyForURL"},
      {"function FindProxyForURL(url, host) { throw new Error('broken'); }", "broken"},
      {"function FindProxyForURL(url, host) { return 42; }", "did not return a text"},
      {"function FindProxyForURL(url, host) { return undefinedHelper(host); }", "ReferenceError"},
      {"function FindProxyForURL(url, host) { while (true) {} }", "ran longer than", true},
      {"function FindProxyForURL(url, host) { while (true) { try { for(;;){} } catch (e) {} } }",
       "ran longer than", true},
      {"function FindProxyForURL(url, host) { var a = []; for (;;) a.push('xxxxxxxxxx' + a.length); }",
       "MiB"},
  };
  for (const auto& c : cases) {
    std::string answer;
    std::string reason;
    ProxyScriptLimits limits;
    limits.time = c.endless ? std::chrono::milliseconds(500) : korvex::test::kBrokenRunBound;
    // 8 MiB, small enough for the array that grows without end to reach it quickly; the other rows
    // run under it too.
    limits.memoryBytes = 8u << 20;
    EXPECT_FALSE(findProxyForUrl(c.script, "http://h/", answer, reason, limits)) << c.script;
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.script << ": " << reason;
    EXPECT_EQ(answer, "");
  }
}

// PROXY and HTTP give a bare host and port, while HTTPS, SOCKS5 and SOCKS gain a scheme, SOCKS
// becoming socks4. Keywords ignore case. An entry is skipped when its keyword is unknown or when
// it does not have exactly one address, so "PROXY a:1 b:2" adds nothing.
TEST(ProxyScriptTest, AnswersBecomeTheProxiesBeforeTheFirstDirect) {
  const struct {
    const char* answer;
    // Empty both for an answer that starts with DIRECT and for an empty answer.
    std::vector<std::string> proxies;
  } cases[] = {
      {"PROXY cache.lab:3128; DIRECT", {"cache.lab:3128"}},
      {"PROXY a:1;PROXY b:2", {"a:1", "b:2"}},
      {"  proxy a:1 ;  ; HTTPS s:443; SOCKS5 k:1080; SOCKS o:1080 ", {"a:1", "https://s:443", "socks5://k:1080", "socks4://o:1080"}},
      {"DIRECT", {}},
      {"DIRECT; PROXY a:1", {}},
      {"", {}},
      {"PROXY a:1; DIRECT; PROXY b:2", {"a:1"}},
      {"QUIC q:443; PROXY a:1", {"a:1"}},
      {"PROXY; PROXY a:1 b:2; HTTP h:80", {"h:80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxiesOfAnswer(c.answer), c.proxies) << c.answer;
}

TEST(WpadTest, DomainsGiveTheirWpadHostsDownToTwoLabels) {
  // The first name is lowered, loses its final dot and then sheds one label at a time from the
  // front: bio.lab.example.org, lab.example.org, example.org. The second name would repeat two of
  // these, which are listed once, and "local" has too few labels to give any.
  EXPECT_EQ(wpadScriptUrlsOf({"Bio.Lab.Example.org.", "lab.example.org", "local"}),
            (std::vector<std::string>{"http://wpad.bio.lab.example.org/wpad.dat",
                                      "http://wpad.lab.example.org/wpad.dat",
                                      "http://wpad.example.org/wpad.dat"}));
  EXPECT_TRUE(wpadScriptUrlsOf({}).empty());
  EXPECT_TRUE(wpadScriptUrlsOf({"org", ""}).empty());
}

}  // namespace
}  // namespace korvex::platform
