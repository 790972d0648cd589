// The dialog base on the headless dialog layer: a small dialog driven by the
// session's dialog script, its number reading, and the error rule of its
// message handlers.
#include "installer/msi_support/dialog_impl.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "installer/msi_support/message_box.h"
#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/session_test_fixture.h"
#include "pal/pal_exception.h"

namespace msiu::test {
namespace {

namespace platform = korvex::platform;
using platform::ControlKind;

constexpr int kEdit = 10, kCheck = 11, kList = 12, kThrow = 13, kLocked = 14;

// Its OK button throws what the test asks for; the other controls record
// their notifications.
class ProbeDlg : public DialogImpl {
 public:
  // The control table takes the place of a dialog template. The id 900 is the first word of the
  // script lines meant for this dialog, and the false on kLocked makes that button start disabled.
  ProbeDlg()
      : DialogImpl(900, {{kEdit, ControlKind::Edit},
                         {kCheck, ControlKind::CheckBox},
                         {kList, ControlKind::ListBox},
                         {kThrow, ControlKind::Button},
                         {kLocked, ControlKind::Button, false},
                         {platform::kDialogOk, ControlKind::Button},
                         {platform::kDialogCancel, ControlKind::Button}}) {}

  // Replaced by a test before the dialog runs. The default does nothing, because calling an empty
  // std::function would itself throw.
  std::function<void()> thrower = [] {};
  std::vector<std::string> seen;
  // Starts at a value that no check expects, so a later -1 must have come from RunHandler.
  int lastHandlerResult = 99;

 private:
  // Two rows make 0 and 1 the valid indexes, so a script can select row 1 but not row 5.
  void OnInitDialog() override {
    addRow(kList, u"first");
    addRow(kList, u"second");
  }
  void onCommand(int control, int notification) override {
    // Each entry ties one control and one notification to a member function, so a notification
    // without an entry, such as a text change in the edit, reaches no handler. ProbeDlg defines no
    // OnCancel, so that entry uses the inherited one.
    static const CommandEntry<ProbeDlg> kMap[] = {
        {kThrow, platform::BN_CLICKED, &ProbeDlg::OnThrow},
        {kLocked, platform::BN_CLICKED, &ProbeDlg::OnLocked},
        {kCheck, platform::BN_CLICKED, &ProbeDlg::OnCheck},
        {kList, platform::LBN_SELCHANGE, &ProbeDlg::OnSelect},
        {kEdit, platform::EN_SETFOCUS, &ProbeDlg::OnEditFocus},
        {platform::kDialogOk, platform::BN_CLICKED, &ProbeDlg::OnOK},
        {platform::kDialogCancel, platform::BN_CLICKED, &ProbeDlg::OnCancel},
    };
    DispatchCommand(kMap, control, notification);
  }
  void OnThrow() { lastHandlerResult = RunHandler(thrower); }
  // Leaves a trace only if a click gets through to the disabled button, which the script test
  // rules out by comparing the whole list.
  void OnLocked() { seen.push_back("locked"); }
  void OnCheck() { seen.push_back(isChecked(kCheck) ? "checked" : "unchecked"); }
  void OnSelect() { seen.push_back("row " + std::to_string(selection(kList))); }
  void OnEditFocus() { seen.push_back("edit focus"); }
  void OnOK() { EndDialog(platform::kDialogOk); }
};

class DialogBase : public SessionTest {
 protected:
  // The message box handler captures this fixture object, so it has to be removed before the
  // object is destroyed.
  void TearDown() override {
    SetMessageBoxHandler(nullptr);
    SessionTest::TearDown();
  }
  // Runs the dialog on the script lines as the action "Dialog".
  int RunDialog(ProbeDlg& dialog, const std::vector<std::string>& lines) {
    // The key of every script line is the name of the action that runs the dialog, so it must
    // match the name passed to Run below. The line "900 ok" becomes "Dialog=900 ok".
    std::string fixture = "[Dialogs]\n";
    for (const std::string& line : lines) fixture += "Dialog=" + line + "\n";
    Open(fixture);
    // Boxes are recorded instead of shown, and the answer 1 is the value of IDOK, so the handler
    // that raised the box can go on.
    SetMessageBoxHandler([this](const MessageBoxRequest& box) {
      m_boxes.push_back(box);
      return 1;
    });
    int result = 0;
    Run(u"Dialog", [&] { result = dialog.DoModal(nullptr); });
    return result;
  }
  std::vector<MessageBoxRequest> m_boxes;
};

TEST_F(DialogBase, TheScriptDrivesTheControlsThroughTheMessageMap) {
  ProbeDlg dialog;
  // Of nine lines only three leave a record. The text line has no handler, the second focus
  // changes nothing because the edit already has it, button 14 is disabled and row 5 does not
  // exist. The ok line closes the dialog, so the cancel after it has no effect on the result.
  const int result = RunDialog(dialog, {"900 text 10 first line", "900 click 11",
                                        "900 select 12 1", "900 focus 10", "900 focus 10",
                                        "900 click 14", "900 select 12 5", "900 ok", "900 cancel"});
  EXPECT_EQ(result, platform::kDialogOk);
  // The controls keep their contents after the modal run has ended, which lets the tests read and
  // set them from outside.
  EXPECT_EQ(dialog.GetItemText(kEdit, false), u"first line");
  dialog.SetItemText(kEdit, u"one\r\ntwo");  // edits are single-line
  EXPECT_EQ(dialog.GetItemText(kEdit, false), u"one");
  EXPECT_EQ(dialog.seen, (std::vector<std::string>{"checked", "row 1", "edit focus"}));
  EXPECT_NE(std::find(m_log.begin(), m_log.end(),
                      "Dialog script: ignored, the control is disabled: 900 click 14"),
            m_log.end());
}

TEST_F(DialogBase, AScriptThatEndsCancelsAndAForeignLineFails) {
  ProbeDlg open;
  // The script runs out while the dialog is still open, and that counts as a cancel. A line for
  // another dialog id or for an undeclared control gives -1 instead, so a wrong script is not
  // mistaken for a user's choice.
  EXPECT_EQ(RunDialog(open, {"900 click 11"}), platform::kDialogCancel);
  ProbeDlg foreign;
  EXPECT_EQ(RunDialog(foreign, {"901 ok"}), -1);
  ProbeDlg noControl;
  EXPECT_EQ(RunDialog(noControl, {"900 click 77"}), -1);
}

TEST_F(DialogBase, ItemNumbersAreDecimal32BitIntegers) {
  ProbeDlg dialog;
  // An empty script opens the dialog and cancels it at once; the run is needed only so that the
  // controls exist for the calls below.
  RunDialog(dialog, {});
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, and 12x shows that digits
  // followed by other text are refused, not cut short.
  for (const char16_t* text : {u"", u"abc", u"4294967296", u"12x"}) {
    dialog.SetItemText(kEdit, text);
    try {
      dialog.GetItemInt(kEdit);
      ADD_FAILURE() << Utf8(text);
    } catch (const MSIError& error) {
      EXPECT_EQ(error.GetText(), u"Not a valid integer");
      EXPECT_EQ(error.GetHResult(), korvex::platform::win32::E_INVALIDARG);
    }
  }
  dialog.SetItemText(kEdit, u" -42 ");
  EXPECT_EQ(dialog.GetItemInt(kEdit), -42);
  // 65536 needs 17 bits, so a value cut to 16 bits would show up as 0.
  dialog.SetItemInt(kEdit, 65536);
  EXPECT_EQ(dialog.GetItemText(kEdit, false), u"65536");
  // Control 55 is not in the dialog's table. This fails with a ComError, whereas a text that is no
  // number gives an MSIError.
  EXPECT_THROW(dialog.GetItemText(55, true), ComError);
}

TEST_F(DialogBase, AHandlerErrorIsShownInABoxOwnedByTheDialogWhichStaysOpen) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    // The text expected in the box. An empty one stands for any text that is not empty, for errors
    // whose wording this test leaves open.
    std::u16string text;
  } const cases[] = {
      {"MSIError", [] { throw MSIError(korvex::platform::win32::E_FAIL, u"checked"); }, u"checked"},
      {"WindowsError", [] { throw WIDE_CHAR_PAL::WindowsError(5, __LINE__, __FILE__); },
       u"Access is denied."},
      {"PAL exception", [] { throw WIDE_CHAR_PAL::AssertFailure(u"broken", __LINE__, __FILE__); },
       u""},
      {"COM error", [] { throw ComError(korvex::platform::win32::E_FAIL, u"described"); },
       u"described"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, u""},
      {"other", [] { throw std::runtime_error("x"); }, u"Unhandled exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeDlg dialog;
    dialog.thrower = c.thrower;
    m_boxes.clear();
    // The ok line can only take effect if the dialog outlives the error of the click before it, so
    // the result kDialogOk proves that it stayed open.
    EXPECT_EQ(RunDialog(dialog, {"900 click 13", "900 ok"}), platform::kDialogOk);
    EXPECT_EQ(dialog.lastHandlerResult, -1);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].owner, dialog.Handle());
    EXPECT_EQ(m_boxes[0].caption, u"Error");
    EXPECT_EQ(m_boxes[0].flags, MB_ICONERROR);
    if (!c.text.empty()) EXPECT_EQ(m_boxes[0].text, c.text);
    else EXPECT_FALSE(m_boxes[0].text.empty());
  }
}

}  // namespace
}  // namespace msiu::test
