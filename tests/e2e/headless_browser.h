// A headless Chromium driven through chromedriver's WebDriver protocol, for
// the end-to-end tests of the search pages: open a page, find elements by
// CSS selector, type, click, read the address and the page, and save
// screenshots. The browser runs with a fresh profile, no sandbox (tests run
// as root) and everything that would reach the network switched off;
// chromedriver and the browser are stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace korvex::test {

class HeadlessBrowser {
 public:
  // Why no browser can be started here (chromium or chromedriver missing),
  // or nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Starts chromedriver and a browser session with its profile in
  // profileDir; failures are test failures and leave started() false.
  explicit HeadlessBrowser(const std::filesystem::path& profileDir);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool started() const { return !m_session.empty(); }
  // The last protocol failure, for a failing expectation's message.
  const std::string& lastError() const { return m_error; }

  bool open(const std::string& url);
  std::string currentUrl();
  std::string pageSource();
  // The element's WebDriver id, or "" when the page has none.
  std::string find(const std::string& cssSelector);
  bool click(const std::string& element);
  // Whether a checkbox or option is checked, and whether a field can be
  // used; nothing on a protocol failure.
  std::optional<bool> isSelected(const std::string& element);
  std::optional<bool> isEnabled(const std::string& element);
  // Types into a text field, or gives a file input the path of a file.
  bool type(const std::string& element, const std::string& text);
  // Until the address matches (false for a run that is broken).
  bool waitForUrl(const std::regex& address);
  // The whole page as PNG.
  bool screenshot(const std::filesystem::path& png);

 private:
  void start(const std::filesystem::path& profileDir);
  // The request's "value", as JSON text; empty with m_error set on failure.
  std::string command(const std::string& method, const std::string& path,
                      const std::string& body = "{}");
  std::string sessionUrl(const std::string& path) const;
  std::optional<bool> elementState(const std::string& element, const std::string& state);

  pid_t m_driver = -1;
  int m_port = 0;
  std::string m_session;
  std::string m_error;
};

// The text of a JSON string value, its escapes undone.
std::string jsonStringValue(const std::string& json);
// A text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace korvex::test
