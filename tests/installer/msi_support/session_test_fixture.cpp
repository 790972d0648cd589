/*
 * Opens installer sessions from text and runs test code in them as if a host had started an
 * action. Open sets up the session and the log, Run brackets a body with the start and end of an
 * action, and RunEntry puts a script entry around Run. A session has to be open before either of
 * the last two is called.
 */
#include "installer/msi_support/session_test_fixture.h"

namespace msiu::test {

namespace session = korvex::installer_session;

const char SessionTest::kFixture[] =
    "[Properties]\n"
    "KORVEX_WEB_URL=http://localhost/korvex/\n"
    "NUMBER=#42\n"
    "EMPTY_TEXT=\n"
    "ProductCode={0C0FFEE0-0000-4000-8000-000000000001}\n"
    "Name=korvex\n"
    "Seven=7\n"
    "Pointer=Name\n"
    "[Features]\n"
    "Web=2 3\n"
    "Docs=3 -1\n"
    "[Components]\n"
    "C_Config=3 3\t/opt/korvex/config/\n"
    "C_Old=3 2\t/opt/korvex/old/\n"
    "[Files]\n"
    "korvex.dat=/opt/korvex/config/korvex.dat\t2.7.0.0\n"
    "[Answers]\n"
    "CancelAction=IDCANCEL\n"
    "[Table:Directory]\n"
    "Directory*\tDirectory_Parent\tDefaultDir\n"
    "SEQDIR\tTARGETDIR\tsequence\n"
    "[Table:ServiceControl]\n"
    "ServiceControl*\tName\tEvent\tArguments\tWait\tComponent_\n"
    "Existing\tkorvex-monitor\t1\t\t0\tC_Config\n";

// May be called again within a test to replace the session. The log callback keeps this pointer,
// so the session must not outlive the test object; TearDown closes it.
void SessionTest::Open(const std::string& fixtureText) {
  m_log.clear();
  // The host's own lines are left out: the tests look at what actions log.
  m_session = session::openSession(session::parseFixture(fixtureText, "test"),
                                   [this](const std::string& line) {
                                     if (!line.starts_with("Action ")) m_log.push_back(line);
                                   });
}

unsigned SessionTest::Run(const std::u16string& name, const std::function<void()>& body) {
  session::beginAction(name);
  const unsigned code = RunCustomAction(m_session, name, body);
  session::endAction(name, code);
  return code;
}

unsigned SessionTest::RunEntry(std::uint32_t type, const std::u16string& data,
                               const std::function<void()>& body) {
  // The entry must be entered before the action begins and left after it ends. The action name is
  // fixed, so log lines of the body start with EntryDeferred.
  session::enterScriptEntry({{u"Entry", type, u"lib", u"EntryDeferred"}, data});
  const unsigned code = Run(u"EntryDeferred", body);
  session::leaveScriptEntry();
  return code;
}

}  // namespace msiu::test
