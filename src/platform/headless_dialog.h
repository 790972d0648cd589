// Dialog windows without a screen. The installer's own dialogs were written
// for the system's modal dialogs; here a dialog is its controls' state
// (text, check mark, enabled, focus, list rows, tab stops, selection,
// up-down range) and a script of user events drives it: each script line
// names the dialog it is meant for and one event:
//
//   DIALOG text CONTROL VALUE    the control's text becomes VALUE, as the
//                                system's set-text does (no digit filter);
//                                edits are single-line, a line break cuts
//   DIALOG click CONTROL         a push button, or a check box toggled
//   DIALOG select CONTROL ROW    a list-box row (0 first) selected
//   DIALOG focus CONTROL         the focus moved there
//   DIALOG ok | cancel           the OK or Cancel button (cancel also
//                                stands for the close box)
//
// runModal calls onInitDialog, then hands each event to onCommand as the
// control's notification (BN_CLICKED, LBN_SELCHANGE, EN_SETFOCUS) until the
// dialog is ended. Events on a disabled control are ignored, as a user could
// not make them. A script that runs out cancels the dialog; a line for
// another dialog or one that cannot be read ends it with -1 (the result of
// a dialog that failed). Nothing is drawn: text widths and dialog units use
// a fixed metric (kPixelsPerCharacter, 1.5 pixels per dialog unit).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::platform {

enum class ControlKind { Static, Edit, Button, CheckBox, ListBox, UpDown };

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  bool enabled = true;
};

// Notifications passed to onCommand.
inline constexpr int BN_CLICKED = 0;
inline constexpr int LBN_SELCHANGE = 1;
inline constexpr int EN_SETFOCUS = 0x100;

inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

inline constexpr int kPixelsPerCharacter = 6;

struct DialogRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class HeadlessDialog {
 public:
  // The next script line, none when the script is used up.
  using ScriptSource = std::function<std::optional<std::u16string>()>;
  // Receives a note on a script line the dialog did not follow.
  using ScriptNotes = std::function<void(const std::u16string& note)>;

  HeadlessDialog(int templateId, std::vector<ControlTemplate> controls);
  virtual ~HeadlessDialog() = default;
  HeadlessDialog(const HeadlessDialog&) = delete;
  HeadlessDialog& operator=(const HeadlessDialog&) = delete;

  int runModal(const ScriptSource& script, const ScriptNotes& notes);
  void endDialog(int result);
  int templateId() const { return m_templateId; }

  // Control state. Calls on an id the dialog lacks do nothing and give
  // false, none or -1.
  bool hasControl(int id) const { return m_controls.count(id) != 0; }
  bool setText(int id, std::u16string_view text);
  std::optional<std::u16string> text(int id) const;
  bool setChecked(int id, bool checked);
  bool isChecked(int id) const;
  bool enable(int id, bool enabled);
  bool isEnabled(int id) const;
  // Moves the focus; an edit that receives it from elsewhere is notified.
  bool moveFocus(int id);
  int focus() const { return m_focus; }

  // List boxes.
  bool resetRows(int id);
  int addRow(int id, std::u16string_view row);  // the row's index
  std::vector<std::u16string> rows(int id) const;
  bool setSelection(int id, int row);  // -1 clears; false for no such row
  int selection(int id) const;         // -1 for none
  bool setTabStops(int id, std::vector<int> stops);
  std::vector<int> tabStops(int id) const;

  // Up-down controls.
  bool setRange(int id, int low, int high);
  std::pair<int, int> range(int id) const;

  static int textExtent(std::u16string_view text);
  static DialogRect mapDialogRect(DialogRect units);

 protected:
  // The message map: the handlers' own errors must not leave them.
  virtual void onInitDialog() = 0;
  virtual void onCommand(int control, int notification) = 0;

 private:
  struct Control {
    ControlKind kind = ControlKind::Static;
    bool enabled = true;
    std::u16string text;
    bool checked = false;
    std::vector<std::u16string> rows;
    int selection = -1;
    std::vector<int> tabStops;
    std::pair<int, int> range{0, 0};
  };

  Control* find(int id);
  const Control* find(int id) const;
  // A script line not followed: a user could not have made the event (the
  // dialog goes on), or the script is wrong (the dialog fails).
  struct ScriptRefusal {
    std::u16string note;
    bool scriptWrong;
  };
  std::optional<ScriptRefusal> play(std::u16string_view line);
  std::optional<ScriptRefusal> playEvent(std::u16string_view verb, int control,
                                         std::u16string_view argument);

  int m_templateId;
  std::map<int, Control> m_controls;
  int m_focus = 0;
  std::optional<int> m_result;
};

}  // namespace korvex::platform
