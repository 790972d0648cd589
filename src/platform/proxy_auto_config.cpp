/*
 * Runs a proxy auto-configuration script in Duktape and turns its answer into proxy names, and
 * works out the wpad addresses such a script may be fetched from. findProxyForUrl makes a fresh
 * heap for each call and hands evaluate its inputs through an Evaluation. A ScriptHeap goes along
 * as the engine's user data: the allocator functions charge memory to it, and
 * korvex_script_time_is_up compares its deadline with the clock. Once the engine's heap is
 * destroyed, the flags left in the ScriptHeap decide which reason the caller reads.
 * proxiesOfAnswer and the wpad functions need no engine.
 */
#include "platform/proxy_auto_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "duktape.h"
#include "platform/dns_names.h"

namespace korvex::platform {
namespace {

// The helper functions every proxy auto-configuration script may call, over
// the two natives below (dnsResolve, myIpAddress). Dates and times are the
// local ones unless the last argument is "GMT".
constexpr const char* kHelpers = R"JS(
function alert() {}
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length &&
         host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host === hostdom ||
         (host.indexOf('.') < 0 && hostdom.substring(0, host.length + 1) === host + '.');
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function convert_addr(ip) {
  var p = String(ip).split('.');
  if (p.length !== 4) return NaN;
  var n = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^[0-9]{1,3}$/.test(p[i]) || Number(p[i]) > 255) return NaN;
    n = n * 256 + Number(p[i]);
  }
  return n;
}
function isInNet(host, pattern, mask) {
  var ip = convert_addr(host);
  if (isNaN(ip)) { var r = dnsResolve(host); if (r === null) return false; ip = convert_addr(r); }
  var p = convert_addr(pattern), m = convert_addr(mask);
  if (isNaN(ip) || isNaN(p) || isNaN(m)) return false;
  return ((ip & m) >>> 0) === ((p & m) >>> 0);
}
function shExpMatch(text, pattern) {
  var re = String(pattern).replace(/[.+^${}()|[\]\\\/]/g, '\\$&')
                          .replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(text));
}
var __kxDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __kxMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN',
                  'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __kxNow(args) {
  var a = Array.prototype.slice.call(args);
  var gmt = a.length > 0 && a[a.length - 1] === 'GMT';
  if (gmt) a.pop();
  var d = new Date();
  return { a: a,
           get: function (what) { return gmt ? d['getUTC' + what]() : d['get' + what](); } };
}
function weekdayRange() {
  var now = __kxNow(arguments), a = now.a;
  if (a.length < 1 || a.length > 2) return false;
  var w1 = __kxDays.indexOf(a[0]), w2 = a.length > 1 ? __kxDays.indexOf(a[1]) : w1;
  if (w1 < 0 || w2 < 0) return false;
  var t = now.get('Day');
  return w1 <= w2 ? (t >= w1 && t <= w2) : (t >= w1 || t <= w2);
}
function __kxDateFields(list) {
  var f = {};
  for (var i = 0; i < list.length; i++) {
    var v = list[i];
    if (typeof v === 'string') {
      var m = __kxMonths.indexOf(v);
      if (m < 0 || 'm' in f) return null;
      f.m = m;
    } else if (typeof v === 'number' && v > 31) {
      if ('y' in f) return null;
      f.y = v;
    } else if (typeof v === 'number' && v >= 1) {
      if ('d' in f) return null;
      f.d = v;
    } else {
      return null;
    }
  }
  return f;
}
function __kxDateKey(fields, y, m, d) {
  return ('y' in fields ? y : 0) * 10000 + ('m' in fields ? m : 0) * 100 + ('d' in fields ? d : 0);
}
function dateRange() {
  var now = __kxNow(arguments), a = now.a;
  if (a.length < 1 || a.length > 6 || (a.length > 1 && a.length % 2 !== 0)) return false;
  var half = a.length === 1 ? 1 : a.length / 2;
  var f1 = __kxDateFields(a.slice(0, half));
  var f2 = a.length === 1 ? f1 : __kxDateFields(a.slice(half));
  if (f1 === null || f2 === null) return false;
  if (('y' in f1) !== ('y' in f2) || ('m' in f1) !== ('m' in f2) || ('d' in f1) !== ('d' in f2))
    return false;
  var k1 = __kxDateKey(f1, f1.y, f1.m, f1.d), k2 = __kxDateKey(f2, f2.y, f2.m, f2.d);
  var t = __kxDateKey(f1, now.get('FullYear'), now.get('Month'), now.get('Date'));
  if (k1 <= k2) return t >= k1 && t <= k2;
  return !('y' in f1) && (t >= k1 || t <= k2);
}
function timeRange() {
  var now = __kxNow(arguments), a = now.a;
  for (var i = 0; i < a.length; i++) if (typeof a[i] !== 'number') return false;
  var h = now.get('Hours'), t = h * 3600 + now.get('Minutes') * 60 + now.get('Seconds');
  var start, end;
  if (a.length === 1) return h === a[0];
  if (a.length === 2) { start = a[0] * 3600; end = a[1] * 3600; }
  else if (a.length === 4) { start = a[0] * 3600 + a[1] * 60; end = a[2] * 3600 + a[3] * 60; }
  else if (a.length === 6) {
    start = a[0] * 3600 + a[1] * 60 + a[2]; end = a[3] * 3600 + a[4] * 60 + a[5];
  } else return false;
  return start <= end ? (t >= start && t < end) : (t >= start || t < end);
}
)JS";

// ------------------------------------------------------------ the heap

struct ScriptHeap {
  std::chrono::steady_clock::time_point deadline;
  std::size_t memoryLimit = 0;
  // Sum of the sizes asked for, headers not counted. It stays at or below memoryLimit, which keeps
  // memoryLimit - memoryUsed from wrapping around.
  std::size_t memoryUsed = 0;
  bool timedOut = false;
  // A refused block sets this, yet the script may still finish: the engine can collect garbage and
  // ask again.
  bool outOfMemory = false;
};

// Each block carries its size in front, so that the heap's use can be kept.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// Gives the engine a block whose true start lies kBlockHeader bytes earlier and holds the size.
// The header is as long as the strictest alignment, so the address handed out is aligned like
// malloc's own.
void* allocate(void* udata, duk_size_t size) {
  auto* heap = static_cast<ScriptHeap*>(udata);
  // Comparing with what is left, rather than adding size to memoryUsed, cannot overflow for a huge
  // size. With a limit of 100 and 90 used, 10 bytes pass and 11 are refused.
  if (size > heap->memoryLimit - heap->memoryUsed) {
    heap->outOfMemory = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  heap->memoryUsed += size;
  return block + kBlockHeader;
}

// Steps back to the header to learn how much to take off memoryUsed; only pointers from allocate
// or reallocate have one.
void release(void* udata, void* pointer) {
  if (pointer == nullptr) return;
  auto* heap = static_cast<ScriptHeap*>(udata);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  heap->memoryUsed -= size;
  std::free(block);
}

// Covers the engine's three uses: a null pointer allocates, size 0 frees, and anything else
// resizes. When resizing fails, the old block and its count are left as they were, since the
// engine still owns it.
void* reallocate(void* udata, void* pointer, duk_size_t size) {
  if (pointer == nullptr) return allocate(udata, size);
  if (size == 0) {
    release(udata, pointer);
    return nullptr;
  }
  auto* heap = static_cast<ScriptHeap*>(udata);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  // Only the growth has to fit: from 40 to 60 bytes needs 20 free, and shrinking always passes.
  // Testing size > old first keeps the subtraction from wrapping.
  if (size > old && size - old > heap->memoryLimit - heap->memoryUsed) {
    heap->outOfMemory = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (grown == nullptr) return nullptr;
  // realloc carried the old size along in the header, so the new one must be written before the
  // next release reads it.
  std::memcpy(grown, &size, sizeof size);
  heap->memoryUsed = heap->memoryUsed - old + size;
  return grown + kBlockHeader;
}

// Only reached for an error outside every protected call, which the calls
// below never leave; the engine must not go on after one.
void fatal(void*, const char*) { std::abort(); }

// ------------------------------------------------------------ natives

// The first IPv4 address of host, dotted; empty when it has none.
std::string ipv4Of(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, otherwise the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::string text;
  for (const addrinfo* a = found; a != nullptr && text.empty(); a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char buffer[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer) != nullptr) text = buffer;
  }
  ::freeaddrinfo(found);
  return text;
}

// The address this machine's traffic leaves from: the source address a
// datagram socket would use towards a public address (nothing is sent),
// else that of the machine's name, else the loopback address.
std::string localAddress() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &peer.sin_addr);
    sockaddr_in self{};
    socklen_t length = sizeof self;
    char buffer[INET_ADDRSTRLEN] = {};
    // Each step needs the one before: connect makes the kernel pick a route and source address,
    // getsockname reads it back, and inet_ntop writes it to buffer. The unspecified address counts
    // as not found.
    const bool found =
        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
        self.sin_addr.s_addr != htonl(INADDR_ANY) &&
        ::inet_ntop(AF_INET, &self.sin_addr, buffer, sizeof buffer) != nullptr;
    ::close(fd);
    if (found) return buffer;
  }
  // One byte is held back from gethostname, so a name cut short still ends in NUL.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) {
    const std::string address = ipv4Of(name);
    if (!address.empty()) return address;
  }
  return "127.0.0.1";
}

// dnsResolve(host) for scripts: the dotted address, or null, which isResolvable and isInNet
// compare against. The returned 1 tells the engine that one value lies on the stack.
duk_ret_t jsDnsResolve(duk_context* context) {
  const std::string address = ipv4Of(duk_safe_to_string(context, 0));
  if (address.empty()) {
    duk_push_null(context);
  } else {
    duk_push_string(context, address.c_str());
  }
  return 1;
}

duk_ret_t jsMyIpAddress(duk_context* context) {
  duk_push_string(context, localAddress().c_str());
  return 1;
}

struct Evaluation {
  const std::string* script;
  const std::string* url;
  std::string host;
  std::string answer;
};

// Runs in a protected call: any error thrown lands on the stack top.
duk_ret_t evaluate(duk_context* context, void* udata) {
  auto* work = static_cast<Evaluation*>(udata);
  // Natives, helpers, then the script: its top-level code can already call them, and a function it
  // declares under a helper's name replaces the helper.
  duk_push_c_function(context, jsDnsResolve, 1);
  duk_put_global_string(context, "dnsResolve");
  duk_push_c_function(context, jsMyIpAddress, 0);
  duk_put_global_string(context, "myIpAddress");
  duk_eval_string_noresult(context, kHelpers);
  duk_push_lstring(context, work->script->data(), work->script->size());
  duk_push_string(context, "proxy script");
  // Takes source and name off the stack and leaves a function; calling it runs the script's
  // top-level code, whose result is dropped.
  duk_compile(context, 0);
  duk_call(context, 0);
  duk_pop(context);
  if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1)) {
    return duk_error(context, DUK_ERR_REFERENCE_ERROR, "the script defines no FindProxyForURL");
  }
  duk_push_lstring(context, work->url->data(), work->url->size());
  duk_push_lstring(context, work->host.data(), work->host.size());
  duk_call(context, 2);
  if (!duk_is_string(context, -1)) {
    return duk_error(context, DUK_ERR_TYPE_ERROR, "FindProxyForURL did not return a text");
  }
  // The length comes with the text, so a NUL inside the answer does not cut it. It is copied
  // because the engine's string dies with the heap.
  duk_size_t length = 0;
  const char* text = duk_get_lstring(context, -1, &length);
  work->answer.assign(text, length);
  return 0;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The words of text separated by blanks or commas.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added blank closes the last word: "PROXY a:8080" gives "PROXY" and "a:8080".
  for (const char c : text + " ") {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// The domain of the machine's fully qualified name, then the resolver's
// search list.
std::vector<std::string> machineDomains() {
  std::vector<std::string> domains;
  DnsComputerNames names;
  // Either source may fail without costing the other; with neither, the list stays empty.
  if (dnsComputerNames(names) == 0 && !names.domain.empty()) domains.push_back(names.domain);
  struct __res_state state{};
  if (::res_ninit(&state) == 0) {
    for (const char* const search : state.dnsrch) {
      if (search == nullptr) break;
      if (*search != '\0') domains.emplace_back(search);
    }
    ::res_nclose(&state);
  }
  return domains;
}

}  // namespace

}  // namespace korvex::platform

// The script's execution limit, which the engine asks about now and then
// while it runs.
extern "C" int korvex_script_time_is_up(void* udata) {
  auto* heap = static_cast<korvex::platform::ScriptHeap*>(udata);
  if (heap == nullptr) return 0;
  // Once the deadline has passed the answer stays 1, so a script that catches the engine's error
  // is stopped again at the next question.
  if (!heap->timedOut && std::chrono::steady_clock::now() >= heap->deadline) heap->timedOut = true;
  return heap->timedOut ? 1 : 0;
}

namespace korvex::platform {

std::vector<std::string> wpadScriptUrlsOf(const std::vector<std::string>& domains) {
  std::vector<std::string> urls;
  for (const std::string& given : domains) {
    std::string domain = lower(trimmed(given));
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    // Each pass drops the leftmost label, as long as a dot remains: the domain a.b.c gives the
    // hosts wpad.a.b.c and wpad.b.c, and the loop stops at c.
    while (std::count(domain.begin(), domain.end(), '.') >= 1) {
      const std::string url = "http://wpad." + domain + "/wpad.dat";
      if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
      domain.erase(0, domain.find('.') + 1);
    }
  }
  return urls;
}

std::vector<std::string> wpadScriptUrls() {
  if (const char* host = std::getenv("KORVEX_WPAD_HOST"); host != nullptr && *host != '\0') {
    return {"http://" + std::string(host) + "/wpad.dat"};
  }
  // Set but empty still counts: no words, so no addresses, and the machine's domains are not
  // consulted. An empty KORVEX_WPAD_HOST, in contrast, counts as unset.
  if (const char* domains = std::getenv("KORVEX_WPAD_DOMAIN"); domains != nullptr) {
    return wpadScriptUrlsOf(wordsOf(domains));
  }
  return wpadScriptUrlsOf(machineDomains());
}

bool findProxyForUrl(const std::string& script, const std::string& url, std::string& answer,
                     std::string& reason, const ProxyScriptLimits& limits) {
  answer.clear();
  reason.clear();
  // Has to outlive the engine's heap: duk_destroy_heap still calls release with this pointer, and
  // the flags are read after it.
  ScriptHeap heap;
  heap.deadline = std::chrono::steady_clock::now() + limits.time;
  heap.memoryLimit = limits.memoryBytes;
  duk_context* context = duk_create_heap(allocate, reallocate, release, &heap, fatal);
  if (context == nullptr) {
    reason = "the script engine could not start";
    return false;
  }
  Evaluation work{&script, &url, hostOfUrl(url), {}};
  // Nothing is passed and one value comes back: the error when evaluate failed, so it can be read
  // at the stack top.
  const bool ran = duk_safe_call(context, evaluate, &work, 0, 1) == DUK_EXEC_SUCCESS;
  if (!ran) reason = duk_safe_to_string(context, -1);
  duk_destroy_heap(context);
  // The time limit replaces the engine's own message. Memory does so only when the run failed,
  // since a refused block may have been survived. The default of 64u << 20 bytes reads as 64 MiB.
  if (heap.timedOut) {
    reason = "the proxy script ran longer than " + std::to_string(limits.time.count()) + " ms";
  } else if (heap.outOfMemory && !ran) {
    reason = "the proxy script needed more than " + std::to_string(limits.memoryBytes >> 20) +
             " MiB";
  }
  if (!ran) return false;
  answer = std::move(work.answer);
  return true;
}

std::vector<std::string> proxiesOfAnswer(const std::string& answer) {
  static constexpr struct {
    const char* kind;
    const char* prefix;
  } kKinds[] = {{"proxy", ""},          {"http", ""},          {"https", "https://"},
                {"socks", "socks4://"}, {"socks4", "socks4://"}, {"socks5", "socks5://"}};
  std::vector<std::string> proxies;
  std::size_t begin = 0;
  // The <= gives the text after the last semicolon its turn, and an empty answer one pass without
  // words.
  while (begin <= answer.size()) {
    const std::size_t end = std::min(answer.find(';', begin), answer.size());
    const std::vector<std::string> words = wordsOf(trimmed(answer.substr(begin, end - begin)));
    begin = end + 1;
    if (words.empty()) continue;
    const std::string kind = lower(words[0]);
    if (kind == "direct") break;
    // A kind needs exactly one address; with none or several the entry is skipped and the rest
    // still counts.
    if (words.size() != 2) continue;
    for (const auto& known : kKinds) {
      if (kind == known.kind) proxies.push_back(known.prefix + words[1]);
    }
  }
  return proxies;
}

// Cuts from the outside in: scheme, path, user, then port. After the scheme, user@[::1]:8080/x
// becomes user@[::1]:8080, then [::1]:8080, then ::1.
std::string hostOfUrl(const std::string& url) {
  std::string rest = url;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest.erase(0, scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The path is gone by now, so an @ in it cannot be taken for the user part; the last @ counts
  // because the user part may hold one.
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    return lower(rest.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  return lower(rest.substr(0, rest.find(':')));
}

}  // namespace korvex::platform
