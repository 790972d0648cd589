// Writes indented XML text to an output stream as a state machine that
// accepts only a legal order of calls: start tags, attributes while a start
// tag is open, text, end tags, one root element. Special characters are
// escaped; bytes are otherwise copied unchanged (no encoding conversion). An
// illegal call throws NARROW_CHAR_PAL::AssertFailure and writes nothing.
//
// Text is collected in a buffer and written out when an end tag leaves more
// than flushThreshold bytes in it, when the document is complete, and on
// flush(true) or destruction. Write errors of the stream are not checked here.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kxparser_internal {

class XmlTextWriter {
 public:
  enum State : int {
    kInitial = 0,      // nothing written
    kComplete = 1,     // the root element has been closed
    kInStartTag = 2,   // attributes may follow
    kInAttribute = 3,  // writing an attribute value
    kInContent = 4,    // inside an element's content
  };

  explicit XmlTextWriter(std::ostream& out, std::size_t flushThreshold = 4096,
                         std::size_t indentWidth = 2, char indentChar = ' ');
  // Writes out what is buffered; never throws.
  ~XmlTextWriter();
  XmlTextWriter(const XmlTextWriter&) = delete;
  XmlTextWriter& operator=(const XmlTextWriter&) = delete;

  void startElement(const char* name);
  void attribute(const char* name, const std::string& value);
  void text(const std::string& value);
  void endElement();
  void simpleElement(const std::string& name, const std::string& value);
  void flush(bool force);

  int state() const { return m_state; }
  std::size_t depth() const { return m_openElements.size(); }

 private:
  [[noreturn]] static void fail(const char* message, int line);
  void newlineIndent();
  void closeStartTag();
  void appendEscaped(const std::string& value);

  std::ostream* m_out;
  std::string m_buffer;
  std::size_t m_flushThreshold;
  std::size_t m_indentWidth;
  char m_indentChar;
  bool m_atLineStart = true;
  bool m_noChildYet = true;
  int m_state = kInitial;
  std::vector<std::string> m_openElements;
};

}  // namespace kxparser_internal
