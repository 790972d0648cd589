/*
 * Sends a message box to the installed handler or, when none is set, to the installer session; the
 * handler slot is shared by the whole process.
 */
#include "installer/msi_support/message_box.h"

#include <utility>

#include "platform/installer_session/installer_session.h"

namespace msiu {

namespace {

MessageBoxHandler& Handler() {
  // Built on first use, so a handler can be set even during static initialisation.
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

int ShowMessageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption,
                   unsigned flags) {
  if (Handler())
    return Handler()({owner, std::u16string(text), std::u16string(caption), flags});
  return korvex::installer_session::showMessageBox(text, caption, flags);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace msiu
