// Small text helpers that several configuration readers and writers of the
// parser library share: escaping blanks in schema locations, cutting the text
// between two markers, the numeric start of a text, reading numbers with a
// decimal point whatever the user's locale, decoding a modification position
// character, a peptide as the rescoring writes it, the computer's name, MD5
// fingerprints of texts and the fields of a separated line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessolin::kx_parserutils {

// The fields of line between separators: n separators give n + 1 fields,
// empty ones included ("a\t\tb" gives "a", "", "b"; "" gives one empty field).
std::vector<std::string> splitFields(std::string_view line, char separator);

// Every blank becomes "%20".
std::string escapeSpaces(const std::string& text);

// text with every occurrence of from (not empty) replaced by to, left to
// right; a replacement is not searched again.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// The text between the last closeMarker and the nearest openMarker before it,
// markers excluded; empty when either is missing. Markers are single
// characters (the first character of each text is used).
std::string textBetweenMarkers(const std::string& text, const std::string& openMarker,
                               const std::string& closeMarker);

// The leading run of digits, blanks, tabs, ".", "-" and "+"; empty for null.
std::string numericPrefix(const char* text);

// The calling thread's number conversions (strtod, sscanf, printf and the
// like) switched to the "C" locale, which writes and reads a decimal point.
// Only the calling thread is affected, so a reader may switch while other
// threads run. Opaque; hand it back to restoreLocale.
struct SavedLocale;

// Switches the calling thread to the "C" locale and returns what restores the
// previous one; null, with nothing changed, when the switch is impossible.
SavedLocale* setEnglishLocale();
// Restores the locale saved by setEnglishLocale and frees saved; null: no-op.
void restoreLocale(SavedLocale* saved);

// The "C" locale for the calling thread for one scope.
class CLocaleScope {
 public:
  CLocaleScope() : m_saved(setEnglishLocale()) {}
  ~CLocaleScope() { restoreLocale(m_saved); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  SavedLocale* m_saved;
};

// "1"-"9" give 1-9, "A"-"W" give 10-32, every other character 0.
int digitValue(char c);

// A peptide match as the rescoring's files write it: "X.", the residues with
// each modification code other than "0" after its residue (the N-terminus'
// after the first residue, the C-terminus' after the last), ".X".
// modifications is the results file's string of residues + 2 characters.
std::string percolatorPeptide(std::string_view residues, std::string_view modifications);

// The computer's host name; empty when the system cannot tell.
std::string computerName();

// The MD5 fingerprint of text in base 32 (26 characters) or URL-safe Base64
// (22 characters); an empty text gives an empty text.
std::string md5Text(const std::string& text, bool base32);

}  // namespace tessolin::kx_parserutils
