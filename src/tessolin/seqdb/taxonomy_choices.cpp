#include "tessolin/seqdb/taxonomy_choices.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "platform/regular_file.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {

namespace {

constexpr int kMsgServiceDown = 0x903;
constexpr int kMsgExpectedTitle = 0xB01;
constexpr int kMsgUnparsableLine = 0xB03;
constexpr int kMsgMissingEnd = 0xB04;
constexpr const char* kStatusPage = "<BODY><H1>Korvex search status page</H1>";

// What the engine reader drops from the front of a title: the blanks after
// the keyword and the marks a choice file indents its titles with.
constexpr const char* kTitleLead = " \t>-_|.";

// A title as a search names it: without its leading marks and trailing
// blanks, so that "Title: Mammals", "Title:Mammals" and "Title: . Mammals"
// all name the choice Mammals.
std::string_view bareTitle(std::string_view title) {
  const std::size_t begin = title.find_first_not_of(kTitleLead);
  if (begin == std::string_view::npos) return {};
  // The file reader may leave a line's CR behind as a NUL.
  static constexpr std::string_view kTrailing(" \t\r\n\0", 5);
  const std::size_t end = title.find_last_not_of(kTrailing);
  return title.substr(begin, end + 1 - begin);
}

bool startsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Unlike isBlankLine, looks past a CR or LF to the end of the text.
bool isBlankToEnd(const char* line) {
  for (; *line != '\0'; ++line) {
    const char c = *line;
    if (c != ' ' && c != '\t' && c != 26 && c != '\r' && c != '\n') return false;
  }
  return true;
}

bool isCommentLine(const std::string& line) {
  return (!line.empty() && line[0] == '#') || isBlankToEnd(line.c_str());
}

void appendIds(const char* text, std::vector<std::int32_t>& ids) {
  std::string buffer(text);
  char* save = nullptr;
  for (char* token = strtok_r(buffer.data(), " \t,\r\n", &save); token != nullptr;
       token = strtok_r(nullptr, " \t,\r\n", &save)) {
    const long id = std::strtol(token, nullptr, 10);
    if (id != 0) ids.push_back(static_cast<std::int32_t>(id));
  }
}

}  // namespace

std::string readTaxonomyConfigFile(TaxonomyChoiceList& list, bool strip, const std::string& path) {
  list.choices.clear();
  korvex::platform::RegularFileInput file(path);
  if (!file.is_open())
    return "cannot read " + path + ": " + taxonomyFileRefusal(path, file.error());
  // The definition being read; lines outside one are ignored. Lines are
  // read whole: a long Include line keeps every id.
  TaxonomyChoice* open = nullptr;
  for (std::string text; std::getline(file, text);) {
    const char* line = text.c_str();
    if (line[0] == '#' || isBlankToEnd(line)) continue;
    if (line[0] == '*') {
      open = nullptr;
    } else if (startsWithNoCase(line, "TITLE:")) {
      if (open == nullptr) {
        if (list.count() >= TaxonomyChoiceList::kMaxChoices) break;
        list.choices.emplace_back();
        open = &list.choices.back();
      }
      *open = TaxonomyChoice{};
      const char* title = line + std::strlen("TITLE:");
      if (strip) title += std::strspn(title, kTitleLead);
      open->title.assign(title, std::strcspn(title, "\r\n"));
      if (open->title.size() > TaxonomyChoice::kMaxTitle)
        open->title.resize(TaxonomyChoice::kMaxTitle);
    } else if (open != nullptr && startsWithNoCase(line, "Include:")) {
      appendIds(line + std::strlen("Include:"), open->includeIds);
    } else if (open != nullptr && startsWithNoCase(line, "Exclude:")) {
      appendIds(line + std::strlen("Exclude:"), open->excludeIds);
    }
  }
  // A definition without its end line is not a choice.
  if (open != nullptr) list.choices.pop_back();
  return "";
}

kx_taxonomychoices::kx_taxonomychoices(const std::string& fileName, kx_remotefetcher* fetcher)
    : m_fileName(fileName) {
  parse(fetcher);
}

kx_taxonomychoices::~kx_taxonomychoices() = default;

const kx_taxonomychoice* kx_taxonomychoices::findChoice(const std::string& title) const {
  const std::string_view wanted = bareTitle(title);
  for (const auto& choice : m_choices) {
    const std::string_view own = bareTitle(choice->title);
    if (own.size() == wanted.size() &&
        strncasecmp(own.data(), wanted.data(), own.size()) == 0) {
      return choice.get();
    }
  }
  return nullptr;
}

namespace {

// Reads the comma-separated ids of an Include or Exclude line; false after
// reporting a token that is too long or not a number.
bool parseIdLine(kx_errs& errors, const std::string& fileName, const std::string& line,
                 std::size_t from, std::vector<std::int32_t>& ids) {
  std::size_t at = from;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    std::size_t end = line.find(',', at);
    if (end == std::string::npos) end = line.size();
    std::string token = line.substr(at, end - at);
    token.erase(token.find_last_not_of(" \t\r\n") + 1);
    if (token.empty()) break;
    int id = 0;
    if (token.size() > static_cast<std::size_t>(kx_taxonomychoices::kMaxIdText) ||
        std::sscanf(token.c_str(), "%d", &id) != 1) {
      errors.addMessage(kMsgUnparsableLine, fileName.c_str(), line.c_str());
      return false;
    }
    ids.push_back(id);
    at = end + 1;
  }
  return true;
}

}  // namespace

void kx_taxonomychoices::parse(kx_remotefetcher* fetcher) {
  kx_configsource source(this, fetcher);
  if (!source.open(m_fileName.c_str(), kx_remotefetcher::kTaxonomy)) return;
  std::vector<char> buffer(static_cast<std::size_t>(kMaxLine) + 1);
  int length = 0;
  char* start = nullptr;
  std::string line;
  std::vector<std::string> comments;
  std::unique_ptr<kx_taxonomychoice> open;
  while (source.getLine(buffer.data(), static_cast<int>(buffer.size()), &length, &start)) {
    line.assign(buffer.data(), static_cast<std::size_t>(length));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind(kStatusPage, 0) == 0) {
      addMessage(kMsgServiceDown);
      return;
    }
    if (!open) {
      if (isCommentLine(line)) {
        comments.push_back(line);
        continue;
      }
      if (!startsWithNoCase(line.c_str(), "Title:")) {
        addMessage(kMsgExpectedTitle, m_fileName.c_str(), line.c_str());
        return;
      }
      open = std::make_unique<kx_taxonomychoice>();
      open->title = line.substr(std::strlen("Title:"));
      open->lines.addRawLine(line.c_str());
      m_commentBlocks.push_back(std::move(comments));
      comments.clear();
      continue;
    }
    open->lines.addRawLine(line.c_str());
    if (isCommentLine(line)) continue;
    if (line[0] == '*' || startsWithNoCase(line.c_str(), "end")) {
      m_choices.push_back(std::move(open));
      continue;
    }
    const bool include = startsWithNoCase(line.c_str(), "Include:");
    if (include || startsWithNoCase(line.c_str(), "Exclude:")) {
      parseIdLine(*this, m_fileName, line, std::strlen("Include:"),
                  include ? open->includeIds : open->excludeIds);
      continue;
    }
    addMessage(kMsgMissingEnd, m_fileName.c_str(), line.c_str());
    m_commentBlocks.pop_back();
    return;
  }
  if (open) {
    addMessage(kMsgMissingEnd, m_fileName.c_str(), open->title.c_str());
    m_commentBlocks.pop_back();
    return;
  }
  m_trailingComments = std::move(comments);
}

}  // namespace tessolin
