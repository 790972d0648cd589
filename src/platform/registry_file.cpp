/*
 * Parses a text export of HKEY_LOCAL_MACHINE into a tree of keys and answers lookups on it with
 * Win32 error codes. parse cuts the text into lines, keyFor finds or adds the key of each
 * bracketed line, and a LineReader turns the lines below into values of that key. The keys lie in
 * one vector, m_keys, and name each other by index; entry 0 is the root and must be there from the
 * start. openKey gives the index that getValue, enumKey and enumValue take. queryPerformanceData
 * stands apart and builds its data from the running processes.
 */
#include "platform/registry_file.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process_performance_data.h"
#include "platform/process_table.h"
#include "platform/utf16_text.h"
#include "platform/win32_errors.h"

namespace korvex::platform {

namespace {

constexpr std::u16string_view kWow64Node = u"WOW6432Node";

// Only A to Z are folded, so names that differ in the case of other letters count as different.
char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return folded(x) == folded(y); });
}

std::vector<std::u16string_view> keyParts(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const std::size_t at = path.find(u'\\');
    const std::u16string_view part = path.substr(0, at);
    if (!part.empty()) parts.push_back(part);
    if (at == std::u16string_view::npos) break;
    path.remove_prefix(at + 1);
  }
  return parts;
}

// Stores little-endian units and a closing NUL, whatever the machine's byte order: "A" becomes 41
// 00 00 00.
void appendUtf16(std::vector<std::uint8_t>& data, std::u16string_view text) {
  for (char16_t c : text) {
    data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
}

bool isStringType(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Text needs whole UTF-16 units and a NUL at the end, a dword exactly 4 bytes. The text and dword
// forms always meet this; only hex data can miss it, and getValue then refuses the value.
bool wellFormed(const RegistryValue& value) {
  const auto& data = value.data;
  if (isStringType(value.type)) {
    return data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 &&
           data[data.size() - 2] == 0;
  }
  if (value.type == REG_DWORD) return data.size() == 4;
  return true;
}

// Reads one line of the file after its header lines.
class LineReader {
 public:
  LineReader(std::string source, int line) : m_source(std::move(source)), m_line(line) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(m_source + ":" + std::to_string(m_line) + ": " + what);
  }

  // "text" with \\ and \" escapes, from the position; moves past it.
  std::string quoted(std::string_view line, std::size_t& at) const {
    if (at >= line.size() || line[at] != '"') fail("expected a quoted text");
    std::string text;
    for (++at; at < line.size(); ++at) {
      if (line[at] == '"') {
        ++at;
        return text;
      }
      // A backslash gives way to the character after it, whatever that is, so an escaped quote
      // does not end the text.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      text += line[at];
    }
    fail("a quoted text without its closing quote");
  }

  RegistryValue value(std::string_view line) const {
    RegistryValue value;
    std::size_t at = 0;
    if (!line.empty() && line[0] == '@') {
      at = 1;
    } else {
      value.name = utf16FromUtf8(quoted(line, at));
    }
    if (at >= line.size() || line[at] != '=') fail("expected = after the value's name");
    readData(line.substr(at + 1), value);
    return value;
  }

 private:
  // Each form moves at to where its data ended, and the check at the bottom refuses anything left
  // over.
  void readData(std::string_view data, RegistryValue& value) const {
    std::size_t at = 0;
    if (data.starts_with("\"")) {
      value.type = REG_SZ;
      appendUtf16(value.data, utf16FromUtf8(quoted(data, at)));
    } else if (data.starts_with("expand:")) {
      value.type = REG_EXPAND_SZ;
      at = 7;
      appendUtf16(value.data, utf16FromUtf8(quoted(data, at)));
    } else if (data.starts_with("multi:")) {
      value.type = REG_MULTI_SZ;
      at = 6;
      while (at < data.size()) {
        appendUtf16(value.data, utf16FromUtf8(quoted(data, at)));
        if (at < data.size() && data[at] == ',') ++at;
      }
      // One more NUL closes the list: multi:"a","b" becomes 61 00 00 00 62 00 00 00 00 00.
      value.data.push_back(0);
      value.data.push_back(0);
    } else if (data.starts_with("dword:")) {
      value.type = REG_DWORD;
      const std::uint32_t number = hexNumber(data.substr(6), 8);
      // Lowest byte first: dword:1f4 is stored as f4 01 00 00.
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
      at = data.size();
    } else if (data.starts_with("hex")) {
      readHex(data.substr(3), value);
      at = data.size();
    } else {
      fail("unknown value data");
    }
    if (at != data.size()) fail("characters after the value's data");
  }

  // hex:aa,bb (binary) or hex(N):aa,bb (type N), for data Windows would
  // hold but the text forms cannot write (odd lengths, no NUL).
  void readHex(std::string_view rest, RegistryValue& value) const {
    value.type = REG_BINARY;
    if (rest.starts_with("(")) {
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos) fail("hex( without its )");
      // The type is hexadecimal too: hex(b) means type 11. Higher types are accepted here, though
      // getValue gives out none above 15.
      value.type = hexNumber(rest.substr(1, close - 1), 8);
      rest.remove_prefix(close + 1);
    }
    if (!rest.starts_with(":")) fail("expected : after hex");
    rest.remove_prefix(1);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      value.data.push_back(static_cast<std::uint8_t>(hexNumber(rest.substr(0, comma), 2)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }

  std::uint32_t hexNumber(std::string_view digits, std::size_t most) const {
    // The limit keeps the result in range: 8 digits fill 32 bits, and 2 digits fit the byte
    // readHex casts to.
    if (digits.empty() || digits.size() > most) fail("expected up to " + std::to_string(most) + " hexadecimal digits");
    std::uint32_t number = 0;
    for (char c : digits) {
      const char* hex = "0123456789abcdef";
      const char* found = std::strchr(hex, c >= 'A' && c <= 'F' ? c + 32 : c);
      // strchr also finds the NUL that ends hex, so a NUL in the file has to be ruled out
      // separately.
      if (c == '\0' || found == nullptr) fail("expected hexadecimal digits");
      number = number * 16 + static_cast<std::uint32_t>(found - hex);
    }
    return number;
  }

  std::string m_source;
  int m_line;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Lines are cut at \n alone, so files with \r\n endings leave a \r here.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::u16string_view lastPart(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The path below HKEY_LOCAL_MACHINE; none for another root.
std::optional<std::u16string_view> withoutRoot(std::u16string_view path) {
  for (std::u16string_view root : {std::u16string_view(u"HKEY_LOCAL_MACHINE"), std::u16string_view(u"HKLM")}) {
    if (path.size() >= root.size() && sameName(path.substr(0, root.size()), root) &&
        (path.size() == root.size() || path[root.size()] == u'\\')) {
      // The character after the root must be a backslash, so HKLMX is refused. HKLM\SOFTWARE gives
      // SOFTWARE; for HKLM alone min stops at its length and the result is empty, meaning the root
      // key.
      return path.substr(std::min(path.size(), root.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> RegistryFile::child(std::size_t key, std::u16string_view name) const {
  for (std::size_t index : m_keys[key].children)
    if (sameName(lastPart(m_keys[index].path), name)) return index;
  return std::nullopt;
}

std::size_t RegistryFile::keyFor(std::u16string_view path) {
  std::size_t key = 0;
  for (std::u16string_view part : keyParts(path)) {
    // 0 can mean not found, because the root is no key's child.
    std::size_t found = child(key, part).value_or(0);
    if (found == 0) {
      found = m_keys.size();
      // A copy, and m_keys[key] is looked up anew afterwards, because push_back may move the whole
      // vector. SOFTWARE\Demo in an empty file adds entry 1, SOFTWARE, and entry 2, SOFTWARE\Demo.
      const std::u16string parentPath = m_keys[key].path;
      m_keys.push_back({parentPath.empty() ? std::u16string(part) : parentPath + u"\\" + std::u16string(part), {}, {}});
      m_keys[key].children.push_back(found);
    }
    key = found;
  }
  return key;
}

RegistryFile RegistryFile::parse(std::string_view text, const std::string& source) {
  RegistryFile file;
  std::optional<std::size_t> key;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    const LineReader reader(source, number);
    if (line.empty() || line.front() == ';' || line.front() == '#' ||
        line.starts_with("Windows Registry Editor")) {
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') reader.fail("a key without its closing bracket");
      const std::u16string path = utf16FromUtf8(line.substr(1, line.size() - 2));
      const auto below = withoutRoot(path);
      if (!below) reader.fail("only keys of HKEY_LOCAL_MACHINE are kept here");
      // A key named again gets its old index, so its values add up and a repeated name is caught
      // across both places.
      key = file.keyFor(*below);
      continue;
    }
    if (!key) reader.fail("a value outside any key");
    RegistryValue value = reader.value(line);
    auto& values = file.m_keys[*key].values;
    const auto same = std::find_if(values.begin(), values.end(),
                                   [&](const RegistryValue& v) { return sameName(v.name, value.name); });
    if (same != values.end()) reader.fail("a value named twice in its key");
    values.push_back(std::move(value));
  }
  return file;
}

RegistryFile RegistryFile::load(const std::filesystem::path& path) {
  RegularFileInput in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), path.string());
}

std::optional<std::size_t> RegistryFile::openKey(std::u16string_view path, RegistryView view) const {
  std::vector<std::u16string_view> parts = keyParts(path);
  // The 32-bit view looks below the node: SOFTWARE\Demo becomes SOFTWARE\WOW6432Node\Demo, and
  // SOFTWARE alone the node itself. A path that already names the node is not redirected twice.
  if (view == RegistryView::k32 && parts.size() >= 1 && sameName(parts[0], u"SOFTWARE") &&
      (parts.size() == 1 || !sameName(parts[1], kWow64Node))) {
    parts.insert(parts.begin() + 1, kWow64Node);
  }
  std::size_t key = 0;
  for (std::u16string_view part : parts) {
    const std::optional<std::size_t> next = child(key, part);
    if (!next) return std::nullopt;
    key = *next;
  }
  return key;
}

// A null buffer asks for the size alone. Text "ab" needs 6 bytes: given 4, size becomes 6 and the
// result is ERROR_MORE_DATA with nothing copied.
unsigned RegistryFile::getValue(std::size_t key, std::u16string_view name, std::uint32_t allowedTypes,
                                std::uint32_t& type, std::uint8_t* buffer, std::uint32_t& size) const {
  if (key >= m_keys.size()) return win32::ERROR_INVALID_HANDLE;
  const auto& values = m_keys[key].values;
  const auto found = std::find_if(values.begin(), values.end(),
                                  [&](const RegistryValue& v) { return sameName(v.name, name); });
  if (found == values.end()) return win32::ERROR_FILE_NOT_FOUND;
  type = found->type;
  // Bit N of allowedTypes admits type N. The test against 15 must come first, since shifting by 32
  // or more is undefined. type is already set when this fails.
  if (found->type > 15 || (allowedTypes & (1u << found->type)) == 0 || !wellFormed(*found))
    return win32::ERROR_INVALID_DATA;
  const auto needed = static_cast<std::uint32_t>(found->data.size());
  // Worked out before size is overwritten with the needed length.
  const bool fits = buffer != nullptr && size >= needed;
  const bool asked = buffer != nullptr;
  size = needed;
  if (!asked) return win32::ERROR_SUCCESS;
  if (!fits) return win32::ERROR_MORE_DATA;
  std::copy(found->data.begin(), found->data.end(), buffer);
  return win32::ERROR_SUCCESS;
}

unsigned RegistryFile::enumKey(std::size_t key, std::uint32_t index, std::u16string& name) const {
  if (key >= m_keys.size()) return win32::ERROR_INVALID_HANDLE;
  const auto& children = m_keys[key].children;
  // Callers count index up from 0 until this code; the order is that of first mention in the file.
  if (index >= children.size()) return win32::ERROR_NO_MORE_ITEMS;
  const std::u16string& path = m_keys[children[index]].path;
  name = lastPart(path);
  return win32::ERROR_SUCCESS;
}

unsigned RegistryFile::enumValue(std::size_t key, std::uint32_t index, std::u16string& name) const {
  if (key >= m_keys.size()) return win32::ERROR_INVALID_HANDLE;
  const auto& values = m_keys[key].values;
  if (index >= values.size()) return win32::ERROR_NO_MORE_ITEMS;
  name = values[index].name;
  return win32::ERROR_SUCCESS;
}

unsigned queryPerformanceData(std::u16string_view valueName, std::uint8_t* buffer,
                              std::uint32_t& size) {
  if (valueName != u"230") return win32::ERROR_FILE_NOT_FOUND;
  std::vector<ProcessEntry> processes;
  if (const int error = listProcesses(processes); error != 0) return win32::win32FromErrno(error);
  const std::vector<std::uint8_t> block = processPerformanceBlock(processes);
  // Unlike getValue, a null buffer gives ERROR_MORE_DATA, with the size filled in. The process
  // list is read anew in each call, so a size learned earlier may be too small by the next.
  const bool fits = buffer != nullptr && size >= block.size();
  size = static_cast<std::uint32_t>(block.size());
  if (!fits) return win32::ERROR_MORE_DATA;
  std::copy(block.begin(), block.end(), buffer);
  return win32::ERROR_SUCCESS;
}

}  // namespace korvex::platform
