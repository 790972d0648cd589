/*
 * Builds indented XML in one string buffer, with m_state deciding which call is legal next. A
 * start tag is left without its closing bracket so that attributes can still be added; the next
 * child, text or end tag finishes it. The stack of open element names supplies both the end tags
 * and the indentation depth, while m_atLineStart and m_noChildYet decide where line breaks go.
 * Every end tag then offers the buffer to the stream through flush.
 */
#include "xml_utils/XmlTextWriter.h"

#include "pal/pal_exception.h"

namespace kxparser_internal {

namespace {
constexpr const char* kInvalidTransition = "Invalid xml state/transition";
}

XmlTextWriter::XmlTextWriter(std::ostream& out, std::size_t flushThreshold, std::size_t indentWidth,
                             char indentChar)
    : m_out(&out),
      m_flushThreshold(flushThreshold),
      m_indentWidth(indentWidth),
      m_indentChar(indentChar) {}

XmlTextWriter::~XmlTextWriter() {
  try {
    flush(true);
  } catch (...) {
    // A destructor must not throw; the stream's failure state tells the owner.
  }
}

void XmlTextWriter::fail(const char* message, int line) {
  throw NARROW_CHAR_PAL::AssertFailure(message, line, __FILE__);
}

void XmlTextWriter::newlineIndent() {
  if (!m_atLineStart) {
    m_buffer += '\n';
    m_atLineStart = true;
  }
  m_buffer.append(m_indentWidth * m_openElements.size(), m_indentChar);
  m_atLineStart = false;
}

void XmlTextWriter::closeStartTag() {
  m_buffer += '>';
  m_state = kInContent;
}

void XmlTextWriter::startElement(const char* name) {
  if (name == nullptr) fail("tag_name is NULL", __LINE__);
  if (m_state != kInitial && m_state != kInStartTag && m_state != kInContent) {
    fail(kInvalidTransition, __LINE__);
  }
  if (m_state == kInStartTag) closeStartTag();
  // Runs before the name is pushed, so the depth counts only the ancestors: with the default width
  // of 2, a root gets no indent and its child gets two spaces.
  newlineIndent();
  m_buffer += '<';
  m_buffer += name;
  m_openElements.emplace_back(name);
  m_state = kInStartTag;
  m_noChildYet = true;
}

void XmlTextWriter::attribute(const char* name, const std::string& value) {
  if (name == nullptr) fail("attr_nm is NULL", __LINE__);
  if (m_state != kInStartTag) fail(kInvalidTransition, __LINE__);
  m_buffer += ' ';
  m_buffer += name;
  m_buffer += "=\"";
  // appendEscaped looks at this state: a double quote is escaped inside an attribute value but
  // copied as it is in element text.
  m_state = kInAttribute;
  appendEscaped(value);
  m_state = kInStartTag;
  m_buffer += '"';
}

void XmlTextWriter::text(const std::string& value) {
  switch (m_state) {
    case kInStartTag:
      closeStartTag();
      break;
    case kInContent:
      newlineIndent();
      break;
    case kInAttribute:
      break;
    default:
      fail(kInvalidTransition, __LINE__);
  }
  appendEscaped(value);
}

void XmlTextWriter::appendEscaped(const std::string& value) {
  for (const char c : value) {
    switch (c) {
      case '<':
        m_buffer += "&lt;";
        break;
      case '>':
        m_buffer += "&gt;";
        break;
      case '&':
        m_buffer += "&amp;";
        break;
      case '"':
        m_buffer += m_state == kInAttribute ? "&quot;" : "\"";
        break;
      default:
        m_buffer += c;
    }
  }
}

void XmlTextWriter::endElement() {
  if (m_state != kInStartTag && m_state != kInContent) fail(kInvalidTransition, __LINE__);
  const std::string name = std::move(m_openElements.back());
  m_openElements.pop_back();
  if (m_state == kInStartTag) {
    m_buffer += "/>\n";
  } else {
    // Text directly after the start tag keeps its end tag on the same line. Once a child has
    // ended, the end tag goes on its own line, at the element's own depth because its name is
    // already popped.
    if (m_atLineStart || !m_noChildYet) newlineIndent();
    m_buffer += "</";
    m_buffer += name;
    m_buffer += ">\n";
  }
  m_atLineStart = true;
  m_noChildYet = false;
  m_state = m_openElements.empty() ? kComplete : kInContent;
  flush(false);
}

void XmlTextWriter::simpleElement(const std::string& name, const std::string& value) {
  startElement(name.c_str());
  text(value);
  endElement();
}

void XmlTextWriter::flush(bool force) {
  // With the default threshold, 4096 buffered bytes stay in the middle of a document and 4097 are
  // written. A limit of 0 writes whatever there is.
  const std::size_t limit =
      (force || m_state == kInitial || m_state == kComplete) ? 0 : m_flushThreshold;
  if (m_buffer.size() > limit) {
    m_out->write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_buffer.clear();
  }
}

}  // namespace kxparser_internal
