// Proxy auto-configuration: where a network publishes its script (WPAD by
// DNS: http://wpad.<domain>/wpad.dat for the machine's domains), running the
// script's FindProxyForURL(url, host) with the standard helper functions, and
// reading its answer ("PROXY a:8080; DIRECT") as a list of proxies.
//
// Fetching the script is the HTTP client's job (one door for transfers);
// this unit only names the addresses to try and runs what was fetched.
//
// A script is outside input: it runs in a JavaScript heap of its own, with
// no access to files or the network other than name lookups, bounded in time
// and memory. Thread-safe: every call has its own heap.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvex::platform {

// The addresses of WPAD scripts to try, in order. KORVEX_WPAD_HOST (a host
// with an optional port) names the one host to ask instead of detection;
// KORVEX_WPAD_DOMAIN (domains separated by blanks or commas) stands for the
// machine's domains. Without them the domains are the machine's own (the
// domain of its fully qualified name, then the resolver's search list).
// Empty when the machine has no domain.
std::vector<std::string> wpadScriptUrls();

// The addresses of WPAD scripts for these domains: "wpad." before each
// domain and each of its parents that still has two labels, most specific
// first, without repeats. A top-level domain alone is never asked: anyone
// could register its wpad host.
std::vector<std::string> wpadScriptUrlsOf(const std::vector<std::string>& domains);

struct ProxyScriptLimits {
  std::chrono::milliseconds time{5000};
  std::size_t memoryBytes = 64u << 20;
};

// Runs script, then FindProxyForURL(url, host of url). True with its answer
// in answer; false with the reason (a syntax error, an exception, no such
// function, an answer that is not a string, the time or memory limit).
bool findProxyForUrl(const std::string& script, const std::string& url, std::string& answer,
                     std::string& reason, const ProxyScriptLimits& limits = {});

// The proxies of a script's answer, as the HTTP client names them: "PROXY
// h:p" and "HTTP h:p" as "h:p", "HTTPS h:p" as "https://h:p", "SOCKS h:p"
// and "SOCKS4 h:p" as "socks4://h:p", "SOCKS5 h:p" as "socks5://h:p". The
// list ends at the first DIRECT, which the client cannot fall back to after
// a proxy; an answer that begins with DIRECT (or is empty) gives none: go
// direct. Entries of other kinds are skipped.
std::vector<std::string> proxiesOfAnswer(const std::string& answer);

// The host part of a URL ("http://user@[::1]:8080/x" gives "::1"), lower-cased.
std::string hostOfUrl(const std::string& url);

}  // namespace korvex::platform
