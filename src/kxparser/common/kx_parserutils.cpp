/*
 * Offers text helpers that keep no state between calls and hand their results back as new strings.
 * The exceptions are setEnglishLocale and restoreLocale, which change the calling thread's locale
 * and belong together as a pair on the same thread. Bad input, such as a null pointer, a missing
 * marker or an unknown character, gives an empty text or zero instead of an exception.
 */
#include "kxparser/common/kx_parserutils.h"

#include <algorithm>
#include <boost/asio/ip/host_name.hpp>
#include <clocale>
#include <cstdint>
#include <cstring>

#include "kxparser/common/kx_md5.h"

namespace tessolin::kx_parserutils {

// Only numeric is owned, as newlocale created it; previous is the handle uselocale returned and is
// merely put back, not freed.
struct SavedLocale {
  locale_t previous;
  locale_t numeric;
};

std::vector<std::string> splitFields(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    // A separator at the very end leaves start equal to the line's length, which substr accepts,
    // so "a," split at the comma gives "a" and an empty field.
    fields.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// For example, residues "PEK" with modifications "10200" give "X.P1E2K.X": the first "1" belongs
// to the N-terminus, and the "2" to the second residue.
std::string percolatorPeptide(std::string_view residues, std::string_view modifications) {
  const auto code = [&](std::size_t i) {
    // The bounds check makes a modification string that is too short count as unmodified from its
    // end onwards.
    return i < modifications.size() && modifications[i] != '0' ? modifications.substr(i, 1)
                                                               : std::string_view();
  };
  std::string text = "X.";
  for (std::size_t i = 1; i <= residues.size(); ++i) {
    text += residues[i - 1];
    if (i == 1) text += code(0);
    text += code(i);
  }
  // The C-terminus has a character of its own only when the string has exactly two more than the
  // residues; with another length it is left out.
  if (modifications.size() == residues.size() + 2) text += code(residues.size() + 1);
  return text + ".X";
}

std::string escapeSpaces(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') {
      escaped += "%20";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Searching on from behind the inserted text lets a replacement contain from: turning "a" into
  // "aa" ends after one pass. An empty from would be found again at each position without end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string textBetweenMarkers(const std::string& text, const std::string& openMarker,
                               const std::string& closeMarker) {
  if (openMarker.empty() || closeMarker.empty()) return std::string();
  const std::size_t end = text.rfind(closeMarker[0]);
  // With the close marker at position 0 nothing can precede it, and end - 1 would wrap round to
  // npos and search the whole text.
  if (end == std::string::npos || end == 0) return std::string();
  const std::size_t start = text.rfind(openMarker[0], end - 1);
  if (start == std::string::npos) return std::string();
  return text.substr(start + 1, end - start - 1);
}

std::string numericPrefix(const char* text) {
  if (text == nullptr) return std::string();
  const std::size_t length = std::strspn(text, "0123456789 \t.-+");
  return std::string(text, length);
}

SavedLocale* setEnglishLocale() {
  const locale_t numeric = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return nullptr;
  const locale_t previous = uselocale(numeric);
  // The thread's locale was not changed, so the new one has to be freed here or it would leak.
  if (previous == static_cast<locale_t>(0)) {
    freelocale(numeric);
    return nullptr;
  }
  return new SavedLocale{previous, numeric};
}

void restoreLocale(SavedLocale* saved) {
  if (saved == nullptr) return;
  // The previous locale goes back first, because freeing a locale that the thread still uses is
  // undefined.
  uselocale(saved->previous);
  freelocale(saved->numeric);
  delete saved;
}

int digitValue(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  // "A" gives 10 and "W" gives 22 + 10 = 32; "0" matches neither range and ends at the final zero.
  if (c >= 'A' && c <= 'W') return c - 'A' + 10;
  return 0;
}

std::string computerName() {
  // Passing an error code selects the overload that reports failure through it instead of
  // throwing.
  boost::system::error_code error;
  std::string name = boost::asio::ip::host_name(error);
  return error ? std::string() : name;
}

std::string md5Text(const std::string& text, bool base32) {
  if (text.empty()) return std::string();
  // Fed in chunks: one update takes at most a 32-bit length.
  constexpr std::size_t kChunk = 1u << 30;
  kx_md5 md5;
  for (std::size_t offset = 0; offset < text.size(); offset += kChunk) {
    // The last chunk is whatever remains: a text of 2^30 + 5 bytes is fed as 2^30 and then 5, so
    // the cast below cannot cut a length.
    const std::size_t length = std::min(kChunk, text.size() - offset);
    md5.update(text.data() + offset, static_cast<std::uint32_t>(length));
  }
  unsigned char digest[kx_md5::kDigestSize];
  md5.final(digest);
  return base32 ? kx_md5::toBase32(digest, sizeof digest)
                : kx_md5::toBase64(digest, sizeof digest, true);
}

}  // namespace tessolin::kx_parserutils
