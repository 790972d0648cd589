/*
 * Looks up message texts, loading the catalogue's file on demand. getMessage first asks
 * ensureLoaded, which derives a language id from the environment and lets loadFile try the
 * matching file and then the fallback one. An id without an entry there goes on to systemText, and
 * a number unknown to both gets a made-up message. The loaded flag and the map are shared between
 * threads and are touched only under m_lock.
 */
#include "pal/pal_msg_catalog.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"
#include "platform/regular_file.h"

namespace KORVEX_PAL_NAMESPACE {

namespace {

struct LanguageRow {
  std::string_view tag;  // language, or language_TERRITORY
  std::uint16_t id;
};

// Windows language ids of the locale names users set. A territory row is
// tried before its language's row; a language row carries the default
// sub-language.
constexpr std::array<LanguageRow, 40> kLanguages = {{
    {"en_GB", 0x0809}, {"en_AU", 0x0c09}, {"en_CA", 0x1009}, {"en_IE", 0x1809}, {"en_NZ", 0x1409},
    {"de_AT", 0x0c07}, {"de_CH", 0x0807}, {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c}, {"fr_CH", 0x100c},
    {"es_MX", 0x080a}, {"es_ES", 0x0c0a}, {"pt_PT", 0x0816}, {"zh_CN", 0x0804}, {"zh_SG", 0x1004},
    {"zh_HK", 0x0c04}, {"zh_TW", 0x0404}, {"nl_BE", 0x0813}, {"en", 0x0409},    {"de", 0x0407},
    {"fr", 0x040c},    {"es", 0x0c0a},    {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412},
    {"zh", 0x0804},    {"pt", 0x0416},    {"ru", 0x0419},    {"nl", 0x0413},    {"sv", 0x041d},
    {"da", 0x0406},    {"fi", 0x040b},    {"nb", 0x0414},    {"no", 0x0414},    {"pl", 0x0415},
    {"cs", 0x0405},    {"hu", 0x040e},    {"el", 0x0408},    {"tr", 0x041f},    {"he", 0x040d},
}};

// The default replaces an unknown user language; the fallback is the second file tried when the
// first is unusable. With no language set, 0409 is tried and then 0809.
constexpr std::uint16_t kDefaultLanguage = 0x0409;
constexpr std::uint16_t kFallbackLanguage = 0x0809;

// Matches the whole tag, case included, so the order of the rows does not affect the result;
// userLanguageId does the widening from territory to language.
std::optional<std::uint16_t> findLanguage(std::string_view tag) {
  for (const LanguageRow& row : kLanguages)
    if (row.tag == tag) return row.id;
  return std::nullopt;
}

std::string languageDigits(std::uint16_t id) {
  // Four padded digits and the terminator fit, since a 16-bit id has no more: 0x0407 gives "0407".
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(id));
  return digits;
}

String fromSystemBytes(const std::string& bytes) {
#if defined(KORVEX_PAL_WIDE)
  try {
    return fromUtf8(bytes);
  } catch (const StrCodeCvtError&) {
    // Not UTF-8: a single-byte charset; keep each byte's value.
    String text;
    for (unsigned char c : bytes) text.push_back(c);
    return text;
  }
#else
  return bytes;
#endif
}

// Message files are UTF-8; an invalid one throws and is not used.
String fileText(const std::string& bytes) {
#if defined(KORVEX_PAL_WIDE)
  return fromUtf8(bytes);
#else
  return bytes;
#endif
}

}  // namespace

MsgCatalog::MsgCatalog(std::string baseName)
    : m_baseName(std::move(baseName)), m_locale(userLocale()) {}

std::string MsgCatalog::getDirectory() const { return std::string(); }

std::uint16_t MsgCatalog::userLanguageId() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    name = std::getenv(variable);
    // A variable set to an empty string counts as unset, and the next one is tried.
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr || *name == '\0') return kDefaultLanguage;
  // language[_TERRITORY][.charset][@modifier]
  std::string_view tag(name);
  // "de_DE.UTF-8" is cut to "de_DE", which has no row, then to "de", which gives 0x0407. "C"
  // matches nothing and ends at the default.
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (auto id = findLanguage(tag)) return *id;
  if (auto id = findLanguage(tag.substr(0, tag.find('_')))) return *id;
  return kDefaultLanguage;
}

bool MsgCatalog::ensureLoaded() {
  // getMessage calls this with m_lock already held, so the code relies on Mutex letting its owner
  // lock it again.
  MutexLock hold(m_lock);
  if (m_loaded) return true;
  if (m_baseName.empty()) return false;
  // getDirectory is virtual and is asked here rather than in the constructor, where a derived
  // class's override would not yet be in effect.
  const std::string stem = getDirectory() + m_baseName;
  for (std::uint16_t language : {userLanguageId(), kFallbackLanguage}) {
    if (loadFile(stem + languageDigits(language) + ".msg")) {
      m_loaded = true;
      return true;
    }
  }
  return false;
}

// A file that cannot be read whole, or has a malformed line, is not used.
bool MsgCatalog::loadFile(const std::string& path) {
  korvex::platform::RegularFileInput file(path, std::ios::binary);
  if (!file) return false;
  // Filled separately and moved into m_library only at the end, so a file rejected halfway leaves
  // no entries behind.
  std::map<std::uint32_t, String> texts;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    try {
      // The id is hexadecimal: "1f", a tab and a text define id 31. Parsing by the classic locale
      // keeps the user's number format out of it. A repeated id keeps its last text, and later
      // tabs belong to the text.
      const auto id = fromString<std::uint32_t>(std::string_view(line).substr(0, tab), 16,
                                                std::locale::classic());
      texts[id] = fileText(line.substr(tab + 1));
    } catch (const Exception&) {
      return false;
    }
  }
  // getline also stops at the normal end of the file, so only bad() marks a read error.
  if (file.bad()) return false;
  m_library = std::move(texts);
  return true;
}

std::optional<String> MsgCatalog::systemText(std::uint32_t id) const {
  // Larger ids would not fit the int that the C library functions take.
  if (id > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  const int error = static_cast<int>(id);
  // strerror_r makes up "Unknown error N" for numbers without a name; those
  // count as having no text.
  if (strerrorname_np(error) == nullptr) return std::nullopt;
  char buffer[256];
  // This strerror_r returns the text's address, which need not be buffer, so the result has to be
  // read through the pointer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return fromSystemBytes(text);
}

String MsgCatalog::getMessage(std::uint32_t id) {
  MutexLock hold(m_lock);
  std::optional<String> text;
  if (ensureLoaded()) {
    // An entry with an empty text still counts as found and stops the search.
    if (auto found = m_library.find(id); found != m_library.end()) text = found->second;
  }
  if (!text) text = systemText(id);
  if (text) return trimRight(*text, m_locale);
  // Id 0x80070005 without a file entry is above INT_MAX, so it ends here as "Message 0x80070005
  // not found in the catalog."
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(id));
  return asciiText(std::string("Message 0x") + hex + " not found in the catalog.");
}

}  // namespace KORVEX_PAL_NAMESPACE
