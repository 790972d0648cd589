// The process's use of Xerces-C. Every document and streaming session
// registers as a user while it lives: the first user initialises the
// library, the last one terminates it (also when that is at process exit).
// Messages raised while initialising are kept and handed to every user
// registered afterwards, so a failed initialisation makes every document
// report isOk false.
//
// Thread-safety: registration and the panic handler's sinks change only
// under mutex(); a document itself is used by one thread at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "xml_utils/kx_XmlModule.h"
#include "xml_utils/xerces/kx_XMLErrorReporter.h"
#include "xml_utils/xerces/kx_XMLMemHandler.h"

namespace kxparser_internal {

// Messages kept to be handed on later.
class kx_XmlMessageRecord : public kx_XmlMessageSink {
 public:
  void addMessage(int number, const char* first, const char* second) override;
  bool isOk() const override { return m_messages.empty(); }
  void replayTo(kx_XmlMessageSink& sink) const;

 private:
  struct Message {
    int number;
    std::vector<std::string> arguments;
  };
  std::vector<Message> m_messages;
};

class kx_XMLLibrary {
 public:
  // The one record, made on first use.
  static kx_XMLLibrary& instance();
  // The lock of every change below.
  static std::mutex& mutex();

  kx_XMLLibrary(const kx_XMLLibrary&) = delete;
  kx_XMLLibrary& operator=(const kx_XMLLibrary&) = delete;

  // Both are called with mutex() held. registerUser hands the start's
  // messages to sink (when not null) and makes sink receive the library's
  // panics.
  void registerUser(kx_XmlMessageSink* sink);
  void unregisterUser(kx_XmlMessageSink* sink);

  bool initialised() const { return m_initialised; }
  int users() const { return m_users; }
  // How often the library was started and ended by this record; diagnostic.
  int initialisations() const { return m_initialisations; }
  int terminations() const { return m_terminations; }

 private:
  kx_XMLLibrary();
  ~kx_XMLLibrary() = delete;
  void release();

  bool m_initialised = false;
  int m_users = 0;
  int m_initialisations = 0;
  int m_terminations = 0;
  kx_XMLMemHandler m_memoryManager;
  kx_XmlMessageRecord m_startupErrors;
  kx_XMLErrorReporter m_reporter{&m_startupErrors};
};

// Registration with the record while it lives.
class kx_XmlLibraryUse {
 public:
  explicit kx_XmlLibraryUse(kx_XmlMessageSink* sink);
  ~kx_XmlLibraryUse();
  kx_XmlLibraryUse(const kx_XmlLibraryUse&) = delete;
  kx_XmlLibraryUse& operator=(const kx_XmlLibraryUse&) = delete;
  // The library started.
  bool ready() const { return m_ready; }

 private:
  kx_XmlMessageSink* m_sink;
  bool m_ready = false;
};

}  // namespace kxparser_internal
