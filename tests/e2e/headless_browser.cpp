/*
 * Sends WebDriver commands over HTTP to a chromedriver process it forks, and picks the answers out
 * of the JSON text by scanning it. start() finds a port, launches the driver, waits until it
 * answers and opens a session, whose id goes into the path of each later page command. Those
 * commands pass through command(), which returns the reply's "value" as raw JSON text, with empty
 * text meaning failure. The destructor closes the session while the driver still runs, then stops
 * the driver.
 */
#include "e2e/headless_browser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/apache_server.h"
#include "e2e/http_request.h"
#include "support/awaiting.h"
#include "tessolin/io/binary_array.h"

namespace korvex::test {
namespace {

const std::filesystem::path kChromium = "/usr/bin/chromium";
const std::filesystem::path kChromeDriver = "/usr/bin/chromedriver";
// The W3C name under which an element reference travels.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The text after "key": up to the value's end: a string literal, or an
// object, array or number as it stands.
std::string jsonMember(const std::string& json, const std::string& key) {
  // The first quoted occurrence counts, at whatever depth it stands.
  const std::size_t at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return {};
  std::size_t start = json.find(':', at + key.size() + 2);
  if (start == std::string::npos) return {};
  start = json.find_first_not_of(" \n\t", start + 1);
  if (start == std::string::npos) return {};
  // depth counts the brackets opened since the value began. In {"value":{"a":[1,2]},"x":3} it goes
  // 1, 2, 1, 0, and the return at 0 yields {"a":[1,2]}. Brackets and commas inside strings are
  // passed over.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = start; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"') {
        inString = false;
        if (depth == 0) return json.substr(start, i - start + 1);
      }
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing object and ends a bare value:
      // {"value":null} gives null.
      if (depth == 0) return json.substr(start, i - start);
      if (--depth == 0) return json.substr(start, i - start + 1);
    } else if (c == ',' && depth == 0) {
      return json.substr(start, i - start);
    }
  }
  return json.substr(start);
}

// The caller reads four hex digits, so code is at most 0xFFFF and three bytes are the longest
// form. For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string jsonStringValue(const std::string& json) {
  std::string out;
  // Anything but a string literal, such as null or the empty text of a failed command(), gives "",
  // so callers can chain the helpers and test only the final result.
  if (json.size() < 2 || json.front() != '"') return out;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const char c = json[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = json[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
        if (i + 4 < json.size()) {
          appendUtf8(out, static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16)));
          i += 4;
        }
        break;
      // An escaped quote, backslash or slash stands for itself.
      default:
        out += e;
    }
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> HeadlessBrowser::unavailableReason() {
  for (const std::filesystem::path& program : {kChromium, kChromeDriver}) {
    if (::access(program.c_str(), X_OK) != 0) {
      return program.string() + " is missing (Debian packages chromium and chromium-driver)";
    }
  }
  return std::nullopt;
}

// The work sits in start() because gtest's fatal ASSERT macros return from the function they are
// in, which a constructor does not allow.
HeadlessBrowser::HeadlessBrowser(const std::filesystem::path& profileDir) { start(profileDir); }

void HeadlessBrowser::start(const std::filesystem::path& profileDir) {
  m_port = freePort();
  ASSERT_NE(m_port, 0);
  const std::string port = "--port=" + std::to_string(m_port);
  m_driver = ::fork();
  // The child puts itself in a process group of its own, numbered by its pid, so that the
  // destructor can signal the driver together with what it has started in that group.
  if (m_driver == 0) {
    ::setpgid(0, 0);
    char* const argv[] = {const_cast<char*>(kChromeDriver.c_str()), const_cast<char*>(port.c_str()),
                          const_cast<char*>("--log-level=SEVERE"), nullptr};
    char* const environment[] = {const_cast<char*>("PATH=/usr/bin:/bin"),
                                 const_cast<char*>("HOME=/tmp"), nullptr};
    ::execve(kChromeDriver.c_str(), argv, environment);
    // Reached only when execve fails. The parent notices when /status does not answer below.
    std::_Exit(127);
  }
  ASSERT_GT(m_driver, 0);
  // The driver needs time to begin listening, and a session request sent before that would fail.
  ASSERT_TRUE(lookUntil([this] {
    return httpGet("http://127.0.0.1:" + std::to_string(m_port) + "/status").status == 200;
  })) << "chromedriver did not answer";
  std::string arguments;
  for (const std::string& argument :
       {std::string("--headless"), std::string("--no-sandbox"), std::string("--disable-gpu"),
        std::string("--disable-quic"), std::string("--no-first-run"),
        std::string("--disable-background-networking"), std::string("--disable-component-update"),
        std::string("--disable-sync"), std::string("--disable-dev-shm-usage"),
        std::string("--window-size=1280,1600"), "--user-data-dir=" + profileDir.string()}) {
    arguments += (arguments.empty() ? "" : ",") + jsonString(argument);
  }
  const std::string capabilities =
      "{\"capabilities\":{\"alwaysMatch\":{\"goog:chromeOptions\":{\"binary\":" +
      jsonString(kChromium.string()) + ",\"args\":[" + arguments + "]}}}}";
  const std::string value = command("POST", "/session", capabilities);
  // A failed request leaves value empty, hence m_session too, which is what started() tests;
  // m_error then holds the reason.
  m_session = jsonStringValue(jsonMember(value, "sessionId"));
  ASSERT_FALSE(m_session.empty()) << "no browser session: " << m_error;
}

HeadlessBrowser::~HeadlessBrowser() {
  if (!m_session.empty()) command("DELETE", "/session/" + m_session, "");
  // m_driver is still -1 when no driver was forked, and kill(-m_driver) would then signal process
  // 1. The waitpid below reaps the driver so that no zombie stays behind.
  if (m_driver > 0) {
    ::kill(-m_driver, SIGTERM);
    int status = 0;
    ::waitpid(m_driver, &status, 0);
  }
}

std::string HeadlessBrowser::sessionUrl(const std::string& path) const {
  return "/session/" + m_session + path;
}

std::string HeadlessBrowser::command(const std::string& method, const std::string& path,
                                     const std::string& body) {
  // GET and DELETE carry neither body nor content type, so the default body "{}" matters for POST
  // alone, where WebDriver expects a JSON object even from a command without parameters, such as
  // click().
  const HttpAnswer answer =
      httpSend(method, "http://127.0.0.1:" + std::to_string(m_port) + path,
               method == "GET" || method == "DELETE" ? "" : body,
               method == "GET" || method == "DELETE" ? "" : "application/json");
  if (!answer.error.empty() || answer.status != 200) {
    m_error = method + " " + path + ": " + std::to_string(answer.status) + " " + answer.error +
              " " + answer.body.substr(0, 500);
    return {};
  }
  // An action without a result answers {"value":null}, which comes back as the text null. That is
  // not empty, so open(), click() and type() take it as success.
  return jsonMember(answer.body, "value");
}

bool HeadlessBrowser::open(const std::string& url) {
  return !command("POST", sessionUrl("/url"), "{\"url\":" + jsonString(url) + "}").empty();
}

std::string HeadlessBrowser::currentUrl() {
  return jsonStringValue(command("GET", sessionUrl("/url")));
}

std::string HeadlessBrowser::pageSource() {
  return jsonStringValue(command("GET", sessionUrl("/source")));
}

std::string HeadlessBrowser::find(const std::string& cssSelector) {
  const std::string value =
      command("POST", sessionUrl("/element"),
              "{\"using\":\"css selector\",\"value\":" + jsonString(cssSelector) + "}");
  // The reply is an object with the id under kElementKey. When nothing matches, the driver answers
  // with an error status, so the result is "" and m_error is set.
  return jsonStringValue(jsonMember(value, kElementKey));
}

bool HeadlessBrowser::click(const std::string& element) {
  return !command("POST", sessionUrl("/element/" + element + "/click")).empty();
}

std::optional<bool> HeadlessBrowser::elementState(const std::string& element,
                                                  const std::string& state) {
  const std::string value = command("GET", sessionUrl("/element/" + element + "/" + state));
  // The value is raw JSON, so booleans are compared as text; the empty text of a failure matches
  // neither.
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

std::optional<bool> HeadlessBrowser::isSelected(const std::string& element) {
  return elementState(element, "selected");
}

std::optional<bool> HeadlessBrowser::isEnabled(const std::string& element) {
  return elementState(element, "enabled");
}

bool HeadlessBrowser::type(const std::string& element, const std::string& text) {
  return !command("POST", sessionUrl("/element/" + element + "/value"),
                  "{\"text\":" + jsonString(text) + "}")
              .empty();
}

bool HeadlessBrowser::waitForUrl(const std::regex& address) {
  // The address is asked for afresh on each try. The pattern may match any part of it, and a
  // failed request counts as an empty address.
  return lookUntil([&] { return std::regex_search(currentUrl(), address); });
}

bool HeadlessBrowser::screenshot(const std::filesystem::path& png) {
  // The picture arrives as base64 text in a JSON string. The file is opened only after a reply has
  // come, so a failed request does not create one.
  const std::string encoded = jsonStringValue(command("GET", sessionUrl("/screenshot")));
  if (encoded.empty()) return false;
  std::istringstream in(encoded);
  std::ofstream out(png, std::ios::binary);
  return tessolin::decodeBase64Stream(in, out) && out.good();
}

}  // namespace korvex::test
