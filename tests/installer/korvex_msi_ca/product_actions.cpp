/*
 * Runs the product's configuration actions against a temporary installation folder and collects
 * what they return and log. One path fills in a session fixture, writes it to a work folder and
 * hands it with the settings and actions to msi-host, which gives back a result code and one log
 * text. The other opens a small session itself and calls a single library export as a script
 * entry, keeping its log lines in the fixture object. SetUp has to come first, since it loads the
 * library for good and creates the folders that the actions expect.
 */
#include "installer/korvex_msi_ca/product_actions.h"

#include <dlfcn.h>

#include <cstdlib>

#include "msi_host/msi_host.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/installer_session/session_host.h"
#include "support/installer_log.h"
#include "support/test_data.h"

namespace korvex::test {

namespace session = korvex::installer_session;

bool ActionRun::logged(const std::string& line) const { return installerLogHas(log, line); }

std::string ActionRun::property(const std::string& name) const { return installerLogProperty(log, name); }

void ProductActions::SetUp() {
  // The library stays loaded for the whole test program, as it would in one
  // installer process: the parser library's process-wide tables inside it
  // then live as long as the process instead of being unmapped with the
  // library after every run.
  static void* const pinned =
      dlopen(std::getenv("KORVEX_MSI_CA_LIBRARY"), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(pinned, nullptr) << dlerror();
  std::filesystem::create_directories(m_tree / "config");
  std::filesystem::create_directories(m_tree / "sequence");
}

std::string ProductActions::shippedKorvexDat() {
  return sourceTreePath("config/korvex.dat").string();
}

// Fills the fixture, saves it and runs it. The caller's placeholders are replaced first, so their
// text may itself contain @TREE@ or one of the other standard marks.
ActionRun ProductActions::run(const std::vector<std::string>& settingsThenActions,
                              const Session& options) {
  std::string fixture = readFile(testDataPath(options.fixture));
  for (const auto& [placeholder, text] : options.placeholders) replaceAll(fixture, placeholder, text);
  replaceAll(fixture, "@TREE@", tree());
  replaceAll(fixture, "@TEMPLATE@",
             options.templateFile.empty() ? shippedKorvexDat() : options.templateFile);
  replaceAll(fixture, "@APACHE@", options.apache);
  replaceAll(fixture, "@DATABASE@", options.database);
  replaceAll(fixture, "@LIBRARY@", options.library);
  // The dialog section goes at the end of the fixture, with one line for each scripted reply, in
  // the order given.
  if (!options.dialogScript.empty()) fixture += "[Dialogs]\n";
  for (const std::string& line : options.dialogScript) fixture += "ShowClusterSetupDlgUI=" + line + "\n";
  const auto path = m_work / "actions.session";
  writeFile(path, fixture);

  // The session file leads the argument list; settings and actions follow in the caller's order.
  std::vector<std::string> arguments = {path.string()};
  arguments.insert(arguments.end(), settingsThenActions.begin(), settingsThenActions.end());
  // Each line gets its newline back, which lets tests find the start of a line by searching for
  // "\nProperty: ".
  ActionRun run;
  run.result = msi_host::runInstallation(msi_host::parseCommandLine(arguments),
                                         [&run](const std::string& line) { run.log += line + "\n"; });
  return run;
}

// Opens a session, enters the script entry and begins the action, then undoes the three in reverse
// order after the call. A library that fails to load is recorded as a test failure and gives 0.
unsigned ProductActions::callEntry(const char* exportName, unsigned type, const std::string& data) {
  using Export = unsigned (*)(session::MSIHANDLE);
  void* library = dlopen(std::getenv("KORVEX_MSI_CA_LIBRARY"), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return 0;
  const auto call = reinterpret_cast<Export>(dlsym(library, exportName));
  EXPECT_NE(call, nullptr) << exportName;
  // Keeps entryLogged to the lines of the latest call.
  m_entryLog.clear();
  const session::MSIHANDLE handle = session::openSession(
      session::parseFixture("[Properties]\nProductCode={0}\n", "entry"),
      [this](const std::string& line) { m_entryLog.push_back(line); });
  const std::u16string name = WIDE_CHAR_PAL::fromUtf8(exportName);
  session::enterScriptEntry({{name, type, u"korvexca", name}, WIDE_CHAR_PAL::fromUtf8(data)});
  session::beginAction(name);
  // A missing export has already failed the test above; the call is skipped so that the session is
  // still closed properly.
  const unsigned code = call != nullptr ? call(handle) : 0;
  session::endAction(name, code);
  session::leaveScriptEntry();
  session::closeSession();
  // Gives back this call's reference; the handle pinned in SetUp keeps the library mapped.
  dlclose(library);
  return code;
}

// Compares whole lines, so a part of a logged line does not count as a match.
bool ProductActions::entryLogged(const std::string& line) const {
  for (const auto& logged : m_entryLog)
    if (logged == line) return true;
  return false;
}

}  // namespace korvex::test
