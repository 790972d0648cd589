/*
 * Exercises the wrappers around an installer session: properties, custom action data, scheduling,
 * formatting, conditions, states, records and views. Most tests run their checks inside Immediate,
 * because the wrappers work on the session of the action being run. Tests of deferred work use
 * RunEntry, which takes an action type and its data, as a script entry would have. Expected
 * failures go through ErrorText, which turns a thrown MSIError into text that can be compared.
 * Helpers that only handle text are tested without a session.
 */
#include "installer/msi_support/msi_session.h"

#include <gtest/gtest.h>

#include <climits>

#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/session_test_fixture.h"

namespace msiu::test {
namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

class SessionWrappers : public SessionTest {
 protected:
  // Runs body as an immediate action and expects it to succeed.
  void Immediate(const std::function<void()>& body) {
    // The log is printed on failure because an MSIError that escapes body shows up here only as a
    // failed result.
    EXPECT_EQ(Run(u"TestAction", body), kActionSucceeded) << testing::PrintToString(m_log);
  }
};

// The text of the MSIError body throws; "" when it throws none.
std::u16string ErrorText(const std::function<void()>& body) {
  // Only MSIError is caught; any other exception passes through to the caller.
  try {
    body();
  } catch (const MSIError& error) {
    return error.GetText();
  }
  return {};
}

TEST_F(SessionWrappers, IntegerPropertiesReadAs32BitWcstol) {
  Immediate([] {
    const std::pair<const char16_t*, int> cases[] = {
        {u"#42", 42}, {u"", 0}, {u"7x", 7}, {u"-3", -3}, {u"  +12", 12},
        {u"99999999999", INT_MAX}, {u"-99999999999", INT_MIN},
    };
    // A leading # is skipped, reading stops at the first character that is not a digit (7x gives
    // 7), and values beyond 32 bits are clamped to INT_MAX or INT_MIN instead of wrapping.
    for (const auto& [value, expected] : cases) {
      SetProperty(u"P", value);
      EXPECT_EQ(GetIntProperty(u"P", false), expected) << testing::PrintToString(value);
    }
    SetIntProperty(u"P", -5);
    EXPECT_EQ(GetProperty(u"P", true), u"-5");
  });
}

TEST_F(SessionWrappers, ARequiredPropertyMustHoldAValue) {
  Immediate([] {
    // An empty property counts as a missing one: with true it is an error, with false it reads as
    // empty text.
    EXPECT_EQ(ErrorText([] { GetProperty(u"EMPTY_TEXT", true); }),
              u"Property \"EMPTY_TEXT\" does not exist");
    EXPECT_EQ(GetProperty(u"EMPTY_TEXT", false), u"");
    ClearProperty(u"Name");
    EXPECT_FALSE(IsPropertySet(u"Name"));
  });
}

TEST(SplitString, TrimsAndKeepsEmptyItems) {
  const std::pair<const char16_t*, std::vector<std::u16string>> cases[] = {
      {u"a | b", {u"a", u"b"}},         {u"a|b|", {u"a", u"b", u""}},
      {u"a||b", {u"a", u"", u"b"}},     {u"|", {u"", u""}},
      {u"", {}},                        {u" C:\\a |C:\\b ", {u"C:\\a", u"C:\\b"}},
  };
  for (const auto& [text, items] : cases) {
    // The old item shows that the list is replaced, not added to, even for empty text, which gives
    // no items at all. A lone separator gives two empty items.
    std::vector<std::u16string> list = {u"left over"};
    SplitStringByChar(text, list, u'|');
    EXPECT_EQ(list, items) << testing::PrintToString(text);
  }
  std::vector<std::u16string> list;
  // The separator is matched as a whole, so the commas in "b,,c", which no space follows, do not
  // split.
  SplitString(u"a, b,,c", list, u", ");
  EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b,,c"}));
}

TEST_F(SessionWrappers, CustomActionDataIsCheckedAtBothEnds) {
  // Runs GetCustomActionData as a script entry would, and returns its error text. Empty text means
  // that the data was accepted.
  const auto entry = [this](const std::u16string& data, std::size_t count) {
    std::u16string error;
    RunEntry(session::kTypeInScript, data,
             [&] { error = ErrorText([&] { GetCustomActionData(count); }); });
    return error;
  };
  EXPECT_EQ(entry(u"", 2), u"Property \"CustomActionData\" does not exist");
  // One item where two are required.
  EXPECT_EQ(entry(u"/opt/a", 2), u"Missing or incomplete CA data");
  EXPECT_EQ(entry(u"/opt/a|/opt/b", 2), u"");
  Immediate([] {
    // Only the values are joined. The names serve to say which value was refused.
    EXPECT_EQ(JoinCustomActionData({{u"A", u"/opt/a"}, {u"B", u"x"}}), u"/opt/a|x");
    try {
      // A separator inside a value would make the receiving entry see one item too many, so
      // joining refuses it.
      JoinCustomActionData({{u"A", u"/opt/a"}, {u"DBDIR", u"/data/a|b"}});
      ADD_FAILURE() << "no exception";
    } catch (const MSIError& error) {
      EXPECT_EQ(error.GetHResult(), win32::E_INVALIDARG);
      EXPECT_NE(error.GetText().find(u"\"DBDIR\""), std::u16string::npos);
    }
  });
}

TEST_F(SessionWrappers, ScheduledEntriesQueueWithTheirData) {
  // The types differ in their scheduling bits: 1025 is 0x401 (in script), 1281 is 0x501 (in script
  // and rollback) and 1537 is 0x601 (in script and commit).
  Open(std::string(kFixture) +
       "[Table:CustomAction]\nAction*\tType\tSource\tTarget\n"
       "EditRollback\t1281\tl\tEditDeferred\nEditExec\t1025\tl\tEditDeferred\n"
       "EditCommit\t1537\tl\tEditDeferred\n");
  Immediate([] { ScheduleDeferredEntries(u"Edit", u"a|b", true); });
  // Cleared so that the first line read at the end of the test belongs to the failing Run below.
  m_log.clear();
  const auto script = session::takeScript();
  ASSERT_EQ(script.size(), 3u);
  // The rollback entry must precede the one it undoes: when a script fails, only rollback actions
  // already passed are run.
  EXPECT_EQ(script[0].row.action, u"EditRollback");
  EXPECT_EQ(script[2].customActionData, u"a|b");
  EXPECT_EQ(Run(u"T", [] { ScheduleDeferredCA(u"Missing", u""); }), kActionFailed);
  EXPECT_EQ(m_log.front(), "T:  Failed to schedule deferred CA: Missing  (0x8007065a)");
}

TEST_F(SessionWrappers, AnEntrySeesOnlyItsDataAndItsMode) {
  const std::pair<std::uint32_t, DeferredEntry> kinds[] = {
      {0x400, DeferredEntry::Execute}, {0x500, DeferredEntry::Rollback},
      {0x600, DeferredEntry::Commit}};
  for (const auto& [type, kind] : kinds) {
    // A deferred entry cannot read ordinary session properties, so Name is empty here although
    // immediate actions see a value. ProductCode stays readable.
    RunEntry(type, u"d", [&] {
      EXPECT_EQ(GetDeferredEntry(), kind);
      EXPECT_EQ(GetProperty(u"Name", false), u"");
      EXPECT_EQ(GetProperty(u"ProductCode", true), u"{0C0FFEE0-0000-4000-8000-000000000001}");
    });
  }
  // Outside the script there is no entry kind to report.
  Immediate([] { EXPECT_EQ(GetDeferredEntry(), DeferredEntry::None); });
}

TEST_F(SessionWrappers, TemplatesAreFormatted) {
  setenv("KORVEX_FORMAT_TEST", "env", 1);
  Immediate([] {
    // Inner brackets are resolved first, so the value of Pointer is taken as a property name. [\[]
    // gives a literal bracket, an undefined property gives nothing, and an unclosed bracket is
    // left as written. [~] gives a null character, which is why that expected string has an
    // explicit length of 3.
    const std::pair<const char16_t*, std::u16string> cases[] = {
        {u"[Name]", u"korvex"},
        {u"[[Pointer]]", u"korvex"},
        {u"[#korvex.dat]", u"/opt/korvex/config/korvex.dat"},
        {u"[$C_Config]", u"/opt/korvex/config/"},
        {u"[%KORVEX_FORMAT_TEST]", u"env"},
        {u"A[\\[]1[\\]]", u"A[1]"},
        {u"a[~]b", std::u16string(u"a\0b", 3)},
        {u"[Undefined]x", u"x"},
        {u"[Name", u"[Name"},
    };
    for (const auto& [text, expected] : cases)
      EXPECT_EQ(FormatString(text), expected) << testing::PrintToString(text);
  });
}

TEST_F(SessionWrappers, ConditionsAreEvaluated) {
  setenv("KORVEX_CONDITION_TEST", "Yes", 1);
  Immediate([] {
    // A ~ before an operator ignores case; >< tests for containing, << for starting with and >>
    // for ending with. Comparing the integer Seven with text that is no integer is true only for
    // <>. For features, & reads the requested state and ! the installed one; $ and ? do the same
    // for components.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"", false},
        {u"Name", true},
        {u"Undefined", false},
        {u"Name = \"korvex\"", true},
        {u"Name = \"KORVEX\"", false},
        {u"Name ~= \"KORVEX\"", true},
        {u"Name <> \"x\"", true},
        {u"Name >< \"rve\"", true},
        {u"Name << \"kor\"", true},
        {u"Name >> \"vex\"", true},
        {u"Name ~>> \"VEX\"", true},
        {u"Name < \"l\"", true},
        {u"Seven > 6 AND Seven >= 7 AND Seven <= 7 AND Seven < 8", true},
        {u"Seven = \"7x\"", false},
        {u"Seven <> \"7x\"", true},
        {u"&Web = 3 AND !Web = 2", true},
        {u"$C_Old = 2 AND ?C_Old = 3", true},
        {u"%KORVEX_CONDITION_TEST = \"Yes\"", true},
        {u"NOT Name OR Seven", true},
        {u"Name XOR Seven", false},
        {u"Undefined EQV 0", true},
        {u"Name IMP Undefined", false},
        {u"(Name AND Undefined) OR NOT (Seven = 8)", true},
    };
    for (const auto& [condition, expected] : cases)
      EXPECT_EQ(EvaluateCondition(condition), expected) << testing::PrintToString(condition);
    // A malformed condition throws, so it can't be mistaken for one that is false.
    EXPECT_EQ(ErrorText([] { EvaluateCondition(u"(A AND B"); }),
              u"Syntax error in conditional expression: (A AND B");
  });
}

TEST(InstallStatePredicates, FollowTheActionStateFirst) {
  // The pairs are {installed, action}. The action decides when it requests something: {3, 2} ends
  // absent although installed. With -1 nothing is requested and the installed state decides, so
  // {3, -1} counts as installed and {2, -1} as absent.
  EXPECT_TRUE(WillBeInstalled({2, 3}));
  EXPECT_TRUE(WillBeInstalled({3, -1}));
  EXPECT_FALSE(WillBeInstalled({3, 2}));
  EXPECT_TRUE(WillBeInstalled({-4, 5}));
  EXPECT_TRUE(WillBeAbsent({3, 2}));
  EXPECT_TRUE(WillBeAbsent({2, -1}));
  EXPECT_FALSE(WillBeAbsent({3, 4}));
  EXPECT_TRUE(IsInstalledState({-4, -1}));
  EXPECT_FALSE(IsInstalledState({1, 3}));
}

TEST_F(SessionWrappers, StatesComeFromTheSession) {
  Immediate([] {
    const InstallStates web = GetFeatureState(u"Web");
    EXPECT_EQ(web.installed, 2);
    EXPECT_EQ(web.action, 3);
    EXPECT_EQ(ErrorText([] { GetComponentState(u"Nope"); }),
              u"Failed to get state of component \"Nope\"");
  });
}

TEST_F(SessionWrappers, RecordsRenderForTheLog) {
  Immediate([] {
    // The count given to DBRecord includes field 0, so even an empty record needs 1.
    EXPECT_EQ(ErrorText([] { DBRecord none(0); }), u"Invalid number of record fields");
    DBRecord record(4);
    // Skip(1) passes over field 0. The text and the number fill fields 1 and 2, and field 3 is
    // never set, so it renders as null too.
    record.Skip(1).AppendString(u"A[1]").AppendInt(5);
    // Brackets in values are escaped because log text is itself formatted as a template;
    // unescaped, [1] would be read as a reference.
    EXPECT_EQ(record.ToString(), u"{<null>, \"A[\\[]1[\\]]\", \"5\", <null>}");
    EXPECT_EQ(DBRecord().ToString(), u"<null record>");
  });
}

TEST_F(SessionWrappers, TemporaryRowsInsertOnceByKey) {
  Immediate([] {
    MsiHandle view;
    OpenExecuteView(u"SELECT * FROM `ServiceControl`", view);
    // Field 0 and six columns. The first Skip passes over field 0 and the second leaves the fourth
    // column null.
    DBRecord row(7);
    row.Skip(1).AppendString(u"Start").AppendString(u"korvex-monitor").AppendInt(1);
    row.Skip(1).AppendInt(0).AppendString(u"C_Config");
    ModifyView(view.Get(), session::MSIMODIFY_INSERT_TEMPORARY, row);
    // The same key again is refused. The error shows the whole record, with its null field 0,
    // while the row list below starts at the first column and holds the row once.
    EXPECT_EQ(ErrorText([&] { ModifyView(view.Get(), session::MSIMODIFY_INSERT_TEMPORARY, row); }),
              u"Failed to modify view with data: {<null>, \"Start\", \"korvex-monitor\", \"1\", "
              u"<null>, \"0\", \"C_Config\"} (mode 7)");
  });
  EXPECT_EQ(session::temporaryRows(),
            (std::vector<std::u16string>{u"ServiceControl: {\"Start\", \"korvex-monitor\", \"1\", "
                                         u"<null>, \"0\", \"C_Config\"}"}));
}

TEST_F(SessionWrappers, ViewsFetchUntilTheEnd) {
  Immediate([] {
    MsiHandle view;
    OpenExecuteView(u"SELECT `Name`, `Wait` FROM ServiceControl WHERE `ServiceControl` = 'Existing'",
                    view);
    DBRecord record;
    ASSERT_TRUE(FetchViewRecord(view.Get(), record));
    // Two columns were selected; the third field is field 0. Columns start at 1, so Name is read
    // from field 1.
    EXPECT_EQ(record.GetFieldCount(), 3u);
    EXPECT_EQ(record.GetString(1), u"korvex-monitor");
    EXPECT_FALSE(FetchViewRecord(view.Get(), record));
    // Reaching the end also releases the record, so a caller can't go on reading the previous row
    // from it.
    EXPECT_EQ(record.GetHandle(), 0u);
    EXPECT_EQ(ErrorText([&] { OpenExecuteView(u"SELECT * FROM Nowhere", view); }),
              u"Failed to execute view query: SELECT * FROM Nowhere");
  });
}

TEST(EscapeIdentifier, KeepsIdentifierCharactersOnly) {
  EXPECT_EQ(EscapeIdentifier(u"SwissProt"), u"SwissProt");
  // Any other character becomes its hexadecimal code between dots: a space is 0x20 and gives
  // ".20.", a hyphen is 0x2d and gives ".2d.".
  EXPECT_EQ(EscapeIdentifier(u"NCBI nr"), u"NCBI.20.nr");
  EXPECT_EQ(EscapeIdentifier(u"my db-2"), u"my.20.db.2d.2");
}

TEST(EscapeTemplateText, FormatsBackToTheText) {
  // Each bracket or brace is wrapped as [\x], which formatting turns back into the single
  // character.
  EXPECT_EQ(EscapeTemplateText(u"kxparser [1:6147] {x}"), u"kxparser [\\[]1:6147[\\]] [\\{]x[\\}]");
}

TEST_F(SessionWrappers, TemplateEscapedMessagesAreLoggedAsWritten) {
  Immediate([] {
    // Without the escaping, [Name] would be replaced by the property's value and [1:6147] would be
    // taken for a reference.
    LogMessage(korvex::installer_session::INSTALLMESSAGE_INFO,
               EscapeTemplateText(u"kxparser [1:6147] -- [Name]"), true);
  });
  EXPECT_EQ(LastActionLine(), "TestAction:  kxparser [1:6147] -- [Name]");
}

TEST_F(SessionWrappers, AccountsAreLookedUpBySecurityIdentifier) {
  // Opens a session with its own accounts section; the third identifier looked up below is
  // deliberately absent from it.
  Open("[Properties]\nA=1\n[Accounts]\nS-1-5-32-545=www-data\nS-1-5-32-544=root\n");
  Immediate([] {
    EXPECT_EQ(LookupAccountBySid(u"S-1-5-32-545"), u"www-data");
    EXPECT_EQ(LookupAccountBySid(u"S-1-5-32-544"), u"root");
    EXPECT_EQ(ErrorText([] { LookupAccountBySid(u"S-1-5-32-546"); }),
              u"Failed to look up the account of S-1-5-32-546");
  });
}

TEST_F(SessionWrappers, TargetPathsMustBeAbsolute) {
  Immediate([] {
    SetTargetPath(u"SEQDIR", u"/data/sequence");
    // The separator at the end is added by SetTargetPath, so file names can be appended directly
    // to the property.
    EXPECT_EQ(GetProperty(u"SEQDIR", true), u"/data/sequence/");
    EXPECT_EQ(ErrorText([] { SetTargetPath(u"SEQDIR", u"sequence"); }),
              u"Failed to set target path for \"SEQDIR\" to: sequence");
  });
}

}  // namespace
}  // namespace msiu::test
