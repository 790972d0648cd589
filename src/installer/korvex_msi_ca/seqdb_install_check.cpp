/*
 * Asks the parser whether a default database can be installed over what korvex.dat says, and turns
 * the answer into text for a dialog. CheckSeqDBInstallImpl gets a status from the file,
 * SeqDBInstallReasons expands its bits into lines, and the result goes into one installer
 * property. A missing file gives no reasons; an unreadable one gives a fixed message, without a
 * status being asked for.
 */
#include "installer/korvex_msi_ca/seqdb_install_check.h"

#include <cstdio>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/msi_session.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace korvexca {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;
using tessolin::kx_datfile;

namespace {

// The reasons in the order the dialog lists them.
struct ReasonLine {
  unsigned bit;
  std::u16string_view beforeName;
  std::u16string_view afterName;
};
constexpr ReasonLine kReasonLines[] = {
    {kx_datfile::kSeqDBInactive, u"", u" is currently set to be inactive."},
    {kx_datfile::kSeqDBIncomplete, u"", u" configuration appears to be incomplete or invalid."},
    {kx_datfile::kSeqDBCustomised, u"", u" configuration appears to have been customised."},
    {kx_datfile::kSeqDBNewerFile, u"A more recent version of ", u" appears to be present."},
};
// Only the low 16 bits are reasons: a status of 0x10000 is not 0, so it does not throw, and it
// gives an empty text.
constexpr unsigned kReasonBits = 0xFFFF;
constexpr std::u16string_view kUnknownReasons = u"One or more reason(s) that are unknown.";

using msiu::LogInfo;

void AddLine(std::u16string& text, std::u16string_view line) {
  if (!text.empty()) text += u'\n';
  text += line;
}

// The size as printf's %f writes a double.
std::u16string SizeText(std::uint64_t size) {
  // The largest 64-bit size has 20 digits; with the point and six decimals that is 27 characters,
  // well within the buffer.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(size));
  return FromParserText(buffer);
}

}  // namespace

std::u16string SeqDBInstallReasons(std::u16string_view name, unsigned status) {
  if (status == 0) msiu::ThrowMSIError(win32::E_INVALIDARG, u"Invalid database name");
  std::u16string text;
  const unsigned reasons = status & kReasonBits;
  unsigned known = 0;
  for (const ReasonLine& line : kReasonLines) {
    // Collected for each line, whether set in the status or not, so that after the loop ~known
    // leaves just the bits without a text; several such bits share one closing line.
    known |= line.bit;
    if ((reasons & line.bit) != 0)
      AddLine(text, std::u16string(line.beforeName) + std::u16string(name) +
                        std::u16string(line.afterName));
  }
  if ((reasons & ~known) != 0) AddLine(text, kUnknownReasons);
  return text;
}

void CheckSeqDBInstallImpl(std::u16string_view name, std::uint64_t size) {
  std::u16string reasons;
  const std::u16string configFile = msiu::FormatString(u"[KorvexConfigDir]korvex.dat");
  if (!FileExists(configFile)) {
    LogInfo(u"No existing configuration file found: %s", configFile);
  } else {
    LogInfo(u"Using configuration file: %s", configFile);
    kx_datfile datFile(ToParserText(configFile).c_str(), 0);
    LogParserErrors(datFile);
    if (!datFile.isOk()) {
      reasons = u"Unable to read existing \"korvex.dat\" configuration file.\nThe state of the " +
                std::u16string(name) + u" database configuration is unknown.";
    } else {
      datFile.clear();
      LogInfo(u"Calling checkSeqDBInstallRequest(\"%s\", %s)", name, SizeText(size));
      const unsigned status =
          datFile.checkSeqDBInstallRequest(ToParserText(name).c_str(), static_cast<double>(size));
      LogInfo(u"Result = 0x%x", status);
      reasons = SeqDBInstallReasons(name, status);
    }
  }
  while (!reasons.empty() && (reasons.back() == u'\n' || reasons.back() == u' ')) reasons.pop_back();
  // Clearing the property keeps the reasons of an earlier check from being shown for this one.
  if (reasons.empty())
    msiu::ClearProperty(u"CheckSeqDBInstallUI_ReasonMsg");
  else
    msiu::SetProperty(u"CheckSeqDBInstallUI_ReasonMsg", reasons);
}

}  // namespace korvexca
