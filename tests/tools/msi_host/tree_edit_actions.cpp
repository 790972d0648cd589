// A custom-action library built as the product's are, for msi-host's tests:
// an immediate action that schedules a deferred edit of korvex.dat in a
// folder, with its rollback and commit, and optionally a later step that
// fails; the deferred export edits the file as the product's configuration
// actions do (copy to .tmp, write; commit keeps the copy as .bak; rollback
// puts it back).
#include <filesystem>
#include <fstream>

#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/deferred_file_edit.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"

namespace {

namespace fs = std::filesystem;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

fs::path pathOf(const std::u16string& text) { return fs::path(WIDE_CHAR_PAL::toUtf8(text)); }

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) msiu::ThrowMSIError(win32::E_FAIL, u"Failed to write %s", WIDE_CHAR_PAL::fromUtf8(path.string()));
}

}  // namespace

MSIU_ACTION_LIBRARY()

MSIU_CUSTOM_ACTION(ScheduleTreeEdit) {
  msiu::LogMessage(session::INSTALLMESSAGE_INFO, u"Web address [KORVEX_WEB_URL]", true);
  const std::u16string data = msiu::JoinCustomActionData({
      {u"TREE", msiu::GetProperty(u"TREE", true)},
      {u"CONTENT", msiu::GetProperty(u"CONTENT", true)},
  });
  msiu::ScheduleDeferredEntries(u"TreeEdit", data, true);
  if (msiu::IsPropertySet(u"FAIL_LATER")) msiu::ScheduleDeferredCA(u"FailingStepExec", u"");

  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT * FROM `ServiceControl`", view);
  msiu::DBRecord row(7);
  row.Skip(1).AppendString(u"MonitorStart").AppendString(u"korvex-monitor").AppendInt(1);
  row.Skip(1).AppendInt(0).AppendString(u"C_Monitor");
  msiu::ModifyView(view.Get(), session::MSIMODIFY_INSERT_TEMPORARY, row);
}

MSIU_CUSTOM_ACTION(TreeEditDeferred) {
  const auto items = msiu::GetCustomActionData(2);
  const fs::path file = pathOf(items[0]) / "korvex.dat";
  if (msiu::RunFileEditEntry(msiu::GetDeferredEntry(), WIDE_CHAR_PAL::fromUtf8(file.string()))) {
    writeText(file, WIDE_CHAR_PAL::toUtf8(items[1]) + "\n");
  }
}

MSIU_CUSTOM_ACTION(FailingStepDeferred) {
  msiu::ThrowMSIError(win32::E_FAIL, u"The step failed as it was asked to");
}
