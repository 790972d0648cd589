/*
 * Turns the text lines of one library entry into named fields and a peak list, and derives
 * sequence, charge, precursor m/z and modifications from those fields on request. The constructor
 * runs parse, which picks the reader for the format and then checks that the needed fields exist.
 * The MGF reader composes the same "Name" and "Comment" texts an MSP entry would have, so the
 * getters need no knowledge of the format. Problems are added to the entry's message list and do
 * not stop the reading.
 */
#include "kxparser/configfiles/speclib/kx_spectral_lib_entry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace tessolin {
namespace {

constexpr int kMsgUnexpectedLine = 0x1D01;
constexpr int kMsgMissingField = 0x1D02;
constexpr int kMsgInconsistentMods = 0x1D05;
constexpr int kMsgNoPeaks = 0x1D08;
constexpr int kMsgNoPrecursor = 0x1D0B;
constexpr int kMsgBadPepMod = 0x1D20;

constexpr const char* kName = "Name";
constexpr const char* kComment = "Comment";
constexpr const char* kNumPeaks = "Num peaks";
constexpr const char* kBlanks = " \t";
// Characters of a bracketed mass in a Name such as AC[160]DEK.
constexpr const char* kMassCharacters = "[]0123456789.";

bool isBlankLine(const std::string& line) {
  return line.find_first_not_of(kBlanks) == std::string::npos;
}

std::string toLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The integer at the start of text (leading blanks allowed); 0 without one.
long leadingInteger(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The text after the first "=" of line.
std::string afterEquals(const std::string& line) {
  const std::size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

}  // namespace

kx_spectral_lib_entry::kx_spectral_lib_entry(std::vector<std::string> lines,
                                             std::string libraryPath, int format)
    : m_lines(std::move(lines)), m_format(format), m_libraryPath(std::move(libraryPath)) {
  // An entry without lines is not parsed, so it carries no messages about missing fields either.
  if (!m_lines.empty()) parse();
}

std::string kx_spectral_lib_entry::firstLine() const {
  return m_lines.empty() ? std::string() : m_lines.front();
}

void kx_spectral_lib_entry::setField(const std::string& name, const std::string& value) {
  // emplace leaves an existing value alone, so a repeated line later in the entry cannot replace
  // the first one.
  m_fields.emplace(name, value);
}

std::string kx_spectral_lib_entry::getField(const std::string& name) const {
  const auto found = m_fields.find(name);
  return found == m_fields.end() ? std::string() : found->second;
}

void kx_spectral_lib_entry::parse() {
  // Any other format reads no fields, so the checks below then report all of them as missing.
  if (m_format == kx_spectral_lib_format::kNistMsp ||
      m_format == kx_spectral_lib_format::kSpectraSt)
    readMspFields();
  else if (m_format == kx_spectral_lib_format::kMgfWithSearch)
    readMgfFields();

  const char* path = m_libraryPath.c_str();
  if (m_fields.count(kName) == 0) m_errs.addMessage(kMsgMissingField, kName, path);
  if (m_fields.count(kComment) == 0) m_errs.addMessage(kMsgMissingField, kComment, path);
  if (m_fields.count(kNumPeaks) == 0 && m_fields.count("NumPeaks") == 0)
    m_errs.addMessage(kMsgMissingField, kNumPeaks, path);
  // This check must follow the readers, because the precursor m/z is taken from the "Comment"
  // field they store. A value of 0 counts as missing.
  if (getPrecursorMZ() == 0.0) m_errs.addMessage(kMsgNoPrecursor, path, firstLine().c_str());
}

void kx_spectral_lib_entry::readMspFields() {
  std::vector<std::string> peakLines;
  bool inPeaks = false;
  for (const std::string& line : m_lines) {
    if (isBlankLine(line)) {
      // A blank line ends the peak list; lines after it are read as "key: value" again.
      inPeaks = false;
      continue;
    }
    if (inPeaks) {
      peakLines.push_back(line);
      continue;
    }
    // Only the first ": " separates, so a value may contain further ones. A line with a colon but
    // no blank after it is reported as unexpected.
    const std::size_t separator = line.find(": ");
    if (separator == std::string::npos) {
      m_errs.addMessage(kMsgUnexpectedLine, m_libraryPath.c_str(), line.c_str());
      continue;
    }
    const std::string name = line.substr(0, separator);
    const std::string value = line.substr(separator + 2);
    const std::string lower = toLower(name);
    // All spellings of this key end up under one name, and the line also switches to reading
    // peaks. Other keys keep their case, as getField compares exactly.
    if (lower == "num peaks" || lower == "numpeaks") {
      setField(kNumPeaks, value);
      inPeaks = true;
    } else {
      setField(name == "Comments" ? std::string(kComment) : name, value);
    }
  }
  if (peakLines.empty())
    m_errs.addMessage(kMsgNoPeaks, m_libraryPath.c_str(), firstLine().c_str());
  else
    m_peaks = kx_spectral_lib_peaks(peakLines, m_format);
}

void kx_spectral_lib_entry::readMgfFields() {
  m_fields.clear();
  std::string precursor;
  std::string charge;
  std::string sequence;
  std::string accession;
  bool haveAccession = false;
  std::vector<std::string> mods;
  std::vector<std::string> peakLines;
  for (const std::string& raw : m_lines) {
    // For a blank line the search returns npos; clipping it to the size makes substr return an
    // empty text where it would otherwise throw.
    const std::string line = raw.substr(std::min(raw.find_first_not_of(kBlanks), raw.size()));
    // The keys are looked for anywhere in the line and the first branch that matches takes it, so
    // the order of the tests below decides for a line that holds two of them.
    const auto has = [&line](const char* text) { return line.find(text) != std::string::npos; };
    if (has("BEGIN IONS")) continue;
    if (has("PEPMASS=")) {
      precursor = afterEquals(line);
    } else if (has("ION_MOBILITY=")) {
      continue;
    } else if (has("CHARGE=")) {
      charge = afterEquals(line);
    } else if (has("PEPSEQ=")) {
      sequence = afterEquals(line);
    } else if (has("PEPACC=")) {
      // The first accession is kept, even an empty one, whereas for mass, charge and sequence the
      // last line counts.
      if (!haveAccession) accession = afterEquals(line);
      haveAccession = true;
    } else if (has("PEPMOD=")) {
      mods.push_back(afterEquals(line));
    } else if (has("END IONS")) {
      continue;
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) {
      peakLines.push_back(line);
    }
  }
  m_peaks = kx_spectral_lib_peaks(peakLines, kx_spectral_lib_format::kMgfWithSearch);

  // The precursor goes in as "Mz_exact" and the modifications in the slash form of "Mods", because
  // getPrecursorMZ and getModifications look for exactly these keys in the comment.
  std::string comment = "Mz_exact=" + precursor + " Protein=" + accession + " Fullname=-." +
                        sequence + ".-/" + charge + " Mods=" + std::to_string(mods.size());
  for (const std::string& mod : mods) {
    // "Name@p": p counts the residues before the modified one.
    const std::size_t at = mod.find('@');
    const long position = at == std::string::npos ? 0 : leadingInteger(mod.substr(at + 1));
    if (position <= 0 || position >= static_cast<long>(sequence.size())) {
      m_errs.addMessage(kMsgBadPepMod);
      continue;
    }
    comment += "/" + std::to_string(position + 1) + "," +
               sequence[static_cast<std::size_t>(position) - 1] + "," + mod.substr(0, at);
  }
  std::ostringstream weight;
  weight << std::strtod(precursor.c_str(), nullptr) * static_cast<double>(leadingInteger(charge));

  setField(kName, sequence + "/" + charge);
  setField(kComment, comment);
  setField(kNumPeaks, std::to_string(m_peaks.size()));
  setField("MW", weight.str());
}

std::string kx_spectral_lib_entry::getCommentValue(const std::string& name) const {
  const std::string comment = getField(kComment);
  const std::size_t found = comment.find(name + "=");
  // The key must start the comment or follow a blank, so a longer key that merely ends in this
  // name does not supply the value.
  if (found == std::string::npos || (found != 0 && comment[found - 1] != ' ')) return {};
  std::size_t pos = found + name.size() + 1;
  // Within quotes blanks belong to the value: Protein="A B" Parent=5 gives A B for "Protein". The
  // quotes themselves are dropped, and the value ends at the first blank outside them.
  bool quoted = pos < comment.size() && comment[pos] == '"';
  if (quoted) ++pos;
  std::string value;
  for (; pos < comment.size(); ++pos) {
    const char c = comment[pos];
    if (c == '"') {
      quoted = false;
      continue;
    }
    if (c == ' ' && !quoted) break;
    value += c;
  }
  return value;
}

std::string kx_spectral_lib_entry::getSequence() const {
  std::string sequence = getField(kName);
  // The charge is cut at the last slash, the same one from which getCharge reads.
  const std::size_t slash = sequence.rfind('/');
  if (slash != std::string::npos) sequence.erase(slash);
  for (std::size_t oxidation; (oxidation = sequence.find("(O)")) != std::string::npos;)
    sequence.erase(oxidation, 3);
  for (std::size_t bracket; (bracket = sequence.find('[')) != std::string::npos;) {
    // The closing bracket is itself one of the mass characters, so the whole mark goes: in
    // AC[160]DEK the bracket is at 2, the next other character is D at 7, and erasing 5 characters
    // leaves ACDEK. Clipping covers a mark at the very end.
    const std::size_t end =
        std::min(sequence.find_first_not_of(kMassCharacters, bracket), sequence.size());
    sequence.erase(bracket, end - bracket);
  }
  return sequence;
}

int kx_spectral_lib_entry::getCharge() const {
  const std::string name = getField(kName);
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return 0;
  // Reading stops at the first character that is no digit, so text after the charge does no harm:
  // "2_1" gives 2.
  return static_cast<int>(leadingInteger(name.substr(slash + 1)));
}

double kx_spectral_lib_entry::getPrecursorMZ() const {
  std::string value = getCommentValue("Mz_exact");
  // "Parent" is consulted only when "Mz_exact" is absent or empty, not when its text fails to
  // convert.
  if (value.empty()) value = getCommentValue("Parent");
  if (value.empty()) return 0.0;
  return std::strtod(value.c_str(), nullptr);
}

int kx_spectral_lib_entry::getModifications(std::vector<std::string>& names,
                                            std::vector<int>& positions) {
  names.clear();
  positions.clear();
  const std::string text = getCommentValue("Mods");
  char* numberEnd = nullptr;
  // numberEnd is left on the character after the count, which tells the two forms apart. An absent
  // "Mods" value and a count of 0 both end here without a message.
  const long announced = std::strtol(text.c_str(), &numberEnd, 10);
  if (announced == 0) return 0;
  if (announced < 0) {
    m_errs.addMessage(kMsgInconsistentMods, m_libraryPath.c_str(), text.c_str());
    return 0;
  }
  std::size_t pos = static_cast<std::size_t>(numberEnd - text.c_str());
  const char form = pos < text.size() ? text[pos] : '\0';
  bool valid = form == '/' || form == '(';

  if (valid && form == '/') {
    // The slash form must add up as a whole before any unit is read.
    const auto opening = std::count(text.begin(), text.end(), '(');
    const auto closing = std::count(text.begin(), text.end(), ')');
    // In "2/5,C,Carbamidomethyl/8,M,Oxidation" the two slashes from the first one on match the
    // count 2. A slash inside a name would upset this sum, and then no unit is read.
    const auto units = std::count(text.begin() + static_cast<long>(pos), text.end(), '/');
    valid = opening == closing && units == announced;
  }

  while (valid && static_cast<long>(names.size()) < announced) {
    std::string unit;
    if (form == '/') {
      // The last unit has no slash after it, so its end is clipped to the end of the text.
      const std::size_t end = std::min(text.find('/', pos + 1), text.size());
      unit = text.substr(pos + 1, end - pos - 1);
      // A name may be followed by its residue in brackets: "Oxidation (M)".
      const std::size_t residueNote = unit.find(" (");
      if (residueNote != std::string::npos) unit.erase(residueNote);
      pos = end;
    } else {
      const std::size_t close = text.find(')', pos);
      // Bracketed units must follow each other directly; anything else between them stops the
      // reading, and the units already read stay in the result.
      if (pos >= text.size() || text[pos] != '(' || close == std::string::npos) {
        valid = false;
        break;
      }
      unit = text.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    }
    const std::size_t firstComma = unit.find(',');
    const std::size_t secondComma =
        firstComma == std::string::npos ? std::string::npos : unit.find(',', firstComma + 1);
    if (secondComma == std::string::npos) {
      valid = false;
      break;
    }
    // Everything after the second comma is the name, so it may contain commas:
    // "5,C,Carbamidomethyl" gives that name and position 5. The position is passed on as the
    // library states it.
    names.push_back(unit.substr(secondComma + 1));
    positions.push_back(static_cast<int>(leadingInteger(unit)));
  }

  // A mismatch is only reported; the caller still gets the units read so far, and names and
  // positions have the same length.
  if (static_cast<long>(names.size()) != announced)
    m_errs.addMessage(kMsgInconsistentMods, m_libraryPath.c_str(), text.c_str());
  return static_cast<int>(names.size());
}

}  // namespace tessolin
