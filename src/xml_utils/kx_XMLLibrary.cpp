/*
 * Counts the users of Xerces-C so that the first registration starts the library and the last
 * release ends it. A start that throws leaves m_initialised false, yet its user still counts, so
 * the start is tried again only once the count has fallen back to zero. Both ways out,
 * unregisterUser and the destructor, go through release.
 */
#include "xml_utils/kx_XMLLibrary.h"

#include <new>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"

namespace kxparser_internal {

tessolin::kx_parsermutex& kx_XMLLibrary::mutex() {
  // Made before the record (see instance), so it is destroyed after it.
  static tessolin::kx_parsermutex libraryMutex;
  return libraryMutex;
}

kx_XMLLibrary& kx_XMLLibrary::instance() {
  mutex();
  static kx_XMLLibrary library;
  return library;
}

kx_XMLLibrary::kx_XMLLibrary() = default;

kx_XMLLibrary::~kx_XMLLibrary() {
  tessolin::kx_parsermutexGuard guard(mutex());
  release();
}

void kx_XMLLibrary::registerUser(tessolin::kx_errs* errs) {
  if (m_users++ <= 0) {
    try {
      xercesc::XMLPlatformUtils::Initialize("en_US", nullptr, &m_reporter, &m_memoryManager);
      m_initialised = true;
      ++m_initialisations;
    } catch (const xercesc::XMLException& e) {
      m_startupErrors.addMessage(kXmlLibraryFailure, xmltext::toUtf8(e.getMessage()).c_str());
    } catch (const std::bad_alloc& e) {
      m_startupErrors.addMessage(kXmlOutOfMemory, e.what());
    } catch (const kx_XMLPanic&) {
      // The panic handler has recorded the reason in m_startupErrors.
    }
  }
  if (errs != nullptr) {
    errs->appendFrom(m_startupErrors);
    m_reporter.addList(errs);
  }
}

void kx_XMLLibrary::unregisterUser(tessolin::kx_errs* errs) {
  m_reporter.removeList(errs);
  release();
}

void kx_XMLLibrary::release() {
  if (--m_users >= 1) return;
  if (m_initialised) {
    xercesc::XMLPlatformUtils::Terminate();
    ++m_terminations;
  }
  m_initialised = false;
  // Brings the count back from -1 when the destructor calls release with no user registered; the
  // test on m_initialised has then already skipped Terminate.
  m_users = 0;
}

}  // namespace kxparser_internal
