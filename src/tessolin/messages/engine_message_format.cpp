#include "tessolin/messages/engine_message_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tessolin/messages/engine_messages.h"
#include "tessolin/io/string_helpers.h"

namespace tessolin {
namespace message_format {

void reportArgumentsDoNotFitTheMessageFormat() {}

namespace {

// Every row must accept some list of arguments, or no report of it could
// compile; and the copy of the formats must be the table's.
constexpr bool everyFormatIsUsable() {
  if (std::size(kFormats) != static_cast<std::size_t>(kEngineMessageCount)) return false;
  for (const char* format : kFormats) {
    const std::string_view text(format);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      const Directive directive = parseDirective(text, i);
      if (directive.conversion == 0) return false;
      i = directive.end - 1;
    }
  }
  return true;
}
static_assert(everyFormatIsUsable());

}  // namespace
}  // namespace message_format

namespace {

using message_format::Directive;

constexpr std::string_view kMisfit = "(?)";

// printf of one value with a directive that the caller built from checked
// parts, so the directive always matches the value's type.
template <typename T>
void appendPrintf(std::string& out, const std::string& directive, T value) {
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(large.data(), large.size(), directive.c_str(), value);
  out.append(large.data(), static_cast<std::size_t>(length));
}

std::string browserSafe(std::string_view text, bool insideTag) {
  return insideTag ? urlEncode(text) : htmlEscape(text, true);
}

// Whether the "<" at format[at] opens or closes one of the few HTML tags
// the message formats use. Others ("<TWO>", "<%s>", "<=") are text, which a
// browser would otherwise take for an unknown tag and not show.
bool opensMarkup(std::string_view format, std::size_t at) {
  std::size_t i = at + 1;
  if (i < format.size() && format[i] == '/') ++i;
  std::size_t end = i;
  while (end < format.size() && std::isalpha(static_cast<unsigned char>(format[end]))) ++end;
  if (end == format.size() || (format[end] != '>' && format[end] != ' ')) return false;
  std::string name(format.substr(i, end - i));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name == "a" || name == "b" || name == "br";
}

// flagsAndWidth is the directive without its conversion letter ("%-8").
void appendArgument(std::string& out, std::string_view flagsAndWidth, char conversion,
                    const ReportArgument& argument, MessageTextStyle style, bool insideTag) {
  std::string directive(flagsAndWidth);
  const bool browser = style == MessageTextStyle::kBrowser;
  switch (conversion) {
    case 's': {
      // Texts often come from a request or an upload: none may start a log
      // line of its own or put raw binary into a log or page.
      const std::string safe = escapeControlCharacters(argument.text());
      const std::string text = browser ? browserSafe(safe, insideTag) : safe;
      if (directive == "%") {
        out += text;
      } else {
        appendPrintf(out, directive + "s", text.c_str());
      }
      return;
    }
    case 'c': {
      const char c = static_cast<char>(argument.signedValue());
      if (browser && std::string_view("<>&\"").find(c) != std::string_view::npos) {
        out += browserSafe(std::string_view(&c, 1), insideTag);
      } else if (const std::string safe = escapeControlCharacters(std::string_view(&c, 1));
                 safe.size() > 1) {
        out += safe;
      } else {
        appendPrintf(out, directive + "c", static_cast<int>(static_cast<unsigned char>(c)));
      }
      return;
    }
    case 'd':
    case 'i':
      if (argument.isSigned()) {
        appendPrintf(out, directive + "lld", argument.signedValue());
      } else {
        appendPrintf(out, directive + "llu", argument.unsignedValue());
      }
      return;
    case 'u':
      appendPrintf(out, directive + "llu", argument.unsignedValue());
      return;
    case 'x':
    case 'X':
      appendPrintf(out, directive + "ll" + conversion, argument.unsignedValue());
      return;
    default:  // the floating-point conversions
      appendPrintf(out, directive + conversion, argument.real());
      return;
  }
}

}  // namespace

std::string formatMessageText(std::string_view format, std::span<const ReportArgument> args,
                              MessageTextStyle style) {
  std::string out;
  out.reserve(format.size() + 64);
  std::size_t nextArgument = 0;
  bool insideTag = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      const bool browser = style == MessageTextStyle::kBrowser;
      if (c == '<' && browser && !insideTag && !opensMarkup(format, i)) {
        out += "&lt;";
      } else if (c == '>' && browser && !insideTag) {
        out += "&gt;";
      } else {
        if (c == '<') insideTag = true;
        if (c == '>') insideTag = false;
        out += c;
      }
      continue;
    }
    const Directive directive = message_format::parseDirective(format, i);
    if (directive.conversion == 0) {
      out += c;
      continue;
    }
    i = directive.end - 1;
    if (directive.conversion == '%') {
      out += '%';
      continue;
    }
    const ReportArgument* argument = nextArgument < args.size() ? &args[nextArgument] : nullptr;
    ++nextArgument;
    if (argument == nullptr ||
        !message_format::conversionTakes(directive.conversion, argument->kind())) {
      out += kMisfit;
      continue;
    }
    appendArgument(out, format.substr(directive.begin, directive.end - directive.begin - 1),
                   directive.conversion, *argument, style, insideTag);
  }
  return out;
}

bool cutLongArguments(std::string_view format, std::span<ReportArgument> args,
                      std::vector<std::string>& storage) {
  // Room for everything but the texts: the format itself and generous room
  // for each number.
  constexpr std::size_t kRoomPerNumber = 32;
  std::vector<std::size_t> texts;
  std::size_t fixed = format.size();
  std::size_t textLength = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].kind() == ReportArgumentKind::kText) {
      texts.push_back(i);
      textLength += args[i].text().size();
    } else {
      fixed += kRoomPerNumber;
    }
  }
  if (fixed + textLength <= kMaxMessageTextLength) return false;

  // Shares of the room left, shortest texts first: a text shorter than its
  // share keeps its length and leaves the rest to the longer ones.
  std::sort(texts.begin(), texts.end(), [&](std::size_t a, std::size_t b) {
    return args[a].text().size() < args[b].text().size();
  });
  std::size_t room = kMaxMessageTextLength > fixed ? kMaxMessageTextLength - fixed : 0;
  storage.clear();
  storage.reserve(texts.size());  // no reallocation: the arguments view the elements
  for (std::size_t n = 0; n < texts.size(); ++n) {
    ReportArgument& argument = args[texts[n]];
    const std::size_t share = room / (texts.size() - n);
    const std::string_view text = argument.text();
    if (text.size() <= share) {
      room -= text.size();
      continue;
    }
    const std::size_t keep = share > kCutMarker.size() ? share - kCutMarker.size() : 0;
    storage.push_back(std::string(text.substr(0, keep)) + std::string(kCutMarker));
    argument = ReportArgument(std::string_view(storage.back()));
    room -= std::min(room, share);
  }
  return true;
}

}  // namespace tessolin
