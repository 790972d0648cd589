/*
 * Keeps the settings of each library in a map and mirrors them as stored section lines. applyLine
 * recognises a line by its suffix, splits it into library name and value, and passes both to the
 * public setters, so file lines and calls from code take the same path. A setter updates the map
 * first and then the stored line through setValue. The getters read only the map and fall back to
 * a default or to empty text for an unknown name.
 */
#include "kxparser/configfiles/korvexdat/kx_libraryoptions.h"

#include <array>
#include <locale>
#include <sstream>

#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

enum class Setting { kTolInPPM, kTolInDa, kReferenceFastaTaxonomyTitle, kReferenceFasta };

struct Suffix {
  std::string_view text;
  Setting setting;
};

// Tried in this order, not by position in the line: the title suffix holds
// the FASTA suffix, so it comes first.
constexpr std::array<Suffix, 4> kSuffixes = {{
    {kx_libraryoptions::kTolInPPMSuffix, Setting::kTolInPPM},
    {kx_libraryoptions::kTolInDaSuffix, Setting::kTolInDa},
    {kx_libraryoptions::kReferenceFastaTaxonomyTitleSuffix, Setting::kReferenceFastaTaxonomyTitle},
    {kx_libraryoptions::kReferenceFastaSuffix, Setting::kReferenceFasta},
}};

// As a stream inserts a double by default: six significant digits, no
// trailing zeros.
std::string formatNumber(double value) {
  // The classic locale keeps the decimal point a dot, whatever the global locale is. 0.6 gives
  // "0.6" and 1234567 gives "1.23457e+06"; the map keeps the unrounded value.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// A std::string must not be built from a null pointer, so null becomes empty text; a null name
// thus shares the entry of the empty name.
std::string textOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void kx_libraryoptions::defaultValues() {
  resetSection("\t");
  m_libraries.clear();
}

const kx_libraryoptions::Library* kx_libraryoptions::find(const char* name) const {
  const auto it = m_libraries.find(textOf(name));
  return it != m_libraries.end() ? &it->second : nullptr;
}

double kx_libraryoptions::getTolInPPM(const char* name) const {
  const Library* library = find(name);
  return library ? library->tolInPPM : kDefaultTolInPPM;
}

double kx_libraryoptions::getTolInDa(const char* name) const {
  const Library* library = find(name);
  return library ? library->tolInDa : kDefaultTolInDa;
}

std::string kx_libraryoptions::getReferenceFasta(const char* name) const {
  const Library* library = find(name);
  return library ? library->referenceFasta : "";
}

std::string kx_libraryoptions::getReferenceFastaTaxonomyTitle(const char* name) const {
  const Library* library = find(name);
  return library ? library->referenceFastaTaxonomyTitle : "";
}

void kx_libraryoptions::setStoredNumber(const std::string& key, double value) {
  setValue(key.c_str(), formatNumber(value).c_str(), false);
}

void kx_libraryoptions::setTolInPPM(const char* name, double value) {
  // operator[] creates a missing library with both default tolerances, so setting only this one
  // leaves tolInDa at 0.6.
  m_libraries[textOf(name)].tolInPPM = value;
  setStoredNumber(textOf(name) + kTolInPPMSuffix, value);
}

void kx_libraryoptions::setTolInDa(const char* name, double value) {
  m_libraries[textOf(name)].tolInDa = value;
  setStoredNumber(textOf(name) + kTolInDaSuffix, value);
}

void kx_libraryoptions::setReferenceFasta(const char* name, const char* fasta, const char* title) {
  Library& library = m_libraries[textOf(name)];
  library.referenceFasta = textOf(fasta);
  library.referenceFastaTaxonomyTitle = textOf(title);
  // An empty FASTA gets no line of its own: a title read before its FASTA
  // line would otherwise add an empty line that every rewrite repeats.
  const std::string fastaKey = textOf(name) + kReferenceFastaSuffix;
  if (!library.referenceFasta.empty() || findIndex(fastaKey.c_str()) >= 0) {
    setValue(fastaKey.c_str(), library.referenceFasta.c_str(), false);
  }
  if (!library.referenceFastaTaxonomyTitle.empty()) {
    setValue((textOf(name) + kReferenceFastaTaxonomyTitleSuffix).c_str(),
             library.referenceFastaTaxonomyTitle.c_str(), false);
  }
}

bool kx_libraryoptions::applyLine(std::string_view line) {
  for (const Suffix& suffix : kSuffixes) {
    const std::size_t at = line.find(suffix.text);
    if (at == std::string_view::npos) continue;
    // For "NIST_tolInPPM 20" the suffix is found at 4, which gives the name "NIST" and, after the
    // blanks, the value "20".
    const std::string name(line.substr(0, at));
    const std::string value(line.substr(linescan::skipBlanks(line, at + suffix.text.size())));
    if (name.empty() || value.empty()) return true;
    switch (suffix.setting) {
      case Setting::kTolInPPM:
        setTolInPPM(name.c_str(), configtext::leadingDouble(value));
        break;
      case Setting::kTolInDa:
        setTolInDa(name.c_str(), configtext::leadingDouble(value));
        break;
      case Setting::kReferenceFastaTaxonomyTitle:
        // The setter replaces both texts, so the FASTA already known is passed back in. The
        // getter's copy lives until the call ends, so its pointer stays valid while the entry is
        // overwritten.
        setReferenceFasta(name.c_str(), getReferenceFasta(name.c_str()).c_str(), value.c_str());
        break;
      case Setting::kReferenceFasta:
        setReferenceFasta(name.c_str(), value.c_str(),
                          getReferenceFastaTaxonomyTitle(name.c_str()).c_str());
        break;
    }
    return true;
  }
  return false;
}

}  // namespace tessolin
