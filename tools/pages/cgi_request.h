// The parameters of one GET request as a CGI program receives them: the
// query string's name=value pairs, decoded, in order. Only the first value
// of a name counts, so a repeated parameter cannot override a checked one.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace korvex::pages {

class CgiRequest {
 public:
  explicit CgiRequest(std::string_view queryString);
  // The process's QUERY_STRING (empty when unset).
  static CgiRequest fromEnvironment();

  // "" when the parameter is absent.
  std::string get(const std::string& name) const;
  bool has(const std::string& name) const { return m_values.contains(name); }
  // The parameter as a whole number within [low, high]; fallback when it is
  // absent, not a number or outside.
  int getInt(const std::string& name, int fallback, int low, int high) const;
  double getDouble(const std::string& name, double fallback, double low, double high) const;

 private:
  std::map<std::string, std::string> m_values;
};

}  // namespace korvex::pages
