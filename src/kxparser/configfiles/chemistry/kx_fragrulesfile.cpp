/*
 * Reads the rules file line by line into one scratch instrument and appends a copy of it to the
 * list when the instrument ends. A title line resets and opens the scratch, rule and mass lines
 * fill it, and "*", another title or the end of the file closes it. Closing validates with repair
 * first, so the stored copy holds the repaired state. Problems go to this object's own error list,
 * and parsing carries on after them, except when a service status page arrives instead of the
 * file.
 */
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

constexpr int kFragRulesFileError = 0x200;

// 126 characters and the terminating NUL.
constexpr int kFragRulesLineBufferSize = 127;
constexpr std::size_t kMinTitleLength = 2;

constexpr std::string_view kTitleKey = "title:";
constexpr std::string_view kMinInternalMass = "minInternalMass";
constexpr std::string_view kMaxInternalMass = "maxInternalMass";
static_assert(kMinInternalMass.size() == kMaxInternalMass.size());

// The title after "title:": leading blanks and tabs skipped, cut at the first
// CR or LF, trailing blanks and tabs removed.
std::string readTitle(std::string_view line) {
  std::string_view title = line.substr(linescan::skipBlanks(line, kTitleKey.size()));
  // Without a line end the search gives npos, and substr then keeps the whole rest.
  title = title.substr(0, title.find_first_of("\r\n"));
  while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) title.remove_suffix(1);
  return std::string(title);
}

// One decimal, independent of the locale: 700 gives "700.0". A value too long for the 64
// characters gives "0.0".
std::string formatInternalMass(double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, 1);
  return error == std::errc() ? std::string(buffer.data(), end) : std::string("0.0");
}

}  // namespace

kx_fragrulesfile::kx_fragrulesfile() : m_fileName(kDefaultFileName) {}

bool kx_fragrulesfile::read() {
  if (m_fileName.empty()) m_fileName = kDefaultFileName;
  kx_configsource source(this, m_remoteFetcher);
  if (!source.open(m_fileName.c_str(), kx_remotefetcher::kFragmentationRules)) return false;
  _parse(source);
  return true;
}

void kx_fragrulesfile::_parse(kx_configsource& source) {
  const auto report = [this](const char* text) { addMessage(kFragRulesFileError, text); };
  kx_fragmentationrules scratch;
  bool open = false;
  // After "Missing instrument title" or "Invalid title", lines outside an
  // instrument are not reported again until an instrument is kept.
  bool titleReported = false;

  // Validation must come before the append, because the list receives a copy that later changes to
  // scratch don't reach. The content of scratch stays as it is; the next title line resets it.
  const auto keepScratch = [&]() {
    scratch.validate(*this, true);
    appendInstrument(scratch);
    open = false;
    titleReported = false;
  };
  const auto missingTitle = [&]() {
    if (!titleReported) report("Missing instrument title");
    titleReported = true;
  };

  std::array<char, kFragRulesLineBufferSize> buffer{};
  int length = 0;
  char* start = nullptr;
  while (source.getLine(buffer.data(), kFragRulesLineBufferSize, &length, &start)) {
    const std::string_view line(start);
    // Parsing ends here: instruments already kept stay in the list, while one still open is
    // dropped without a message of its own.
    if (configtext::isServiceStatusPage(line)) {
      addMessage(configtext::kServiceNotRunning);
      return;
    }
    if (line.starts_with('#') || configtext::isBlankLine(line)) {
      if (open) scratch.addRawLine(start);
    } else if (textcase::startsWithIgnoreCase(line, kTitleKey)) {
      // A title inside an open instrument means its "*" is absent. The instrument is reported and
      // still kept, then the new one begins.
      if (open) {
        report("Incomplete instrument definition");
        keepScratch();
        scratch.defaultValues();
      }
      const std::string title = readTitle(line);
      // A title of fewer than two characters leaves no instrument open. The rule lines that follow
      // then reach missingTitle, which stays silent because the title has already been reported.
      if (title.size() < kMinTitleLength) {
        report("Invalid title");
        titleReported = true;
      } else {
        scratch.defaultValues();
        scratch.setTitle(title);
        open = true;
      }
    } else if (line.starts_with('*')) {
      if (open) {
        keepScratch();
      } else {
        missingTitle();
      }
    } else if (std::isdigit(static_cast<unsigned char>(line.front()))) {
      if (open) {
        // The raw line goes in first, and setSeriesUsed then rewrites it for a valid rule, so "8"
        // becomes "8 # b series". A number such as 30 is reported, but its line stays as read.
        scratch.addRawLine(start);
        const int rule = configtext::leadingInt(line);
        if (rule >= 1 && rule <= kx_fragmentationrules::kNumberOfRules) {
          scratch.setSeriesUsed(rule, true);
        } else {
          report("Invalid number in section");
        }
      } else {
        missingTitle();
      }
    } else if (textcase::startsWithIgnoreCase(line, kMinInternalMass) ||
               textcase::startsWithIgnoreCase(line, kMaxInternalMass)) {
      // This also runs outside an instrument, where it has no lasting effect: a title line resets
      // scratch before it can be kept.
      scratch.addRawLine(start);
      // Both keys have the same length, which the static_assert guarantees, so one offset finds
      // the number after either.
      const double mass = configtext::leadingDouble(line.substr(kMinInternalMass.size()));
      // The line just added is the last property, so this has to follow addRawLine directly;
      // otherwise another line's value would be overwritten.
      scratch.setValueAt(scratch.propertyCount() - 1, formatInternalMass(mass).c_str());
      if (textcase::startsWithIgnoreCase(line, kMinInternalMass)) {
        scratch.setMinInternalMass(mass);
      } else {
        scratch.setMaxInternalMass(mass);
      }
    } else {
      scratch.addRawLine(start);
    }
  }
  // The file ended before the closing "*"; the instrument is reported and kept like any other.
  if (open) {
    report("Incomplete instrument definition");
    keepScratch();
  }
}

const kx_fragmentationrules* kx_fragrulesfile::getInstrumentByName(const std::string& title) const {
  for (const auto& instrument : m_instruments) {
    if (textcase::equalsIgnoreCase(instrument->getTitle(), title)) return instrument.get();
  }
  return nullptr;
}

void kx_fragrulesfile::appendInstrument(const kx_fragmentationrules& instrument) {
  m_instruments.push_back(std::make_unique<kx_fragmentationrules>(instrument));
}

}  // namespace tessolin
