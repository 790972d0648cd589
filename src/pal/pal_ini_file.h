// An INI file held in memory (wide build only): named sections of named keys
// with string values, read from and written to a byte stream whose locale
// converts between UTF-16 and bytes (the installer side uses CodeCvtUTF8).
// It is the exchange file between iis_probe, which writes it, and the
// product's installer actions, which read it (docs/formats/iis-probe.md).
//
// Section and key names compare without regard to case: each character is
// lower-cased through the table's locale and the results compare as UTF-16
// units, a proper prefix first. Names that compare equal are one entry that
// keeps the spelling first stored; a later store replaces only the value.
//
// Layout written: the sections in that order, an empty line between two,
// "[name]" and then one "key=value" line per key; every line ends with LF,
// nothing else is written. Reading trims blanks from each line, skips empty
// lines and lines starting with ";" or "#", takes "[" ... "]" as a header
// (the name between the first and the last character, untrimmed) and any
// other line as key "=" value, both trimmed. Keys before any header belong
// to the section with the empty name.
//
// Failures throw IniFileError: 1 the stream failed while reading, 2 while
// writing, 3 a line that is neither header nor key (reading errors carry the
// line number, counted from 1 over every line), and 4, 5, 6 for a section,
// key or value SetValue refuses (no line number). Not for use by two threads.
#pragma once

#if defined(KORVEX_PAL_WIDE)

#include <istream>
#include <locale>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "pal/pal_config.h"

namespace KORVEX_PAL_NAMESPACE {

class IniFile {
 public:
  // The writing side: an empty table that orders and trims by locale.
  explicit IniFile(const std::locale& locale);
  // The reading side: the stream's locale, the table read by Parse.
  explicit IniFile(std::istream& input);

  // Empties the table and reads the stream to its end.
  void Parse(std::istream& input);

  // The stored value, or defaultValue when the section or key is absent.
  std::u16string GetValue(std::u16string_view section, std::u16string_view key,
                          std::u16string_view defaultValue) const;

  // Stores after checking that the three texts can be written and read back
  // unchanged: a section without line breaks; a key that is trimmed, not
  // empty, holds no line break or "=" and does not begin with "[", ";" or
  // "#"; a value that is trimmed and holds no line break.
  void SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // Stores without checks, creating the section when it is missing.
  void PutValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  void Write(std::ostream& output) const;

  // What orders the names and trims the lines.
  const std::locale& Locale() const { return m_locale; }

 private:
  class NameLess {
   public:
    explicit NameLess(const std::locale& locale) : m_locale(locale) {}
    bool operator()(const std::u16string& a, const std::u16string& b) const;

   private:
    std::locale m_locale;
  };
  using KeyMap = std::map<std::u16string, std::u16string, NameLess>;
  using SectionMap = std::map<std::u16string, KeyMap, NameLess>;

  void parseLine(const std::u16string& line, std::u16string& section, std::uint64_t lineNumber);

  std::locale m_locale;
  SectionMap m_sections;
};

}  // namespace KORVEX_PAL_NAMESPACE

#endif
