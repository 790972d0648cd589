// Message boxes the custom actions show themselves, outside the installer's
// message channel: warnings about a file before a dialog opens, errors inside
// a dialog. The session shows them (and answers them from its script); a box
// may have an owner window, which only decides where it stands on screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "installer/msi_support/process_utils.h"

namespace msiu {

inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONWARNING = 0x30;

struct MessageBoxRequest {
  WindowHandle owner = nullptr;
  std::u16string text;
  std::u16string caption;
  unsigned flags = MB_OK;
};

// Shows the box and gives the button the user chose (IDOK = 1 ...).
int ShowMessageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption,
                   unsigned flags);

// Seam for tests that look at the boxes themselves: the handler gets every
// box instead of the session. Gives back the one it replaces; an empty
// function restores the session's.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace msiu
