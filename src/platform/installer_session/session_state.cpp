/*
 * Keeps the session's state in one process-wide object: open replaces the fixture and hands out
 * the session's handle, and close empties what the session held. Lookups read the fixture, but
 * property narrows its view while a script entry is set. Some state changes on use: message box
 * answers are consumed, and the registry file is loaded at the first request and kept until close.
 */
#include "platform/installer_session/session_state.h"

#include <cstdio>
#include <stdexcept>

#include "pal/pal_code_cvt_utf8.h"
#include "platform/win32_errors.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;

namespace {

// What a script entry may read besides its CustomActionData.
constexpr std::u16string_view kPassedToScript[] = {u"ProductCode", u"UserSID"};

// Gives a pointer into the map, null when the key is absent; it holds only as long as that entry
// does.
template <typename Map>
auto findIn(const Map& map, std::u16string_view key) -> const typename Map::mapped_type* {
  const auto found = map.find(std::u16string(key));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

SessionState& SessionState::instance() {
  static SessionState state;
  return state;
}

MSIHANDLE SessionState::open(Fixture fixture, LogSink sink) {
  // Closing first keeps handles, queued entries and the loaded registry of an earlier session out
  // of the new one.
  close();
  m_fixture = std::move(fixture);
  m_sink = std::move(sink);
  m_session = add(SessionObject{});
  return m_session;
}

// m_nextHandle is left counting, so a handle kept from a closed session does not match an object
// of the next one.
void SessionState::close() {
  m_fixture = Fixture();
  m_handles.clear();
  m_script.clear();
  m_entry.reset();
  m_action.clear();
  m_temporary.clear();
  m_registry.reset();
  m_session = 0;
}

MSIHANDLE SessionState::add(HandleObject object) {
  // Counting starts at 1, which leaves 0 to mean no session, as isSession expects.
  const MSIHANDLE handle = m_nextHandle++;
  m_handles.emplace(handle, std::move(object));
  return handle;
}

std::u16string SessionState::property(std::u16string_view name) const {
  // With an entry set, CustomActionData comes from the entry, ProductCode and UserSID fall through
  // to the fixture, and any other name gives "" even if the fixture defines it. With none set,
  // CustomActionData is looked up like any other property.
  if (m_entry) {
    if (name == u"CustomActionData") return m_entry->customActionData;
    bool passed = false;
    for (std::u16string_view allowed : kPassedToScript) passed = passed || allowed == name;
    if (!passed) return {};
  }
  const std::u16string* value = findIn(m_fixture.properties, name);
  return value ? *value : std::u16string();
}

std::optional<InstallStates> SessionState::featureStates(std::u16string_view feature) const {
  const InstallStates* states = findIn(m_fixture.features, feature);
  if (!states) return std::nullopt;
  return *states;
}

const Component* SessionState::component(std::u16string_view name) const {
  return findIn(m_fixture.components, name);
}

const InstalledFile* SessionState::file(std::u16string_view key) const {
  return findIn(m_fixture.files, key);
}

std::optional<std::u16string> SessionState::setting(std::u16string_view section,
                                                    std::u16string_view name) const {
  const auto* settings = findIn(m_fixture.settings, section);
  const std::u16string* value = settings ? findIn(*settings, name) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

// The pointer is into m_registry and ends with close. If load throws, m_registry stays empty and
// the next call tries again.
const platform::RegistryFile* SessionState::registry() {
  if (!m_registry) {
    const auto file = setting(u"System", u"Registry");
    if (!file) return nullptr;
    m_registry = platform::RegistryFile::load(fixturePath(*file));
  }
  return &*m_registry;
}

// Success with a null file means the fixture names no registry file, so callers check both the
// code and the pointer.
unsigned SessionState::readRegistry(const platform::RegistryFile*& file) {
  file = nullptr;
  try {
    file = registry();
  } catch (const std::runtime_error& error) {
    log(error.what());
    return platform::win32::ERROR_INVALID_DATA;
  }
  return platform::win32::ERROR_SUCCESS;
}

std::filesystem::path SessionState::fixturePath(std::u16string_view path) const {
  const std::filesystem::path given(pal::toUtf8(path));
  return given.is_absolute() ? given : m_fixture.folder / given;
}

void SessionState::log(const std::string& line) const {
  if (m_sink) m_sink(line);
}

// Each answer is used once: with only 2 scripted for a caption, the first box gives 2 and later
// ones give IDOK.
int SessionState::answerBox(std::u16string_view caption) {
  int answer = IDOK;
  const auto answers = m_fixture.answers.find(std::u16string(caption));
  if (answers != m_fixture.answers.end() && !answers->second.empty()) {
    answer = answers->second.front();
    answers->second.pop_front();
  }
  log("Message box answer: " + answerName(answer) + ".");
  return answer;
}

std::u16string fieldText(const Field& field) {
  if (const int* number = std::get_if<int>(&field)) return pal::fromUtf8(std::to_string(*number));
  if (const auto* text = std::get_if<std::u16string>(&field)) return *text;
  return {};
}

// An empty text shows as "" and a null as <null>, so the two stay apart; a row without cells gives
// {}.
std::u16string rowText(const std::vector<Cell>& cells) {
  std::u16string text = u"{";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text += u", ";
    text += cells[i] ? u"\"" + *cells[i] + u"\"" : u"<null>";
  }
  return text + u"}";
}

}  // namespace korvex::installer_session
