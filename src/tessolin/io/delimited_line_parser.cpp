/*
 * Cuts a line into buffers that the constructor allocates once and every line reuses. parseLine
 * empties them, walks the line once and appends each text character to the buffer at m_index,
 * while a counted delimiter moves m_index on. getField hands out pointers into those same buffers,
 * so the next parseLine overwrites what they show.
 */
#include "tessolin/io/delimited_line_parser.h"

#include <algorithm>
#include <cstring>

namespace tessolin {

CDelimitedLineParser::CDelimitedLineParser(std::uint32_t maxFields, std::uint32_t fieldSize,
                                           bool keepErrors, bool strict)
    : m_maxFields(maxFields), m_fieldSize(fieldSize), m_strict(strict), m_keepErrors(keepErrors) {
  // Even a field size of 0 gets room for the terminating NUL, so that every
  // field reads as a valid (empty) text.
  const std::size_t bytes = std::max<std::uint32_t>(fieldSize, 1);
  m_fields.reserve(maxFields);
  for (std::uint32_t i = 0; i < maxFields; ++i) {
    m_fields.push_back(std::make_unique<char[]>(bytes));
  }
}

void CDelimitedLineParser::reset() {
  m_index = 0;
  m_length = 0;
  // Clearing the first byte is enough to make a field read as empty. The error text is left alone,
  // so it may still describe an earlier line.
  for (auto& field : m_fields) field[0] = '\0';
}

void CDelimitedLineParser::setError(const char* what, std::uint32_t limit) {
  if (!m_keepErrors) return;
  m_errorText =
      what + std::to_string(limit) + " provided, max " + std::to_string(limit) + " expected.";
}

void CDelimitedLineParser::parseLine(const char* line, const char* delimiters) {
  reset();
  if (line == nullptr) return;
  const char* delimiterSet = delimiters != nullptr ? delimiters : "";
  const std::uint32_t capacity = m_fieldSize > 0 ? m_fieldSize - 1 : 0;

  bool afterText = false;
  for (const char* p = line; *p != '\0'; ++p) {
    const bool isDelimiter = std::strchr(delimiterSet, *p) != nullptr;
    if (isDelimiter) {
      // With a blank as delimiter, " a  b" gives "", "a" and "b": the leading blank moves on to
      // field 1, and the second blank after "a" is skipped.
      if (!afterText && p != line) continue;  // a run of delimiters counts as one
      afterText = false;
      ++m_index;
      m_length = 0;
    }
    if (m_index >= m_maxFields) {
      // A further field begins (or none can be held at all).
      if (m_strict) {
        setError("Invalid format - too many delimiters in line:", m_maxFields);
        reset();
      }
      return;
    }
    if (isDelimiter) continue;

    // A field size of 4 leaves a capacity of 3, so "abcd" fails at "d".
    if (m_length >= capacity) {
      setError("Invalid format - single element too long:", m_fieldSize);
      reset();
      return;
    }
    char* field = m_fields[m_index].get();
    field[m_length++] = *p;
    field[m_length] = '\0';
    afterText = true;
  }
}

const char* CDelimitedLineParser::getField(std::uint32_t i, bool nonEmptyOnly) {
  if (i >= m_maxFields) {
    if (m_keepErrors) m_errorText = "Cannot get buffer at index " + std::to_string(i);
    return nullptr;
  }
  const char* field = m_fields[i].get();
  if (nonEmptyOnly && field[0] == '\0') return nullptr;
  return field;
}

}  // namespace tessolin
