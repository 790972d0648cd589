// The process's use of Xerces-C. Every kx_XMLHelper registers as a user while
// it lives: the first user initialises the library, the last one terminates
// it, and the record's destructor at process exit terminates a library that a
// leaked helper left initialised. Messages raised while initialising are kept
// in startupErrors and handed to every helper created afterwards, so a failed
// initialisation makes every helper report isOk false.
//
// Thread-safety: registration and the panic handler's lists change only under
// the library-use mutex; a helper itself is used by one thread at a time.
#pragma once

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_parsermutex.h"
#include "xml_utils/kx_XMLErrorReporter.h"
#include "xml_utils/kx_XMLMemHandler.h"

namespace kxparser_internal {

class kx_XMLLibrary {
 public:
  // The one record, made on first use.
  static kx_XMLLibrary& instance();
  // The lock of every change below.
  static tessolin::kx_parsermutex& mutex();

  kx_XMLLibrary(const kx_XMLLibrary&) = delete;
  kx_XMLLibrary& operator=(const kx_XMLLibrary&) = delete;

  // Both are called with mutex() held. registerUser hands startupErrors to
  // errs (when not null) and makes errs receive the library's panics.
  void registerUser(tessolin::kx_errs* errs);
  void unregisterUser(tessolin::kx_errs* errs);

  bool initialised() const { return m_initialised; }
  int users() const { return m_users; }
  // How often the library was started and ended by this record; diagnostic.
  int initialisations() const { return m_initialisations; }
  int terminations() const { return m_terminations; }
  const tessolin::kx_errs& startupErrors() const { return m_startupErrors; }

 private:
  kx_XMLLibrary();
  ~kx_XMLLibrary();
  void release();

  bool m_initialised = false;
  int m_users = 0;
  int m_initialisations = 0;
  int m_terminations = 0;
  kx_XMLMemHandler m_memoryManager;
  tessolin::kx_errs m_startupErrors{2, true, 3};
  kx_XMLErrorReporter m_reporter{&m_startupErrors};
};

}  // namespace kxparser_internal
