// Splits one text line into a fixed number of fields of fixed size at any of
// a set of delimiter characters, without allocating per line. The peak-list
// reader uses it to split each peak line into its values (three fields of
// 10000 bytes, delimiters blank and tab).
//
// A line is cut at each delimiter that follows text, or that starts the
// line; a run of delimiters counts as one, so a line that starts with a
// delimiter leaves field 0 empty. Parsing stops once the last field has been
// closed by a delimiter: the rest of the line is ignored, or, for a strict
// parser, the line is an error. A value too long for its field is always an
// error. After an error every field is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessolin {

class CDelimitedLineParser {
 public:
  // maxFields buffers of fieldSize bytes each; a field holds at most
  // fieldSize - 1 characters and its terminating NUL. keepErrors: write error
  // texts (getErrorText); strict: a line with more than maxFields fields is
  // an error.
  CDelimitedLineParser(std::uint32_t maxFields, std::uint32_t fieldSize, bool keepErrors,
                       bool strict);

  // Splits line (null: every field empty) at any character of delimiters
  // (null or empty: no character is a delimiter).
  void parseLine(const char* line, const char* delimiters);

  // Field i as a NUL-terminated text, valid until the next parseLine. Null
  // when i is not below maxFields, or when nonEmptyOnly is set and the field
  // is empty. A bad index also writes an error text (with keepErrors).
  const char* getField(std::uint32_t i, bool nonEmptyOnly);

  // The last error text written (only with keepErrors); empty when none.
  const std::string& getErrorText() const { return m_errorText; }

 private:
  void reset();
  void setError(const char* what, std::uint32_t limit);

  std::uint32_t m_index = 0;
  std::uint32_t m_maxFields;
  std::uint32_t m_fieldSize;
  bool m_strict;
  std::vector<std::unique_ptr<char[]>> m_fields;
  bool m_keepErrors;
  std::string m_errorText;
  std::uint32_t m_length = 0;  // characters in field m_index so far
};

}  // namespace tessolin
