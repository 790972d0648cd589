// The base of the custom actions' own modal dialogs. atlutils::DialogBaseImpl
// holds the dialog's locale, by which numbers in controls are written and
// read; msiu::DialogImpl adds the control operations the dialogs use, the
// modal run over the session's dialog script, and the one rule for errors
// raised in a message handler: they are shown in a box owned by the dialog
// (caption "Error", error icon), the handler gives -1, the dialog stays open.
//
// A dialog class names its template id and controls, implements
// OnInitDialog, and routes commands through DispatchCommand with a table of
// (control, notification, handler) rows: its message map.
#pragma once

#include <cstdint>
#include <functional>
#include <locale>
#include <string>
#include <string_view>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/process_utils.h"
#include "platform/headless_dialog.h"

namespace atlutils {

class DialogBaseImpl : public korvex::platform::HeadlessDialog {
 public:
  using Controls = std::vector<korvex::platform::ControlTemplate>;

  // The user's default locale (the classic one when the environment names
  // none this system has).
  DialogBaseImpl(int templateId, Controls controls);
  DialogBaseImpl(int templateId, Controls controls, std::locale locale);

  const std::locale& GetLocale() const { return m_locale; }
  static std::locale UserDefaultLocale();

 private:
  std::locale m_locale;
};

}  // namespace atlutils

namespace msiu {

class DialogImpl : public atlutils::DialogBaseImpl {
 public:
  using DialogBaseImpl::DialogBaseImpl;

  // Runs the dialog on the session's dialog script; the owner only places
  // it. Gives the value passed to EndDialog, -1 when the dialog failed.
  int DoModal(WindowHandle owner);
  void EndDialog(int result) { endDialog(result); }
  WindowHandle Handle() { return this; }

  // ComError of ERROR_CONTROL_ID_NOT_FOUND for a control the dialog lacks.
  std::u16string GetItemText(int id, bool trim) const;
  void SetItemText(int id, std::u16string_view text);
  // MSIError E_INVALIDARG "Not a valid integer" for anything but a 32-bit
  // decimal number (blanks around it allowed).
  std::int32_t GetItemInt(int id) const;
  void SetItemInt(int id, unsigned value);
  // WM_NEXTDLGCTL: the focus moves to the control, which is told so.
  void GotoDlgCtrl(int id);

  void ShowError(std::u16string_view text);
  void ShowError(const MSIError& error);
  void ShowError(const ComError& error);

  void OnCancel() { EndDialog(korvex::platform::kDialogCancel); }

  // Runs a handler's body under the error rule: 0 when it completed, -1
  // after its error was shown.
  int RunHandler(const std::function<void()>& body);

 protected:
  template <typename Dialog>
  struct CommandEntry {
    int control;
    int notification;
    void (Dialog::*handler)();
  };

  // Runs the row's handler for the command under the error rule; commands
  // without a row are left to the system (here: nothing).
  template <typename Dialog, std::size_t N>
  void DispatchCommand(const CommandEntry<Dialog> (&map)[N], int control, int notification) {
    for (const auto& entry : map) {
      if (entry.control == control && entry.notification == notification) {
        RunHandler([&] { (static_cast<Dialog*>(this)->*entry.handler)(); });
        return;
      }
    }
  }

  virtual void OnInitDialog() = 0;

 private:
  void onInitDialog() final;
};

}  // namespace msiu
