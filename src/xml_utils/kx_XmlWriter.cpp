/*
 * Turns numbers, booleans and strings into C strings and hands them to the setText and
 * setAttribute that the concrete writer implements, so each writer gets the same number format.
 */
#include "xml_utils/kx_XmlWriter.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace kxparser_internal {

namespace {

// Formats in full however long the result: a number is never cut short.
template <typename... Args>
std::string formatNumber(const char* format, Args... args) {
  char small[64];
  const int length = std::snprintf(small, sizeof small, format, args...);
  if (length < 0) return std::string();
  // The length leaves out the terminating zero, so 63 characters still fit and 64 do not. For
  // example 1e100 with precision 2 needs 104 characters and is formatted again into 105 bytes.
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::vector<char> large(static_cast<std::size_t>(length) + 1);
  std::snprintf(large.data(), large.size(), format, args...);
  return std::string(large.data(), static_cast<std::size_t>(length));
}

}  // namespace

void kx_XmlWriter::setAttribute(const kx_XMLElement& element, const char* name,
                                const std::string& value, bool asAttribute) {
  // Passed on as a C string, so the value ends at its first zero byte.
  setAttribute(element, name, value.c_str(), asAttribute);
}

void kx_XmlWriter::setTextDouble(const kx_XMLElement& element, double value, int precision) {
  setText(element, formatNumber("%.*f", precision, value).c_str());
}

void kx_XmlWriter::setIntAttribute(const kx_XMLElement& element, const char* name, int value,
                                   bool asAttribute) {
  setAttribute(element, name, formatNumber("%d", value).c_str(), asAttribute);
}

void kx_XmlWriter::setTextInt(const kx_XMLElement& element, int value) {
  setText(element, formatNumber("%d", value).c_str());
}

void kx_XmlWriter::setTextUInt64(const kx_XMLElement& element, std::uint64_t value) {
  // The stream picks the conversion by type, which avoids a printf length modifier that differs
  // between platforms.
  std::ostringstream text;
  text << value;
  setText(element, text.str().c_str());
}

void kx_XmlWriter::setTextBool(const kx_XMLElement& element, bool value) {
  setText(element, value ? "true" : "false");
}

}  // namespace kxparser_internal
