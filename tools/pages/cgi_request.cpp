/*
 * Splits the query string once, in the constructor, into a map of decoded names and values; the
 * getters then look up and convert on each call. A numeric value that is malformed or out of range
 * gives the caller's fallback and is not clamped.
 */
#include "pages/cgi_request.h"

#include <charconv>
#include <cstdlib>

#include "pages/html_text.h"

namespace korvex::pages {

CgiRequest::CgiRequest(std::string_view queryString) {
  while (!queryString.empty()) {
    const std::size_t end = queryString.find('&');
    const std::string_view pair = queryString.substr(0, end);
    queryString = end == std::string_view::npos ? std::string_view() : queryString.substr(end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    // Splitting comes before decoding, so an encoded & or = stays part of its name or value.
    const std::string name = formDecode(pair.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string() : formDecode(pair.substr(equals + 1));
    // try_emplace leaves an existing entry alone: "a=1&a=2" keeps 1.
    m_values.try_emplace(name, value);
  }
}

CgiRequest CgiRequest::fromEnvironment() {
  const char* query = std::getenv("QUERY_STRING");
  return CgiRequest(query != nullptr ? query : "");
}

std::string CgiRequest::get(const std::string& name) const {
  const auto found = m_values.find(name);
  return found == m_values.end() ? std::string() : found->second;
}

int CgiRequest::getInt(const std::string& name, int fallback, int low, int high) const {
  const std::string text = get(name);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, so "12x" gives the fallback, not 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return fallback;
  return value < low || value > high ? fallback : value;
}

double CgiRequest::getDouble(const std::string& name, double fallback, double low,
                             double high) const {
  const std::string text = get(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Written as a negated range test so that NaN, which strtod accepts, fails it too.
  if (end != text.c_str() + text.size() || !(value >= low && value <= high)) return fallback;
  return value;
}

}  // namespace korvex::pages
