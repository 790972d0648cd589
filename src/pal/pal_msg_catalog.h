// Turns a numeric message id into text: from a message file chosen by the
// user's language when the catalogue has a base name, else from the C
// library's texts for errno values. One catalogue may serve many threads; every
// lookup, loading included, holds the catalogue's lock.
//
// Message files stand in for language resource libraries: the file
// getDirectory() + baseName + four lower-case hex digits of the language id +
// ".msg" (msg0407.msg for German, Germany), falling back to the digits 0809.
// The language id is the Windows-style one derived from LC_ALL, LC_MESSAGES or
// LANG (the first one set); 0409 when none names a known language. The format
// is in docs/formats/message-file.md.
#pragma once

#include <cstdint>
#include <locale>
#include <map>
#include <optional>
#include <string>

#include "pal/pal_config.h"
#include "pal/pal_mutex.h"

namespace KORVEX_PAL_NAMESPACE {

class MsgCatalog {
 public:
  // An empty base name means the C library's texts only.
  explicit MsgCatalog(std::string baseName);
  virtual ~MsgCatalog() = default;
  MsgCatalog(const MsgCatalog&) = delete;
  MsgCatalog& operator=(const MsgCatalog&) = delete;

  // The message file's text for id, else the C library's, else "Message 0x"
  // id in lower-case hex " not found in the catalog.". Trailing blanks and
  // line breaks are removed.
  String getMessage(std::uint32_t id);

  // Loads the message file once; false (and tried again on the next lookup)
  // when there is no base name or neither file can be read.
  bool ensureLoaded();

  // The language id the message file is chosen by.
  static std::uint16_t userLanguageId();

 protected:
  // Directory prefix of the message file name, ending in "/" when not empty;
  // empty means relative to the working directory.
  virtual std::string getDirectory() const;

 private:
  bool loadFile(const std::string& path);
  std::optional<String> systemText(std::uint32_t id) const;

  Mutex m_lock;
  bool m_loaded = false;
  std::string m_baseName;
  std::locale m_locale;
  std::map<std::uint32_t, String> m_library;
};

}  // namespace KORVEX_PAL_NAMESPACE
