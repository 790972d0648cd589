/*
 * Finds whole lines and property values in a log's text and fills placeholders in fixtures, by
 * plain string searches.
 */
#include "support/installer_log.h"

namespace korvex::test {

bool installerLogHas(const std::string& log, const std::string& line) {
  return log.starts_with(line + "\n") || log.find("\n" + line + "\n") != std::string::npos;
}

std::string installerLogProperty(const std::string& log, const std::string& name) {
  const std::string key = "\nProperty: " + name + " = ";
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return "<unset>";
  const std::size_t start = at + key.size();
  return log.substr(start, log.find('\n', start) - start);
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  // Goes on after the inserted value, so a value containing the placeholder is not replaced again
  // without end.
  for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
    text.replace(at, placeholder.size(), value);
}

}  // namespace korvex::test
