/*
 * Puts one interface in front of two targets: a document object supplied by the XML module and a
 * writer that streams to a file. Reading calls go through document(), which creates the module's
 * document on first use, and they fall back to a neutral result when there is none. Building calls
 * choose the streaming writer while its file is open. The typed getters fetch text through
 * readAttribute or getText and convert it here; the attribute getters report bad numbers to
 * m_errs, while the text getters quietly return 0. m_source remembers the last input for messages.
 */
#include "xml_utils/kx_XMLHelper.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "platform/regular_file.h"
#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XmlModuleLoader.h"

namespace kxparser_internal {

namespace {

// "%d": leading blanks and a sign allowed, text after the number ignored. A
// number that does not fit an int is not read.
bool scanInt(const std::string& text, int& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never resets it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  // ERANGE catches overflow of long, and the int limits catch the rest where long is wider:
  // "3000000000" is refused on either kind of platform. "12abc" gives 12, while "abc" leaves end
  // at start and is refused, with value untouched.
  if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool scanDouble(const std::string& text, double& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtod also accepts "nan" and "inf" and returns infinity for a number too large, and none of
  // these is refused here. A caller that needs a finite number has to test for it, as checkMass
  // does.
  const double parsed = std::strtod(start, &end);
  if (end == start) return false;
  value = parsed;
  return true;
}

const std::string kDefaultEncoding = "UTF-8";

// " line N" of the first line of file path that holds name="value" (or
// with single quotes); "" when there is none (a buffer, an attribute
// written as a child element or over several lines).
std::string lineOfAttribute(const std::string& path, const char* name, const std::string& value) {
  const std::string doubleQuoted = std::string(name) + "=\"" + value + "\"";
  const std::string singleQuoted = std::string(name) + "='" + value + "'";
  korvex::platform::RegularFileInput in(path);
  std::string line;
  // A path that can't be opened, such as the name of a buffer, ends the loop at once and gives the
  // empty result.
  for (long number = 1; std::getline(in, line); ++number) {
    if (line.find(doubleQuoted) != std::string::npos ||
        line.find(singleQuoted) != std::string::npos) {
      return " line " + std::to_string(number);
    }
  }
  return "";
}

}  // namespace

kx_XMLHelper::kx_XMLHelper(tessolin::kx_errs* errs, bool validate, bool createSchemaInfo)
    : m_errs(errs), m_sink(errs), m_validate(validate), m_createSchemaInfo(createSchemaInfo) {}

kx_XMLHelper::~kx_XMLHelper() { m_saxWriter.close(); }

kx_XmlDocument* kx_XMLHelper::document() {
  // m_moduleMissing makes a failure final for this helper: later calls return null at once, so the
  // reason is added to the error list only once.
  if (m_document != nullptr || m_moduleMissing) return m_document.get();
  if (const kx_XmlModuleEntry* module = xmlModule()) {
    m_document = module->makeDocument(&m_sink, m_validate, m_createSchemaInfo);
    if (m_document == nullptr) {
      m_moduleMissing = true;
      if (m_errs != nullptr) m_errs->addMessage(kXmlOutOfMemory, "the XML document");
    }
  } else {
    m_moduleMissing = true;
    if (m_errs != nullptr) m_errs->addMessage(kXmlLibraryFailure, xmlModuleError().c_str());
  }
  return m_document.get();
}

bool kx_XMLHelper::isOk() const {
  // These flags come first because a refused path or a missing module leaves m_document null or
  // still holding the state of an earlier load. Without a document, the caller's error list
  // decides, and without a list the answer is true.
  if (m_moduleMissing || m_readFailed) return false;
  if (m_document != nullptr) return m_document->isOk();
  return m_errs == nullptr || m_errs->isOk();
}

const std::string& kx_XMLHelper::getEncoding() const {
  return m_document != nullptr ? m_document->getEncoding() : kDefaultEncoding;
}

bool kx_XMLHelper::loadFile(const char* path, const char* schemaLocation) {
  m_source = path != nullptr ? path : "";
  std::string bytes;
  // Reading comes before document(), so a refused path does not open the XML module. m_source must
  // already be set, since readWholeFile opens that name and reports it.
  m_readFailed = !readWholeFile(bytes);
  if (m_readFailed) return false;
  kx_XmlDocument* d = document();
  return d != nullptr && d->loadFile(m_source.c_str(), schemaLocation, bytes);
}

bool kx_XMLHelper::readWholeFile(std::string& bytes) {
  // One open, through the door, and the parser reads what it read: a check
  // and a second open by name would leave a moment for a FIFO to be swapped
  // in that the parser would then wait on.
  korvex::platform::RegularFileInput in(m_source, std::ios::binary);
  int error = in.error();
  if (in.is_open()) {
    std::ostringstream whole;
    // For an empty file nothing is inserted and whole gets its failbit. That bit is not tested, so
    // an empty file counts as read and reaches the parser as zero bytes.
    whole << in.rdbuf();
    if (!in.bad()) {
      bytes = std::move(whole).str();
      return true;
    }
    error = EIO;
  }
  if (m_errs != nullptr) {
    m_errs->addMessage(kXmlLoadFailed, m_source.c_str(),
                       korvex::platform::openFailureReason(error).c_str());
  }
  return false;
}

bool kx_XMLHelper::loadBuffer(const char* bufferId, const char* schemaLocation, const char* bytes,
                              unsigned length) {
  m_source = bufferId != nullptr ? bufferId : "";
  // Clears the mark of an earlier refused file, which would otherwise keep isOk false after a good
  // buffer.
  m_readFailed = false;
  kx_XmlDocument* d = document();
  return d != nullptr && d->loadBuffer(bufferId, schemaLocation, bytes, length);
}

kx_XMLElement kx_XMLHelper::getRootElement() {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->getRootElement() : kx_XMLElement();
}

kx_XMLElement kx_XMLHelper::getChildElement(const kx_XMLElement& parent, const char* name,
                                            int index) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->getChildElement(parent, name, index) : kx_XMLElement();
}

bool kx_XMLHelper::hasChildElement(const kx_XMLElement& parent, const char* name, int index) {
  kx_XmlDocument* d = document();
  return d != nullptr && d->hasChildElement(parent, name, index);
}

int kx_XMLHelper::countChildElements(const kx_XMLElement& parent, const char* name) {
  kx_XmlDocument* d = document();
  // Without a document the count is -1, which keeps this failure apart from a parent that has no
  // matching children, so test for a negative result before using it as a size.
  return d != nullptr ? d->countChildElements(parent, name) : -1;
}

kx_XMLChildList kx_XMLHelper::getChildList(const kx_XMLElement& parent, const char* name) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->getChildList(parent, name) : kx_XMLChildList();
}

int kx_XMLHelper::listFirst(const kx_XMLChildList& list) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->listFirst(list) : 0;
}

void kx_XMLHelper::listNext(const kx_XMLChildList& list, int& position) {
  if (kx_XmlDocument* d = document()) d->listNext(list, position);
}

bool kx_XMLHelper::listAtEnd(const kx_XMLChildList& list, int position) {
  kx_XmlDocument* d = document();
  // Reports the end when there is no document, so a loop over listFirst, listAtEnd and listNext
  // stops before its first item.
  return d == nullptr || d->listAtEnd(list, position);
}

kx_XMLElement kx_XMLHelper::listItem(const kx_XMLChildList& list, int position) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->listItem(list, position) : kx_XMLElement();
}

// Assigning an empty list drops what the handle held; the document is not involved.
void kx_XMLHelper::releaseChildList(kx_XMLChildList& list) { list = kx_XMLChildList(); }

std::string kx_XMLHelper::getElementName(const kx_XMLElement& element) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->getElementName(element) : std::string();
}

std::vector<std::string> kx_XMLHelper::getAttributeNames(const kx_XMLElement& element) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->getAttributeNames(element) : std::vector<std::string>();
}

bool kx_XMLHelper::readAttribute(const kx_XMLElement& element, const char* name, std::string& out,
                                 bool required) {
  kx_XmlDocument* d = document();
  return d != nullptr && d->readAttribute(element, name, out, required);
}

bool kx_XMLHelper::hasAttribute(const kx_XMLElement& element, const char* name) {
  std::string ignored;
  // Passing false for required keeps a missing attribute from being reported as an error. A child
  // element of that name counts as well, because readAttribute falls back to it.
  return readAttribute(element, name, ignored, false);
}

std::string kx_XMLHelper::getAttribute(const kx_XMLElement& element, const char* name,
                                       bool required, const char* defaultValue) {
  std::string value;
  // required affects only the reporting: the default is returned for a missing value either way,
  // and a null default becomes an empty string.
  if (readAttribute(element, name, value, required)) return value;
  return defaultValue != nullptr ? defaultValue : "";
}

int kx_XMLHelper::getIntAttribute(const kx_XMLElement& element, const char* name, bool required,
                                  int defaultValue) {
  std::string text;
  if (!readAttribute(element, name, text, required)) return defaultValue;
  int value = 0;
  // An attribute that is present but empty fails here too, so it adds a message before the default
  // is returned, unlike in getDoubleAttribute.
  if (scanInt(text, value)) return value;
  if (m_errs != nullptr) m_errs->addMessage(kXmlWrongFormat, name, text.c_str());
  return defaultValue;
}

double kx_XMLHelper::getDoubleAttribute(const kx_XMLElement& element, const char* name,
                                        bool required, double defaultValue) {
  std::string text;
  // An empty text must be caught before scanDouble, which would refuse it and cause a wrong-format
  // message.
  if (!readAttribute(element, name, text, required) || text.empty()) return defaultValue;
  double value = 0;
  if (scanDouble(text, value)) return value;
  if (m_errs != nullptr) m_errs->addMessage(kXmlWrongFormat, name, text.c_str());
  return defaultValue;
}

bool kx_XMLHelper::checkMass(const char* name, const std::string& text, double value) {
  // The limit itself is allowed on both sides: 100000 and -100000 pass, 100000.5 does not. NaN and
  // the infinities, which scanDouble lets through, stop at isfinite.
  if (std::isfinite(value) && std::fabs(value) <= kMaxMassMagnitude) return true;
  if (m_errs != nullptr) {
    // The source is searched for the line only after a value has failed, so good values cost no
    // second read of the file. text has to be spelled as in the file, since the search compares it
    // literally.
    const std::string where = text + " in " + m_source + lineOfAttribute(m_source, name, text);
    m_errs->addMessage(kXmlWrongFormat, name, where.c_str());
  }
  return false;
}

std::string kx_XMLHelper::getText(const kx_XMLElement& element) {
  // Answers a null handle before document() is called, so it neither opens the module nor adds a
  // message.
  if (element.isNull()) return std::string();
  kx_XmlDocument* d = document();
  return d != nullptr ? d->getText(element) : std::string();
}

int kx_XMLHelper::getTextInt(const kx_XMLElement& element) {
  int value = 0;
  // Text that can't be read and a real 0 give the same result, without a message; use
  // getIntAttribute where the difference matters.
  return scanInt(getText(element), value) ? value : 0;
}

double kx_XMLHelper::getTextFloat(const kx_XMLElement& element) {
  const std::string text = getText(element);
  const char* start = text.c_str();
  char* end = nullptr;
  // The value is rounded to float before it is widened, so "0.1" comes back as about 0.10000000149
  // and should not be compared with the double 0.1.
  const float value = std::strtof(start, &end);
  return end == start ? 0.0 : static_cast<double>(value);
}

std::int64_t kx_XMLHelper::getTextInt64(const kx_XMLElement& element) {
  std::istringstream in(getText(element));
  std::int64_t value = 0;
  // On overflow the extraction stores the nearest limit and fails, so this test is what turns such
  // text into 0. Characters after the number are ignored: "12abc" gives 12.
  if (!(in >> value)) return 0;
  return value;
}

bool kx_XMLHelper::getTextBool(const kx_XMLElement& element) {
  const std::string text = getText(element);
  // The text is not trimmed, and "1" must match exactly: " 1" and "01" are both false.
  return tessolin::textcase::equalsIgnoreCase(text, "true") ||
         tessolin::textcase::equalsIgnoreCase(text, "yes") || text == "1";
}

std::string kx_XMLHelper::stripNonAscii(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // The cast is needed where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison. In UTF-8 every byte of a non-ASCII character is in that range, so the whole
    // character goes and "café" becomes "caf".
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  return out;
}

// The building operations go to the streaming writer while it has a file
// open, and to the module's document otherwise.

kx_XMLElement kx_XMLHelper::createDocument(const char* rootName,
                                           const char* noNamespaceSchemaLocation) {
  // The target is chosen anew on each building call. A handle from the streaming writer points to
  // that writer's own record and means nothing to the module's document, so keep the file open
  // until the last call that uses such handles.
  if (m_saxWriter.isOpen()) return m_saxWriter.createDocument(rootName, noNamespaceSchemaLocation);
  kx_XmlDocument* d = document();
  return d != nullptr ? d->createDocument(rootName, noNamespaceSchemaLocation) : kx_XMLElement();
}

kx_XMLElement kx_XMLHelper::createDocumentNS(const char* rootName, const char* namespaceUri,
                                             const char* prefix, const char* schemaLocation,
                                             const char* majorVersion, const char* minorVersion) {
  if (m_saxWriter.isOpen()) {
    return m_saxWriter.createDocumentNS(rootName, namespaceUri, prefix, schemaLocation,
                                        majorVersion, minorVersion);
  }
  kx_XmlDocument* d = document();
  return d != nullptr ? d->createDocumentNS(rootName, namespaceUri, prefix, schemaLocation,
                                            majorVersion, minorVersion)
                      : kx_XMLElement();
}

kx_XMLElement kx_XMLHelper::createChildElement(const kx_XMLElement& parent, const char* name) {
  if (m_saxWriter.isOpen()) return m_saxWriter.createChildElement(parent, name);
  kx_XmlDocument* d = document();
  return d != nullptr ? d->createChildElement(parent, name) : kx_XMLElement();
}

void kx_XMLHelper::setAttribute(const kx_XMLElement& element, const char* name, const char* value,
                                bool asAttribute) {
  if (m_saxWriter.isOpen()) {
    m_saxWriter.setAttribute(element, name, value, asAttribute);
  } else if (kx_XmlDocument* d = document()) {
    d->setAttribute(element, name, value, asAttribute);
  }
}

void kx_XMLHelper::setText(const kx_XMLElement& element, const char* text) {
  if (m_saxWriter.isOpen()) {
    m_saxWriter.setText(element, text);
  } else if (kx_XmlDocument* d = document()) {
    d->setText(element, text);
  }
}

std::string kx_XMLHelper::toText(const char* documentName, std::string& out) {
  // Output works on the module's document even while a stream is open; what was streamed is not
  // part of it.
  kx_XmlDocument* d = document();
  return d != nullptr ? d->toText(documentName, out) : xmlModuleError();
}

std::string kx_XMLHelper::validateAgainstSchema(const char* documentName,
                                                const char* schemaLocation) {
  kx_XmlDocument* d = document();
  return d != nullptr ? d->validateAgainstSchema(documentName, schemaLocation) : xmlModuleError();
}

bool kx_XMLHelper::saveFile(const char* path) {
  kx_XmlDocument* d = document();
  // False without a document; document() has then already put the reason on the error list, if
  // there is one.
  return d != nullptr && d->saveFile(path);
}

}  // namespace kxparser_internal
