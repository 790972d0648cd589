/*
 * Checks the frame around a custom action body: how exceptions become a log line and a result
 * code, how a cancel changes the result, and where messages go. Most tests hand a lambda to Run
 * together with an action name, and the name matters: those ending in "UI" here run in UI mode,
 * where messages are kept in a property instead of being logged. RunUiCheck sits inside such a
 * body and turns a failed check into properties before the frame sees the error. The last two
 * tests cover the text helpers and need no session.
 */
#include "installer/msi_support/custom_action.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/session_test_fixture.h"
#include "pal/pal_exception.h"

namespace msiu::test {
namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

class CustomActionFrame : public SessionTest {};

struct CatchCase {
  const char* name;
  std::function<void()> body;
  const char* logged;
};

// Only MSIError is followed by its HRESULT. Errors with a system code are logged with its text, so
// WindowsError 5 reads "Access is denied.", while an exception type the frame does not know gets a
// fixed line and its own text "index" is not logged.
const CatchCase kCatchCases[] = {
    {"MSIError", [] { throw MSIError(static_cast<HRESULT>(0x80070002u), u"Failed to copy"); },
     "TestAction:  Failed to copy  (0x80070002)"},
    {"WindowsError", [] { throw WIDE_CHAR_PAL::WindowsError(5, KORVEX_PAL_HERE); },
     "TestAction:  COM/ATL exception caught: Access is denied."},
    {"IniFileError", [] { throw WIDE_CHAR_PAL::IniFileError(3, 12, KORVEX_PAL_HERE); },
     "TestAction:  Not a valid INI file format (line 12)"},
    {"ComErrorWithDescription", [] { throw ComError(win32::E_FAIL, u"The site is stopped"); },
     "TestAction:  COM/ATL exception caught: The site is stopped"},
    {"ComErrorWithoutDescription", [] { throw ComError(win32::E_FAIL); },
     "TestAction:  COM/ATL exception caught: Unspecified error"},
    {"BadAlloc", [] { throw std::bad_alloc(); },
     "TestAction:  COM/ATL exception caught: Memory ran out before the operation could finish."},
    {"OutOfRange", [] { throw std::out_of_range("index"); }, "TestAction:  Unhandled exception"},
};

TEST_F(CustomActionFrame, EveryCaughtObjectIsLoggedAndFailsTheAction) {
  for (const CatchCase& c : kCatchCases) {
    // Cleared so that front() is the first line of this case; the assertion below keeps front()
    // from being called on an empty log.
    m_log.clear();
    EXPECT_EQ(Run(u"TestAction", c.body), kActionFailed) << c.name;
    ASSERT_FALSE(m_log.empty()) << c.name;
    EXPECT_EQ(m_log.front(), c.logged) << c.name;
  }
}

TEST_F(CustomActionFrame, AFailingReportIsSwallowed) {
  // A script entry cannot set properties, so a UI-mode report fails; the
  // action still ends with 1603.
  session::enterScriptEntry({{u"E", session::kTypeInScript, u"l", u"E"}, u""});
  // An expectation rather than an assertion, so that the script entry is left again even when it
  // fails.
  EXPECT_EQ(Run(u"CheckUI", [] { throw MSIError(win32::E_FAIL, u"x"); }), kActionFailed);
  session::leaveScriptEntry();
}

TEST_F(CustomActionFrame, WcaInitializeFailureIsReported) {
  // The body does nothing and could not fail, so the failure comes from the handle 0.
  EXPECT_EQ(RunCustomAction(0, u"TestAction", [] {}), kActionFailed);
}

TEST_F(CustomActionFrame, ACancelTurnsSuccessIntoUserExit) {
  // The body ignores the answer and returns normally; the frame itself notes the cancel and
  // changes the result. The run after it succeeds, so the cancel does not carry over.
  EXPECT_EQ(Run(u"CancelAction",
                [] { LogMessage(session::INSTALLMESSAGE_USER, u"Continue?", true); }),
            kActionCancelled);
  EXPECT_EQ(Run(u"TestAction", [] {}), kActionSucceeded);
}

struct TypeCase {
  int type;
  const char16_t* error;  // nullptr when accepted
};

// The top byte is the message type and the low bits are extra flags. The flags 0x30 pass with type
// 0x01000000, but 0x04000001 and 0x00000010 are refused because their types take no such flags.
// 0x05000000 has no flags and is refused for the type itself.
TEST_F(CustomActionFrame, LogMessageChecksTheType) {
  const TypeCase cases[] = {
      {0x04000001, u"Unexpected additional message type flags"},
      {0x00000010, u"Unexpected additional message type flags"},
      {0x05000000, u"Invalid log message type"},
      {0x01000030, nullptr},
      {0x04000000, nullptr},
  };
  for (const TypeCase& c : cases) {
    Run(u"TestAction", [&] {
      // Caught inside the body, because the frame would turn the exception into a log line and a
      // result code.
      try {
        LogMessage(c.type, u"text", true);
        EXPECT_EQ(c.error, nullptr) << c.type;
      } catch (const MSIError& error) {
        ASSERT_NE(c.error, nullptr) << c.type;
        EXPECT_EQ(error.GetText(), c.error);
        EXPECT_EQ(error.GetHResult(), win32::E_INVALIDARG);
      }
    });
  }
}

TEST_F(CustomActionFrame, SequenceModeFormatsTheMessage) {
  Run(u"TestAction", [] {
    // The property in brackets is replaced by its value, and the action name is put in front. The
    // variant without prefix logs the bare text.
    LogFormat(session::INSTALLMESSAGE_INFO, u"Address [KORVEX_WEB_URL] (%d)", 3);
    LogFormatNoPrefix(session::INSTALLMESSAGE_INFO, u"%s", u"bare");
  });
  EXPECT_EQ(m_log, (std::vector<std::string>{"TestAction:  Address http://localhost/korvex/ (3)",
                                             "bare"}));
}

TEST_F(CustomActionFrame, UiModeKeepsTheLastMessageAndBoxesOnlyFatalOnes) {
  // In UI mode the text is stored with its prefix and "[Name]" stays as written. Nothing reaches
  // the log, and only the fatal message below opens a box.
  Run(u"CheckUI", [] { LogMessage(session::INSTALLMESSAGE_INFO, u"[Name] checked", true); });
  EXPECT_TRUE(m_log.empty());
  Run(u"CheckUI", [] { EXPECT_EQ(GetProperty(u"TessolinLastDoActionLogMsg", true),
                                 u"CheckUI:  [Name] checked"); });
  Run(u"CheckUI", [] {
    EXPECT_EQ(LogMessage(session::INSTALLMESSAGE_FATALEXIT, u"Broken", true), session::IDOK);
  });
  EXPECT_EQ(m_log, (std::vector<std::string>{"Message box \"CheckUI\": CheckUI:  Broken",
                                             "Message box answer: IDOK."}));
}

TEST_F(CustomActionFrame, UiCheckReportsThroughItsFlagAndTheSequenceTwinFails) {
  const auto check = [] { ThrowMSIError(win32::E_INVALIDARG, u"The port is not a number"); };
  // The same check is used twice: through RunUiCheck its error becomes the flag and the dialog
  // text and the action succeeds, while run bare under the sequence name it fails the action.
  EXPECT_EQ(Run(u"CheckPortUI", [&] { RunUiCheck(u"_InvalidPort", check); }), kActionSucceeded);
  Run(u"Read", [] {
    EXPECT_EQ(GetIntProperty(u"_InvalidPort", true), 1);
    EXPECT_EQ(GetProperty(u"_NotifyUserDlgText", true), u"The port is not a number");
  });
  // A check that passes removes the flag left by the run before.
  EXPECT_EQ(Run(u"CheckPortUI", [] { RunUiCheck(u"_InvalidPort", [] {}); }), kActionSucceeded);
  Run(u"Read", [] { EXPECT_FALSE(IsPropertySet(u"_InvalidPort")); });
  EXPECT_EQ(Run(u"CheckPort", check), kActionFailed);
}

TEST(GetComErrorText, DescriptionThenOurTextThenFallbacks) {
  EXPECT_EQ(GetComErrorText(ComError(win32::E_FAIL, u"Own words")), u"Own words");
  EXPECT_EQ(GetComErrorText(ComError(win32::E_ACCESSDENIED)), u"Access is denied.");
  // Counted from 0x80040200, so 0x80040205 is number 5. A code with no text at all is shown in
  // hex.
  EXPECT_EQ(GetHResultText(static_cast<HRESULT>(0x80040205u)), u"IDispatch error #5");
  EXPECT_EQ(GetHResultText(static_cast<HRESULT>(0x8BADF00Du)), u"Unknown error 0x8BADF00D");
}

TEST(FormatText, ServesTheLibrarysConversions) {
  EXPECT_EQ(FormatText(u"%s=%d %i %u", u"a", -3, 4, 5u), u"a=-3 4 5");
  EXPECT_EQ(FormatText(u"(0x%x) %0lX %hu", static_cast<HRESULT>(0x80070005u), 0xBEEFu, 7),
            u"(0x80070005) BEEF 7");
  // The width counts the minus sign, so -7 in %05d becomes "-0007".
  EXPECT_EQ(FormatText(u"[%5d|%-3s|%05d|%%]", 42, u"x", -7), u"[   42|x  |-0007|%]");
  // %s accepts the integer 12, and %d, which has no argument left, prints nothing, so the result
  // ends in the space.
  EXPECT_EQ(FormatText(u"%s %d", 12), u"12 ");
}

}  // namespace
}  // namespace msiu::test
