/*
 * Runs modal dialogs from the session's scripted events and converts between control text and
 * values. DoModal feeds the event lines to the dialog; the handlers they set off use the item
 * functions, which throw ComError for a control the dialog lacks and MSIError for a bad number.
 * RunHandler catches what a handler throws and shows it, so handlers need no error boxes of their
 * own.
 */
#include "installer/msi_support/dialog_impl.h"

#include <new>
#include <sstream>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/message_box.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"
#include "platform/installer_session/installer_session.h"

namespace atlutils {

DialogBaseImpl::DialogBaseImpl(int templateId, Controls controls)
    : DialogBaseImpl(templateId, std::move(controls), UserDefaultLocale()) {}

DialogBaseImpl::DialogBaseImpl(int templateId, Controls controls, std::locale locale)
    : HeadlessDialog(templateId, std::move(controls)), m_locale(std::move(locale)) {}

std::locale DialogBaseImpl::UserDefaultLocale() {
  try {
    // The empty name takes the locale from the environment and throws runtime_error when the
    // system does not have it.
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

}  // namespace atlutils

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

[[noreturn]] void ThrowNoControl() {
  throw ComError(HResultFromWin32(win32::ERROR_CONTROL_ID_NOT_FOUND));
}

}  // namespace

int DialogImpl::DoModal(WindowHandle /*owner*/) {
  const auto script = []() -> std::optional<std::u16string> {
    std::u16string line;
    // The end of the script is an empty optional, not an empty string, so a blank line is still
    // handed on as an event.
    if (!session::nextDialogEvent(line)) return std::nullopt;
    return line;
  };
  return runModal(script, [](const std::u16string& note) { session::noteDialogScript(note); });
}

std::u16string DialogImpl::GetItemText(int id, bool trim) const {
  std::optional<std::u16string> value = text(id);
  if (!value) ThrowNoControl();
  if (!trim) return *value;
  // Blanks are the space and the characters from tab to carriage return, line feed included. Only
  // the ends are trimmed: " a b\r\n" gives "a b".
  const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  std::u16string_view view = *value;
  while (!view.empty() && blank(view.back())) view.remove_suffix(1);
  while (!view.empty() && blank(view.front())) view.remove_prefix(1);
  return std::u16string(view);
}

void DialogImpl::SetItemText(int id, std::u16string_view text) {
  if (!setText(id, text)) ThrowNoControl();
}

std::int32_t DialogImpl::GetItemInt(int id) const {
  // Read outside the try block, so a missing control stays a ComError and is not reported as a bad
  // number.
  const std::u16string text = GetItemText(id, false);
  try {
    return WIDE_CHAR_PAL::fromString<std::int32_t>(text, 10, GetLocale());
  } catch (const WIDE_CHAR_PAL::StrErrorBase&) {
    ThrowMSIError(win32::E_INVALIDARG, u"Not a valid integer");
  }
}

void DialogImpl::SetItemInt(int id, unsigned value) {
  std::ostringstream text;
  // Set before the number is written, so that its digits are grouped by the dialog's locale: 1234
  // becomes "1,234" where thousands are separated by commas. GetItemInt reads with the same
  // locale.
  text.imbue(GetLocale());
  text << value;
  SetItemText(id, WIDE_CHAR_PAL::fromUtf8(text.str()));
}

void DialogImpl::GotoDlgCtrl(int id) {
  if (!moveFocus(id)) ThrowNoControl();
}

void DialogImpl::ShowError(std::u16string_view text) {
  ShowMessageBox(Handle(), text, u"Error", MB_ICONERROR);
}

void DialogImpl::ShowError(const MSIError& error) { ShowError(error.GetText()); }

void DialogImpl::ShowError(const ComError& error) { ShowError(GetComErrorText(error)); }

int DialogImpl::RunHandler(const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const MSIError& error) {
    // The first clause that fits is taken, so WindowsError, whose code becomes an HRESULT, must
    // stay ahead of the more general Exception, and the catch-all must stay last.
    ShowError(error);
  } catch (const WIDE_CHAR_PAL::WindowsError& error) {
    ShowError(ComError(HResultFromWin32(error.error())));
  } catch (const WIDE_CHAR_PAL::Exception& error) {
    ShowError(error.getText());
  } catch (const ComError& error) {
    ShowError(error);
  } catch (const std::bad_alloc&) {
    ShowError(ComError(win32::E_OUTOFMEMORY));
  } catch (...) {
    ShowError(u"Unhandled exception");
  }
  return -1;
}

void DialogImpl::onInitDialog() {
  // The -1 of a failed initialisation is dropped here: the error has been shown, and nothing in
  // this step ends the dialog.
  RunHandler([this] { OnInitDialog(); });
}

}  // namespace msiu
