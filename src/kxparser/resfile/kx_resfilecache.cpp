/*
 * Locates, opens and keys the on-disk index of byte offsets for one results file. Construction
 * first derives the index path from the results file's name, time and size, then hands it to the
 * database base class; nothing is opened until createDirectoryAndOpen, openCache or reopen is
 * called. Storing and looking up both build their database key with makeKey, so any change to its
 * coding makes existing indexes unreadable under the new keys. Both also share m_key as their
 * buffer, and problems found along the way are passed to the owner when there is one.
 */
#include "kxparser/resfile/kx_resfilecache.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/common/kx_timeutils.h"
#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {
namespace {

// The first number is raised by this class itself; the others are compared in openCache with the
// last message number of the base class.
enum : int {
  kMsgCreateDirectory = 36,
  // Outcomes of opening that are normal and stay quiet: the index is missing,
  // old or incomplete and will be (or could be) built anew.
  kMsgMissing = 35,
  kMsgOldVersionRecreate = 45,
  kMsgOldVersionContinue = 46,
  kMsgIncompleteRecreate = 47,
  kMsgIncompleteContinue = 48,
};

// Consulted only while a cache is constructed, so a later change leaves existing caches alone; 0
// means the base class keeps its own limit.
std::atomic<std::uint64_t> g_sizeLimitForNewCaches{0};

// Names with a prefix code of their own, tried in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPrefixNames = {{
    {"qmass", "=4"},
    {"qexp", "=5"},
    {"qintensity", "=6"},
    {"qmatch", "=7"},
    {"qplughole", "=8"},
    {"query", "=9"},
}};

// Frequent key endings and their short codes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kRestCodes = {{
    {"mass_min", "=a"},
    {"mass_max", "=b"},
    {"int_min", "=c"},
    {"int_max", "=d"},
    {"num_vals", "=e"},
    {"num_used1", "=f"},
    {"ions1", "=g"},
    {"title", "=h"},
    {"charge", "=i"},
    {"_primary_nl", "=j"},
    {"_terms", "=k"},
}};

// Reads the unsigned decimal number at text[pos], wrapping like a 32-bit
// conversion; false when no digit is there.
bool readNumber(std::string_view text, std::size_t& pos, std::uint32_t& value) {
  // On failure pos stays put, which makeKey relies on when a prefix name has no number behind it:
  // the rest then starts right after the name.
  if (pos >= text.size() || !charclass::isDigit(text[pos])) return false;
  value = 0;
  while (pos < text.size() && charclass::isDigit(text[pos])) {
    value = value * 10u + static_cast<std::uint32_t>(text[pos] - '0');
    ++pos;
  }
  return true;
}

// The 32-bit value from its most significant byte down, leading zero bytes
// left out (0 gives nothing).
void appendNumberBytes(std::string& out, std::uint32_t value) {
  // Only leading zeros are dropped; once a byte was written, later zeros count. 258 gives 01 02,
  // and 65536 gives 01 00 00.
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((value >> shift) & 0xFFu);
    if (byte != 0 || started) {
      out.push_back(static_cast<char>(byte));
      started = true;
    }
  }
}

}  // namespace

void kx_resfilecache::setSizeLimitForNewCaches(std::uint64_t limit) {
  g_sizeLimitForNewCaches = limit;
}

std::string kx_resfilecache::makeKey(int section, int query, std::string_view key) {
  std::string out;
  makeKey(section, query, key, out);
  return out;
}

void kx_resfilecache::makeKey(int section, int query, std::string_view key, std::string& out) {
  out.clear();
  // Only this section puts the query number into the key; for the others query is ignored.
  // Sections 0 to 9 become a digit and later ones a letter, so 10 is 'A' and 15 is 'F', apart from
  // the lower-case 'q' used here.
  if (section == kx_korvexresfile::kSecQuery) {
    out.push_back('q');
    appendNumberBytes(out, static_cast<std::uint32_t>(query));
  } else if (section >= 0 && section <= 9) {
    out.push_back(static_cast<char>('0' + section));
  } else {
    out.push_back(static_cast<char>('A' + (section - 10)));
  }
  // The key follows as it is (folded) unless it takes a coded form below.
  const std::size_t keyStart = out.size();
  out += key;
  const bool caseSensitive =
      section == kx_korvexresfile::kSecProteins || section == kx_korvexresfile::kSecDecoyProteins;
  // Protein keys keep their case, so two that differ only in case stay two entries; in other
  // sections a lookup matches whatever the case.
  if (!caseSensitive) {
    for (std::size_t i = keyStart; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
  }
  // A view into out itself: out must not be changed while k or rest is still needed.
  const std::string_view k = std::string_view(out).substr(keyStart);

  std::string prefix;
  std::string_view rest = k;
  std::size_t pos = 1;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  // Example: "q12_p3_terms" reads a = 12 and b = 3 and leaves "_terms", giving "=3", byte 0C, ".",
  // byte 03, and then "=k" from the endings table. The prefix is set only once both numbers were
  // read, so "q12_px" falls through and is stored as plain text.
  if (!k.empty() && k[0] == 'q' && readNumber(k, pos, a) && k.compare(pos, 2, "_p") == 0 &&
      (pos += 2, readNumber(k, pos, b))) {
    prefix = "=3";
    appendNumberBytes(prefix, a);
    prefix.push_back('.');
    appendNumberBytes(prefix, b);
    rest = k.substr(pos);
  } else if (!k.empty() && k[0] == 'q') {  // as every prefix name begins
    for (const auto& [name, code] : kPrefixNames) {
      // Something must follow the name: "qmatch" alone stays plain, while "qmatch12" becomes "=7"
      // and byte 0C.
      if (k.size() <= name.size() || k.compare(0, name.size(), name) != 0) continue;
      prefix = code;
      std::size_t after = name.size();
      std::uint32_t number = 0;
      if (readNumber(k, after, number)) appendNumberBytes(prefix, number);
      rest = k.substr(after);
      break;
    }
  }

  // The whole remainder must equal an ending. Without a prefix the remainder is the full key, so a
  // plain "title" is stored as "=h".
  bool coded = false;
  for (const auto& [name, code] : kRestCodes) {
    if (rest == name) {
      prefix += code;
      coded = true;
      break;
    }
  }
  // Neither table applied, and out already holds the section and the folded key.
  if (prefix.empty()) return;
  // Copies the uncoded remainder out of out before the next lines overwrite that text.
  if (!coded) prefix += rest;
  out.resize(keyStart);
  out += prefix;
}

std::string kx_resfilecache::signatureText(const std::string& name, std::int64_t modified,
                                           std::uint64_t size) {
  kxparser_internal::CTimeUtils time;
  std::string stamp;
  time.formatAsctimePadded(stamp, &time.toUtc(modified));
  std::string text = name + stamp + "\n";
  // The size goes in lowest byte first: 258 gives 02 01 00 00. The directory name is a digest of
  // these exact bytes, so altering them would leave existing indexes unfound.
  const unsigned width = size < 4294967295ull ? 4 : 8;
  for (unsigned i = 0; i < width; ++i) text.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return text;
}

kx_resfilecache::Derived kx_resfilecache::derive(const char* directoryPattern,
                                                 const char* resultsFile) {
  Derived derived;
  const std::string pattern = directoryPattern != nullptr && directoryPattern[0] != '\0'
                                  ? directoryPattern
                                  : kDefaultDirectoryPattern;
  // Stays the raw pattern on the early returns below, where path also stays empty and so marks the
  // cache as unusable.
  derived.directory = pattern;
  const std::string path = resultsFile != nullptr ? resultsFile : "";
  derived.source = path;
  const kx_filesystem::Status results = kx_filesystem::status(path);
  if (!results.exists) return derived;

  const std::int64_t modified = results.modified;
  kxparser_internal::CTimeUtils time;
  const std::tm broken = time.toUtc(modified);
  char formatted[256];
  // strftime need not set errno when it returns 0, so an old value would otherwise be reported as
  // the cause. It also returns 0 when the text does not fit the buffer.
  errno = 0;
  const std::size_t length = std::strftime(formatted, sizeof formatted, pattern.c_str(), &broken);
  if (length == 0) {
    derived.patternFailed = true;
    derived.error = errno;
    return derived;
  }
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto size = static_cast<std::uint64_t>(results.size);
  derived.directory = std::string(formatted, length) + "/" +
                      kx_parserutils::md5Text(signatureText(name, modified, size), true);
  derived.path = derived.directory + "/" + name + ".cdb";
  return derived;
}

kx_resfilecache::kx_resfilecache(int flags, const char* directoryPattern, const char* resultsFile,
                                 kx_korvexresfile* owner)
    : kx_resfilecache(derive(directoryPattern, resultsFile), flags, owner) {}

// The base class is initialised first and reads the path before the members below move it away.
kx_resfilecache::kx_resfilecache(Derived derived, int flags, kx_korvexresfile* owner)
    : kx_cdb_file(derived.path.c_str(), kVersion, derived.source.c_str()),
      m_flags(flags),
      m_cacheDirectory(std::move(derived.directory)),
      m_cacheFileName(std::move(derived.path)),
      m_owner(owner) {
  if (g_sizeLimitForNewCaches != 0) setSizeLimit(g_sizeLimitForNewCaches);
  // A page looks up a few thousand values of a million-query search: read
  // through a view, every page of the index they touch (hundreds of
  // megabytes of a gigabyte index) would count as the report's memory.
  readThroughDescriptor();
  // Reported here because derive is static and knows no owner.
  if (derived.patternFailed && m_owner != nullptr)
    m_owner->addError(kMsgCreateDirectory, m_cacheDirectory.c_str(), derived.error);
}

void kx_resfilecache::moveMessagesToOwner() {
  if (m_owner != nullptr) m_owner->takeMessagesFrom(*this);
}

void kx_resfilecache::createDirectoryAndOpen() {
  if (!isOk() || (m_flags & 1) == 0 || m_cacheFileName.empty()) return;
  std::string failedPart;
  const int error = kx_filesystem::createDirectoryTree(m_cacheDirectory, failedPart);
  if (error != 0) {
    if (m_owner != nullptr) m_owner->addError(kMsgCreateDirectory, failedPart.c_str(), error);
    return;
  }
  openCache();
}

bool kx_resfilecache::openCache() {
  if (m_cacheFileName.empty()) return false;
  if (openOrCreate((m_flags & 1) != 0)) return true;
  // The expected outcomes still return false, but their message is not passed to the owner.
  switch (lastNumber()) {
    case kMsgMissing:
    case kMsgOldVersionRecreate:
    case kMsgOldVersionContinue:
    case kMsgIncompleteRecreate:
    case kMsgIncompleteContinue:
      break;
    default:
      moveMessagesToOwner();
  }
  return false;
}

// Unlike createDirectoryAndOpen, this does not create the directory.
bool kx_resfilecache::reopen() {
  if (!isOk() || (m_flags & 1) == 0) return false;
  return openCache();
}

bool kx_resfilecache::putOffset(int section, int query, std::string_view key,
                                std::uint64_t offset) {
  makeKey(section, query, key, m_key);
  const std::string& cacheKey = m_key;
  const auto length = static_cast<std::uint32_t>(cacheKey.size());
  // The test must come before the store below, which would itself make the key exist. What gets
  // listed is the key text as given, not its coded form, and the repeat's offset is then stored as
  // well.
  if ((section == kx_korvexresfile::kSecProteins ||
       section == kx_korvexresfile::kSecDecoyProteins) &&
      exists(cacheKey.data(), length) == 1) {
    const std::string text(key);
    if (!put(kDuplicatesKey, text.c_str(), 0, static_cast<std::uint32_t>(text.size())))
      return false;
  }
  return putInt64(cacheKey.data(), length, offset);
}

std::uint64_t kx_resfilecache::getOffset(int section, int query, std::string_view key) {
  makeKey(section, query, key, m_key);
  const std::string& cacheKey = m_key;
  const std::uint64_t offset =
      kx_cdb_file::getOffset(cacheKey.data(), static_cast<std::uint32_t>(cacheKey.size()));
  moveMessagesToOwner();
  return offset;
}

}  // namespace tessolin
