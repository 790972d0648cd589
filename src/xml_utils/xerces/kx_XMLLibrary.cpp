#include "xml_utils/xerces/kx_XMLLibrary.h"

#include <new>
#include <utility>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"

namespace kxparser_internal {

void kx_XmlMessageRecord::addMessage(int number, const char* first, const char* second) {
  Message message{number, {}};
  if (first != nullptr) message.arguments.emplace_back(first);
  if (second != nullptr) message.arguments.emplace_back(second);
  m_messages.push_back(std::move(message));
}

void kx_XmlMessageRecord::replayTo(kx_XmlMessageSink& sink) const {
  for (const Message& message : m_messages) {
    const std::vector<std::string>& a = message.arguments;
    sink.addMessage(message.number, a.size() > 0 ? a[0].c_str() : nullptr,
                    a.size() > 1 ? a[1].c_str() : nullptr);
  }
}

// Neither the lock nor the record is ever destroyed: users kept until the
// process ends (readers held by a static object) end their use from exit
// handlers, which may run after this module's static destructors.
std::mutex& kx_XMLLibrary::mutex() {
  static std::mutex* const libraryMutex = new std::mutex();
  return *libraryMutex;
}

kx_XMLLibrary& kx_XMLLibrary::instance() {
  static kx_XMLLibrary* const library = new kx_XMLLibrary();
  return *library;
}

kx_XMLLibrary::kx_XMLLibrary() = default;

void kx_XMLLibrary::registerUser(kx_XmlMessageSink* sink) {
  if (m_users++ <= 0) {
    try {
      xercesc::XMLPlatformUtils::Initialize("en_US", nullptr, &m_reporter, &m_memoryManager);
      m_initialised = true;
      ++m_initialisations;
    } catch (const xercesc::XMLException& e) {
      m_startupErrors.addMessage(kXmlLibraryFailure, xmltext::toUtf8(e.getMessage()).c_str(),
                                 nullptr);
    } catch (const std::bad_alloc& e) {
      m_startupErrors.addMessage(kXmlOutOfMemory, e.what(), nullptr);
    } catch (const kx_XMLPanic&) {
      // The panic handler has recorded the reason in m_startupErrors.
    }
  }
  if (sink != nullptr) {
    m_startupErrors.replayTo(*sink);
    m_reporter.addList(sink);
  }
}

void kx_XMLLibrary::unregisterUser(kx_XmlMessageSink* sink) {
  m_reporter.removeList(sink);
  release();
}

void kx_XMLLibrary::release() {
  if (--m_users >= 1) return;
  if (m_initialised) {
    xercesc::XMLPlatformUtils::Terminate();
    ++m_terminations;
  }
  m_initialised = false;
  m_users = 0;
}

kx_XmlLibraryUse::kx_XmlLibraryUse(kx_XmlMessageSink* sink) : m_sink(sink) {
  std::lock_guard<std::mutex> guard(kx_XMLLibrary::mutex());
  kx_XMLLibrary::instance().registerUser(m_sink);
  m_ready = kx_XMLLibrary::instance().initialised();
}

kx_XmlLibraryUse::~kx_XmlLibraryUse() {
  std::lock_guard<std::mutex> guard(kx_XMLLibrary::mutex());
  kx_XMLLibrary::instance().unregisterUser(m_sink);
}

}  // namespace kxparser_internal
