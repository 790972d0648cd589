/*
 * Turns the text of a fixture into the Fixture structure the session works from. Each section
 * header selects how the lines after it are read: as rows of a table, or as NAME=VALUE pairs
 * passed to one reader method. The text is widened to UTF-16 once and cut into views, and what is
 * kept is copied out of them. The first malformed line ends the parse with a runtime_error naming
 * source and line, so no partial fixture is returned. Table lookups and the conversion between
 * answer names and numbers are here as well.
 */
#include "platform/installer_session/session_fixture.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "pal/pal_code_cvt_utf8.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;

namespace {

// Searched in both directions, by answerFromName and answerName, so names and numbers must each
// stay unique.
constexpr std::array<std::pair<std::u16string_view, int>, 7> kAnswerNames = {{
    {u"IDOK", 1},
    {u"IDCANCEL", 2},
    {u"IDABORT", 3},
    {u"IDRETRY", 4},
    {u"IDIGNORE", 5},
    {u"IDYES", 6},
    {u"IDNO", 7},
}};

// Returns a narrower view of the same characters, so the text behind it must outlive the result.
std::u16string_view trimmed(std::u16string_view text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Gives one part more than there are separators, empty ones included: "a", tab, tab, "b" yields
// "a", "" and "b". Empty text yields one empty part, so parts[0] can be read without a check.
std::vector<std::u16string_view> splitOn(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::u16string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<int> integerFrom(std::u16string_view text) {
  const std::string narrow = pal::toUtf8(text);
  int value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // The whole text must be the number: "12x", "" and a value too large for int give nullopt, while
  // "-1" is accepted.
  if (error != std::errc() || end != narrow.data() + narrow.size() || narrow.empty())
    return std::nullopt;
  return value;
}

// Reads one fixture, line by line, into the section the last header named.
class FixtureReader {
 public:
  explicit FixtureReader(std::string source) : m_source(std::move(source)) {}

  // Good for one call per reader, because the finished fixture is moved out at the end.
  Fixture read(std::string_view text) {
    std::u16string wide;
    try {
      wide = pal::fromUtf8(text);
    } catch (...) {
      throw std::runtime_error(m_source + ": not UTF-8 text");
    }
    for (std::u16string_view line : splitOn(wide, u'\n')) {
      // Counted before the line is read, so messages number lines from 1, and skipped lines count
      // too.
      ++m_line;
      readLine(line);
    }
    return std::move(m_fixture);
  }

 private:
  using LineReader = void (FixtureReader::*)(std::u16string_view key, std::u16string_view value);

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(m_source + ":" + std::to_string(m_line) + ": " + what);
  }

  void readLine(std::u16string_view raw) {
    if (!raw.empty() && raw.back() == u'\r') raw.remove_suffix(1);
    const std::u16string_view line = trimmed(raw);
    // This test and the header test run before the table test, so a table row can't begin with
    // "#", ";" or "[". A row of blank cells only is skipped as well.
    if (line.empty() || line.front() == u'#' || line.front() == u';') return;
    if (line.front() == u'[') return openSection(line);
    // Rows get the untrimmed line because a leading tab stands for an empty first cell; trimming
    // it would shift the other cells one column to the left.
    if (m_table != nullptr) return readRow(raw);
    if (m_reader == nullptr) fail("a line outside any section");
    // Only the first "=" separates, so a value may hold more of them: A=b=c gives the name A and
    // the value b=c.
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) fail("expected NAME=VALUE");
    const std::u16string_view key = trimmed(line.substr(0, equals));
    if (key.empty()) fail("a line without a name");
    (this->*m_reader)(key, trimmed(line.substr(equals + 1)));
  }

  void openSection(std::u16string_view line) {
    if (line.back() != u']') fail("a section header without its closing bracket");
    const std::u16string_view name = line.substr(1, line.size() - 2);
    // Both are reset so that at most one is set afterwards; readLine tests the table first, and a
    // leftover one would swallow the new section's lines.
    m_table = nullptr;
    m_reader = nullptr;
    constexpr std::u16string_view kTablePrefix = u"Table:";
    if (name.starts_with(kTablePrefix)) {
      const std::u16string table(trimmed(name.substr(kTablePrefix.size())));
      // Only a table must not appear twice. Other sections may be reopened, and their lines add to
      // what is already there.
      if (table.empty() || m_fixture.tables.count(table)) fail("a table without a name, or twice");
      m_table = &m_fixture.tables[table];
      return;
    }
    for (std::u16string_view settings : {u"System", u"Product", u"SourceList", u"DialogResults"}) {
      if (name == settings) {
        // The header alone creates the settings map, so a section without lines is present but
        // empty. readSetting relies on this pointer being set together with the reader.
        m_settings = &m_fixture.settings[std::u16string(settings)];
        m_reader = &FixtureReader::readSetting;
        return;
      }
    }
    static const std::array<std::pair<std::u16string_view, LineReader>, 9> kSections = {{
        {u"Properties", &FixtureReader::readProperty},
        {u"Features", &FixtureReader::readFeature},
        {u"Components", &FixtureReader::readComponent},
        {u"Files", &FixtureReader::readFile},
        {u"Answers", &FixtureReader::readAnswers},
        {u"Folders", &FixtureReader::readFolder},
        {u"Dialogs", &FixtureReader::readDialogEvent},
        {u"Accounts", &FixtureReader::readAccount},
        {u"Elevation", &FixtureReader::readElevation},
    }};
    for (const auto& [section, reader] : kSections)
      if (section == name) m_reader = reader;
    if (m_reader == nullptr) fail("unknown section [" + pal::toUtf8(name) + "]");
  }

  // The first line of a table names its columns (a trailing "*" marks a key
  // column); each further line is a row. Cells are separated by tabs; an
  // empty cell is null.
  void readRow(std::u16string_view line) {
    std::vector<Cell> cells;
    for (std::u16string_view cell : splitOn(line, u'\t')) {
      cell = trimmed(cell);
      cells.push_back(cell.empty() ? Cell() : Cell(std::u16string(cell)));
    }
    Table& table = *m_table;
    // No columns yet means this is the table's first line. Name* and Value, separated by a tab,
    // give the columns Name and Value with the key marks true and false.
    if (table.columns.empty()) {
      for (const Cell& cell : cells) {
        if (!cell) fail("an empty column name");
        const bool key = cell->back() == u'*';
        table.columns.push_back(key ? cell->substr(0, cell->size() - 1) : *cell);
        table.keys.push_back(key);
      }
      return;
    }
    if (cells.size() > table.columns.size()) fail("a row with more cells than columns");
    // A short row is filled up with null cells. This has to precede hasKey, which reads one cell
    // for each column.
    cells.resize(table.columns.size());
    if (table.hasKey(cells)) fail("a row whose key is already in the table");
    table.rows.push_back(std::move(cells));
    // Runs parallel to rows, so every row added needs its entry here.
    table.temporary.push_back(false);
  }

  void readProperty(std::u16string_view key, std::u16string_view value) {
    m_fixture.properties[std::u16string(key)] = value;
  }

  // Takes exactly two integers, and repeated blanks between them do no harm: "2 3" gives installed
  // 2 and action 3.
  InstallStates statesFrom(std::u16string_view value) const {
    std::vector<int> numbers;
    for (std::u16string_view word : splitOn(value, u' ')) {
      if (word.empty()) continue;
      const auto number = integerFrom(word);
      if (!number) fail("an install state that is not a number");
      numbers.push_back(*number);
    }
    if (numbers.size() != 2) fail("expected two install states: installed and action");
    return {numbers[0], numbers[1]};
  }

  void readFeature(std::u16string_view key, std::u16string_view value) {
    m_fixture.features[std::u16string(key)] = statesFrom(value);
  }

  // NAME=INSTALLED ACTION, then optionally a tab and the component's folder.
  void readComponent(std::u16string_view key, std::u16string_view value) {
    const auto parts = splitOn(value, u'\t');
    if (parts.size() > 2) fail("expected states and at most one folder");
    Component& component = m_fixture.components[std::u16string(key)];
    component.states = statesFrom(parts[0]);
    // An entry without the tab leaves the directory as it was.
    if (parts.size() == 2) component.directory = trimmed(parts[1]);
  }

  // KEY=PATH, then optionally a tab and the file's version.
  void readFile(std::u16string_view key, std::u16string_view value) {
    const auto parts = splitOn(value, u'\t');
    if (parts.size() > 2) fail("expected a path and at most one version");
    InstalledFile& file = m_fixture.files[std::u16string(key)];
    file.path = trimmed(parts[0]);
    if (parts.size() == 2) file.version = trimmed(parts[1]);
  }

  // ACTION=ANSWER ANSWER ...: given in order to the action's message boxes.
  void readAnswers(std::u16string_view key, std::u16string_view value) {
    // Answers are appended, so several lines for one action form a single queue in file order.
    auto& answers = m_fixture.answers[std::u16string(key)];
    for (std::u16string_view word : splitOn(value, u' ')) {
      if (word.empty()) continue;
      // Numbers are accepted beside names, so "IDYES 4" queues 6 and then 4.
      const auto answer = answerFromName(word);
      if (!answer) fail("unknown answer " + pal::toUtf8(word));
      answers.push_back(*answer);
    }
  }

  // ACTION=PATH: the action's next folder dialog chooses PATH ("" cancels).
  void readFolder(std::u16string_view key, std::u16string_view value) {
    // Appended even when empty, since an empty path is an answer of its own and must keep its
    // place in the order.
    m_fixture.folders[std::u16string(key)].emplace_back(value);
  }

  // ACTION=LINE: the next event of the action's dialogs (platform/headless_dialog.h).
  void readDialogEvent(std::u16string_view key, std::u16string_view value) {
    m_fixture.dialogs[std::u16string(key)].emplace_back(value);
  }

  // A later line for the same key replaces the earlier one, unlike in the queued sections.
  void readAccount(std::u16string_view key, std::u16string_view value) {
    m_fixture.accounts[std::u16string(key)] = value;
  }

  void readElevation(std::u16string_view key, std::u16string_view value) {
    m_fixture.elevation[std::u16string(key)] = value;
  }

  void readSetting(std::u16string_view key, std::u16string_view value) {
    (*m_settings)[std::u16string(key)] = value;
  }

  std::string m_source;
  int m_line = 0;
  Fixture m_fixture;
  // At most one of m_reader and m_table is set; before the first header both are null, which
  // readLine reports as a line outside any section.
  LineReader m_reader = nullptr;
  Table* m_table = nullptr;
  std::map<std::u16string, std::u16string>* m_settings = nullptr;
};

}  // namespace

std::optional<std::size_t> Table::columnIndex(std::u16string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

// Compares only the key columns, or the whole row when no column is marked. With Name* and Value,
// the rows (a, 1) and (a, 2) clash; without the mark they don't. Two null cells count as equal.
// The cells passed in must cover all columns.
bool Table::hasKey(const std::vector<Cell>& cells) const {
  const bool anyKey = std::find(keys.begin(), keys.end(), true) != keys.end();
  for (const auto& row : rows) {
    bool same = true;
    for (std::size_t i = 0; i < columns.size() && same; ++i)
      if (keys[i] || !anyKey) same = row[i] == cells[i];
    if (same) return true;
  }
  return false;
}

// Leaves folder unset, as text alone has no location; source serves only as the prefix of error
// messages.
Fixture parseFixture(std::string_view text, const std::string& source) {
  return FixtureReader(source).read(text);
}

Fixture loadFixture(const std::filesystem::path& path) {
  korvex::platform::RegularFileInput in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  Fixture fixture = parseFixture(text.str(), path.string());
  // Made absolute at load time, so the folder stays right if the process later changes its working
  // directory.
  fixture.folder = std::filesystem::absolute(path).parent_path();
  return fixture;
}

// Names match exactly, case included; anything else must be a whole integer, which need not be one
// of the seven.
std::optional<int> answerFromName(std::u16string_view name) {
  for (const auto& [answerName, value] : kAnswerNames)
    if (answerName == name) return value;
  return integerFrom(name);
}

// A number without a name comes back as decimal digits, which answerFromName can read again.
std::string answerName(int answer) {
  for (const auto& [name, value] : kAnswerNames)
    if (value == answer) return pal::toUtf8(name);
  return std::to_string(answer);
}

}  // namespace korvex::installer_session
