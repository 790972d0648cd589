/*
 * Plays one installation against a session made from the fixture. The request's properties are
 * laid over the fixture's before the session opens; then the named actions, the file rows and the
 * queued script run in turn, and the first nonzero code ends the chain. Immediate actions and
 * script entries go through one call path, which finds the export in a library kept loaded for the
 * whole run. Codes travel back as the action returned them and are narrowed to the installer's own
 * results once, at the end. The session state is logged last, before the session closes.
 */
#include "msi_host/msi_host.h"

#include "msi_host/file_rows.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "pal/pal_code_cvt_utf8.h"
#include "platform/installer_session/action_export.h"

namespace korvex::msi_host {

namespace session = installer_session;
namespace pal = WIDE_CHAR_PAL;

namespace {

constexpr unsigned kFailed = 1603;
constexpr char kUsage[] = "usage: msi-host FIXTURE [PROPERTY=VALUE ...] ACTION...";

using ActionEntry = unsigned (*)(session::MSIHANDLE);

// Whether both addresses lie in one loaded object.
bool inOneLibrary(void* export_, void* marker) {
  // dlsym on a library's handle also searches the libraries it depends on, so a name being found
  // does not show which one defines it. Equal base addresses from dladdr do. A null marker, or an
  // address dladdr cannot place, counts as no match.
  Dl_info exportInfo{};
  Dl_info markerInfo{};
  return marker != nullptr && dladdr(export_, &exportInfo) != 0 &&
         dladdr(marker, &markerInfo) != 0 && exportInfo.dli_fbase == markerInfo.dli_fbase;
}

// What the installation reports for an action's code: the installer takes
// only success and a user's cancel as they are; anything else an action
// returns (an HRESULT, a Win32 code) is a failure.
unsigned installationResult(unsigned actionCode) {
  // For example 0 and 1602 come back unchanged, while 5 or 1619 becomes 1603.
  constexpr unsigned kUserExit = 1602;
  if (actionCode == 0 || actionCode == kUserExit) return actionCode;
  return kFailed;
}

// The action libraries loaded so far, by path; unloaded (their unload hooks
// run) when the set goes.
class ActionLibraries {
 public:
  ActionLibraries() = default;
  // A copy would hold the same handles and close each of them a second time.
  ActionLibraries(const ActionLibraries&) = delete;
  ActionLibraries& operator=(const ActionLibraries&) = delete;
  ~ActionLibraries() {
    for (auto& [path, handle] : m_loaded) dlclose(handle);
  }

  // The export the row names, or a text saying why there is none.
  ActionEntry find(const session::CustomActionRow& row, std::string& problem) {
    // The row's data is taken as the library's path in UTF-16, not as the library itself.
    const auto data = session::binaryData(row.source);
    if (!data) {
      problem = "no Binary row " + pal::toUtf8(row.source);
      return nullptr;
    }
    std::filesystem::path path = pal::toUtf8(*data);
    if (path.is_relative()) path = session::fixtureFolder() / path;
    // The reference points into the map, so a successful dlopen is stored by the assignment below,
    // and a later row with the same path finds the handle and loads nothing.
    void*& handle = m_loaded[path.string()];
    // RTLD_NOW makes an unresolved function fail here, with a text for the log, rather than in the
    // middle of an action. RTLD_LOCAL keeps one library's symbols from resolving another's.
    if (handle == nullptr) handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // The lookup above has already inserted a null entry. It is taken out so that the destructor
      // does not pass null to dlclose; the reference must not be used after this.
      m_loaded.erase(path.string());
      problem = "cannot load " + path.string() + ": " + dlerror();
      return nullptr;
    }
    const std::string target = pal::toUtf8(row.target);
    void* entry = dlsym(handle, target.c_str());
    if (entry == nullptr) {
      problem = path.string() + " has no export " + target;
      return nullptr;
    }
    const std::string marker = std::string(session::kCustomActionMarkerPrefix) + target;
    // The marker is looked up under the prefix plus the export's name. An export without one, or
    // one whose marker lies in another library, is refused even though its address is known.
    if (!inOneLibrary(entry, dlsym(handle, marker.c_str()))) {
      problem = path.string() + " does not export " + target + " as a custom action";
      return nullptr;
    }
    return reinterpret_cast<ActionEntry>(entry);
  }

 private:
  std::map<std::string, void*> m_loaded;
};

class Installation {
 public:
  // The log is kept by reference, so the sink must outlive this object.
  Installation(session::MSIHANDLE handle, const session::LogSink& log)
      : m_session(handle), m_log(log) {}

  unsigned runImmediate(const std::u16string& action) {
    const auto row = session::findCustomAction(action);
    if (!row) return refuse(action, "is not in the CustomAction table");
    // A script action in the sequence is queued, with the property named
    // like it as its CustomActionData, as the installer's sequence does.
    if (row->type & session::kTypeInScript) {
      const unsigned queued = session::doAction(m_session, action);
      return queued == 0 ? 0 : refuse(action, "cannot be queued");
    }
    return call(*row);
  }

  unsigned runScript() {
    // Entries are addressed by index below because a failure has to tell rollBack where it
    // happened.
    const std::vector<session::ScriptEntry> script = session::takeScript();
    if (script.empty()) return 0;
    m_log("Running the installation script.");
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (session::scriptKindOf(script[i].row.type) != session::ScriptKind::Execute) continue;
      const unsigned code = runEntry(script[i]);
      if (code != 0) {
        // With entries rollback A, execute B, rollback C, execute D, a failure of D (index 3) runs
        // C and then A; a failure of B (index 1) runs only A.
        rollBack(script, i);
        return code;
      }
    }
    m_log("Committing the installation.");
    for (const auto& entry : script)
      if (session::scriptKindOf(entry.row.type) == session::ScriptKind::Commit) runEntry(entry);
    return 0;
  }

 private:
  // The rollback entries queued before the failed one, newest first; their
  // own failures are logged and passed over, as nothing more can be undone.
  void rollBack(const std::vector<session::ScriptEntry>& script, std::size_t failed) {
    m_log("Rolling back the installation.");
    // The test compares before it decrements, so the body sees failed - 1 down to 0 and the
    // unsigned index is never used after wrapping. With failed at 0 nothing runs.
    for (std::size_t i = failed; i-- > 0;)
      if (session::scriptKindOf(script[i].row.type) == session::ScriptKind::Rollback)
        runEntry(script[i]);
  }

  unsigned runEntry(const session::ScriptEntry& entry) {
    session::enterScriptEntry(entry);
    const unsigned code = call(entry.row);
    session::leaveScriptEntry();
    return code;
  }

  // The search for the export lies between beginAction and endAction, so an action that cannot be
  // loaded is still begun, explained in the log and ended, with 1603 as its code.
  unsigned call(const session::CustomActionRow& row) {
    session::beginAction(row.action);
    std::string problem;
    const ActionEntry entry = m_libraries.find(row, problem);
    if (entry == nullptr) m_log("Action " + pal::toUtf8(row.action) + ": " + problem + ".");
    const unsigned code = entry ? entry(m_session) : kFailed;
    session::endAction(row.action, code);
    return code;
  }

  unsigned refuse(const std::u16string& action, const std::string& why) {
    m_log("Action " + pal::toUtf8(action) + " " + why + ".");
    return kFailed;
  }

  session::MSIHANDLE m_session;
  const session::LogSink& m_log;
  ActionLibraries m_libraries;
};

void logSessionState(const session::LogSink& log) {
  for (const auto& [name, value] : session::properties())
    log("Property: " + pal::toUtf8(name) + " = " + pal::toUtf8(value));
  for (const auto& row : session::temporaryRows()) log("Temporary row: " + pal::toUtf8(row));
}

}  // namespace

// The first argument is the fixture whatever it contains. After it, the first argument without an
// equals sign starts the actions, and a property behind that point is refused. Only the first
// equals sign divides: A=B=C sets A to B=C, and A= sets A to an empty value.
HostRequest parseCommandLine(const std::vector<std::string>& arguments) {
  HostRequest request;
  if (arguments.empty()) throw std::invalid_argument(kUsage);
  request.fixture = arguments[0];
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string argument = pal::fromUtf8(arguments[i]);
    const std::size_t equals = argument.find(u'=');
    if (equals == 0) throw std::invalid_argument(kUsage);
    if (equals == std::u16string::npos)
      request.actions.push_back(argument);
    else if (request.actions.empty())
      request.properties.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
    else
      throw std::invalid_argument(kUsage);
  }
  if (request.actions.empty()) throw std::invalid_argument(kUsage);
  return request;
}

unsigned runInstallation(const HostRequest& request, const session::LogSink& log) {
  session::Fixture fixture = session::loadFixture(request.fixture);
  // A property given twice keeps its last value.
  for (const auto& [name, value] : request.properties) fixture.properties[name] = value;
  const session::MSIHANDLE handle = session::openSession(std::move(fixture), log);
  unsigned result = 0;
  {
    // The inner block ends the Installation, and with it the loaded libraries, before
    // closeSession, so their unload hooks run while the session is still open.
    Installation installation(handle, log);
    for (const auto& action : request.actions) {
      result = installation.runImmediate(action);
      if (result != 0) break;
    }
    if (result == 0) result = carryOutFileRows(handle, log);
    if (result == 0) result = installation.runScript();
  }
  // Translated only here, so that endAction has been given each action's own code.
  result = installationResult(result);
  log("Installation ended. Return value " + std::to_string(result) + ".");
  logSessionState(log);
  session::closeSession();
  return result;
}

}  // namespace korvex::msi_host
