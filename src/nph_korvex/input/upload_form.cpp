#include "nph_korvex/input/upload_form.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>

#include "kxparser/common/kx_charclass.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_line_splitter.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/regular_file.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/io/upload_stream.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/system_reason.h"

namespace korvex {
namespace {

constexpr int kTraceStoreUploadFile = 0x60001;
constexpr int kTraceExtractData = 0x60003;

constexpr std::string_view kNameKey = "name=";
constexpr std::string_view kFileNameKey = "filename=\"";
constexpr std::string_view kQueryKeyword = "QUERY(";
constexpr std::string_view kInstrumentKeyword = "INSTRUMENT(";
// Lines of the headers and content quoted in message 57.
constexpr int kQuotedHeaderLines = 5;
// Characters of a field's start tested for text in message 259's check.
constexpr std::size_t kTextTestLength = 10;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string_view trimRightBlanks(std::string_view text) {
  while (!text.empty() && (tessolin::charclass::isBlank(text.back()) || text.back() == '\x1a'))
    text.remove_suffix(1);
  return text;
}

// The text from p to its first CR or LF (the rest when there is none).
std::string_view lineAt(const char* p) { return std::string_view(p, std::strcspn(p, "\r\n")); }

// The first position at or after from holding a or b; npos when none.
std::size_t findEither(std::string_view text, char a, char b, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const std::size_t rest = text.size() - from;
  const auto* atA = static_cast<const char*>(std::memchr(text.data() + from, a, rest));
  const auto* atB = static_cast<const char*>(std::memchr(text.data() + from, b, rest));
  if (atA == nullptr && atB == nullptr) return std::string_view::npos;
  const char* first = atA == nullptr ? atB : atB == nullptr ? atA : std::min(atA, atB);
  return static_cast<std::size_t>(first - text.data());
}

// Case-insensitive search of key (upper case) in text; npos when absent.
// Every line of an upload is searched: only the positions holding the key's
// first letter, in either case, are compared in full.
std::size_t findIgnoringCase(std::string_view text, std::string_view key, std::size_t from = 0) {
  if (key.empty() || key.size() > text.size()) return std::string_view::npos;
  const char firstUpper = key.front();
  const auto firstLower = static_cast<char>(std::tolower(static_cast<unsigned char>(firstUpper)));
  const std::size_t last = text.size() - key.size();
  for (std::size_t i = findEither(text, firstUpper, firstLower, from); i <= last;
       i = findEither(text, firstUpper, firstLower, i + 1)) {
    if (tessolin::kx_strnicmp(text.data() + i, key.data(), key.size()) == 0) return i;
  }
  return std::string_view::npos;
}

// The first "QUERY(" of text in any case; npos when none. Found by its "(",
// rare in a peak list, rather than by its first letter in either case: one
// pass over the text rather than two.
std::size_t findQueryKeyword(std::string_view text) {
  const std::size_t letters = kQueryKeyword.size() - 1;
  for (std::size_t at = text.find('(', letters); at != std::string_view::npos;
       at = text.find('(', at + 1)) {
    if (tessolin::kx_strnicmp(text.data() + at - letters, kQueryKeyword.data(), letters) == 0) {
      return at - letters;
    }
  }
  return std::string_view::npos;
}

// The temporary file's stream buffer.
constexpr std::size_t kTempFileWriteBuffer = 128u * 1024u;
// The most of a peak list's plain lines written at once: several of the
// stream buffer's blocks, which the stream writes straight from the upload
// rather than copying them into its buffer first. Larger writes of a new
// file cost this kernel no less.
constexpr std::size_t kPlainLinesBlock = 1024u * 1024u;

// The length of the whole lines from p (and the NULs after the last line
// end) up to at most limit bytes, before the first character that may start
// the boundary (first) and before any query keyword: text in which no
// boundary and no query line can start past p, so that it is copied as it
// stands. 0 when no line ends before those.
std::size_t plainLinesAt(const char* p, const char* end, char first, std::size_t limit) {
  const char* stop = p + std::min(limit, static_cast<std::size_t>(end - p));
  const auto* at = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(stop - p)));
  if (at != nullptr) stop = at;
  const std::size_t query = findQueryKeyword(std::string_view(p, static_cast<std::size_t>(stop - p)));
  if (query != std::string_view::npos) stop = p + query;
  const char* after = stop;
  while (after > p && !isLineEnd(after[-1])) --after;
  if (after == p) return 0;
  while (after < end && *after == '\0') ++after;
  return static_cast<std::size_t>(after - p);
}

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool looksLikeText(const char* p) {
  for (std::size_t i = 0; i < kTextTestLength && p[i] != '\0'; ++i) {
    const char c = p[i];
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != ' ' && c != '\t' &&
        !isLineEnd(c)) {
      return false;
    }
  }
  return true;
}

// The text from p through its next lineEnds line ends, as far as the data
// go, and at most kMaxQuotedText characters.
std::string quoteLines(const char* p, int lineEnds) {
  constexpr std::size_t kMaxQuotedText = 2000;
  const char* to = p;
  for (int i = 0; i < lineEnds; ++i) {
    const char* next = tessolin::nextLine(to);
    if (next == nullptr) return std::string(p, ::strnlen(p, kMaxQuotedText));
    to = next;
  }
  return std::string(p, std::min(static_cast<std::size_t>(to - p), kMaxQuotedText));
}

bool writeAll(std::FILE* file, const char* data, std::size_t length) {
  return length == 0 || std::fwrite(data, 1, length, file) == length;
}

}  // namespace

CUploadForm::CUploadForm(InputContext* inputContext, UploadFormExtensions* formExtensions)
    : context(inputContext), extensions(formExtensions) {}

CUploadForm::~CUploadForm() {
  if (destroyed) return;
  reset(false);
  if (extensions != nullptr) extensions->deleteTemporaryFiles(keepResults, baseName);
  destroyed = true;
}

CUploadForm& getUploadForm(InputContext* context, UploadFormExtensions* extensions) {
  static CUploadForm form(context, extensions);
  return form;
}

void CUploadForm::releaseStream() {
  if (ownsStream) delete stream;
  stream = nullptr;
  ownsStream = false;
}

void CUploadForm::closeTempFile() {
  if (tempFile != nullptr) std::fclose(tempFile);
  tempFile = nullptr;
}

bool CUploadForm::finishTempFile() {
  if (tempFile == nullptr) return true;
  // The last block is written at the close: a full disk shows there.
  const bool whole = std::fclose(tempFile) == 0;
  tempFile = nullptr;
  if (!whole) {
    reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(tempFileName, errno));
  }
  return whole;
}

void CUploadForm::reset(bool clearBaseName) {
  releaseStream();
  collectInstruments = false;
  fileName.clear();
  inputFiles.clear();
  tempFileName.clear();
  intermediateFile.clear();
  fileSeen = false;
  chunkBytes = 0;
  chunkMasses = 0;
  queryCount = 0;
  if (chunkFile != nullptr) std::fclose(chunkFile);
  chunkFile = nullptr;
  closeTempFile();
  if (clearBaseName) baseName.clear();
}

bool CUploadForm::StoreUploadFile(const std::string& baseNameOfResults, bool collect,
                                  tessolin::CBaseUploadStream* uploadStream, bool requireSearchData,
                                  tessolin::kx_session* session) {
  tessolin::errorReporter().logger().logFormatted(kTraceStoreUploadFile, __FILE__, __LINE__,
                                                  baseNameOfResults);
  reset(false);
  collectInstruments = collect;
  baseName = baseNameOfResults;
  stream = uploadStream;
  ownsStream = false;
  events = stream != nullptr ? stream->events : nullptr;
  if (stream == nullptr || !readBoundary()) return false;
  return ExtractData(requireSearchData, session);
}

std::string CUploadForm::fileBase() const {
  if (!baseName.empty()) return baseName;
  std::string base = getOptions().interFileBasePath;
  base += "/";
  if (context != nullptr) base += context->relativeResultsFileName();
  return base;
}

bool CUploadForm::openTempFile(const char* mode, bool inputFlag) {
  if (tempFile != nullptr) return true;
  tempFileName = fileBase() + ".tmp";
  std::string path = tempFileName;
  if (inputFlag) path = path.substr(0, path.size() >= 8 ? path.size() - 8 : 0) + ".inp";
  tempFile = tessolin::openSearchFile(path, mode);
  if (tempFile == nullptr) {
    const std::string why = korvex::platform::openFailureReason(errno);
    reportSearchMessage(12, __LINE__, __FILE__, path, mode, why);
    return false;
  }
  if (mode[0] == 'w' || mode[0] == 'a') {
    // Megabytes of peak list and query lines go through this stream: in
    // stdio's 4 KB they cost a system call per page, and this kernel writes
    // a new file fastest in pieces of 128-256 KB. Static storage outlives
    // the stream whatever closes it, an exit's flush included; the form
    // writes one temporary file at a time.
    alignas(4096) static char buffer[kTempFileWriteBuffer];
    std::setvbuf(tempFile, buffer, _IOFBF, kTempFileWriteBuffer);
  }
  return true;
}

const char* CUploadForm::position() const { return stream->uploadBuffer.get() + stream->cursor; }

bool CUploadForm::dataRemain() const { return stream->cursor < stream->dataEnd; }

bool CUploadForm::atBoundary(bool ignoreCase) const {
  if (boundary.empty() ||
      static_cast<std::size_t>(stream->dataEnd - stream->cursor) < boundary.size()) {
    return false;
  }
  if (ignoreCase) return tessolin::kx_strnicmp(position(), boundary.c_str(), boundary.size()) == 0;
  return std::strncmp(position(), boundary.c_str(), boundary.size()) == 0;
}

bool CUploadForm::readBoundary() {
  boundaryFromEnvironment = true;
  boundary.clear();
  stream->skip(0);
  const std::optional<std::string> contentType =
      context != nullptr ? context->environment("CONTENT_TYPE") : std::nullopt;
  if (contentType) {
    const std::size_t at = contentType->rfind("boundary=");
    const std::string quoted = contentType->substr(0, kQuotedContentTypeLength);
    if (at == std::string::npos) {
      reportSearchMessage(55, __LINE__, __FILE__, quoted);
      return false;
    }
    std::string_view parameter = std::string_view(*contentType).substr(at + 9);
    if (!parameter.empty() && parameter.front() == '"') {
      parameter = parameter.size() >= 2 ? parameter.substr(1, parameter.size() - 2) : "";
    } else {
      while (!parameter.empty() && parameter.back() == ' ') parameter.remove_suffix(1);
    }
    if (parameter.size() + 2 > kMaxBoundaryLength) {
      reportSearchMessage(55, __LINE__, __FILE__, quoted);
      return false;
    }
    boundary = "--" + std::string(parameter);
    if (std::strncmp(position(), boundary.c_str(), boundary.size()) == 0) return true;
    const std::size_t available = static_cast<std::size_t>(stream->dataEnd - stream->cursor);
    const std::string start(position(), std::min(boundary.size(), available));
    reportSearchMessage(56, __LINE__, __FILE__, start, boundary);
  } else {
    boundaryFromEnvironment = false;
  }
  const char* data = position();
  const char* lineEnd = std::strpbrk(data, "\r\n");
  const std::size_t length = lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - data) : 0;
  const std::string_view line = trimRightBlanks(std::string_view(data, length));
  // An empty boundary would match everywhere.
  if (lineEnd == nullptr || length > kMaxBoundaryLength || line.empty()) {
    boundary.clear();
    reportSearchMessage(55, __LINE__, __FILE__, "");
    return false;
  }
  boundary = std::string(line);
  return true;
}

bool CUploadForm::ExtractData(bool requireSearchData, tessolin::kx_session* session) {
  tessolin::errorReporter().logger().logFormatted(kTraceExtractData, __FILE__, __LINE__);
  SearchData& searchData = getSearchData();
  searchData.entries.clear();
  searchData.entryCount = 0;
  repeatQueries.clear();
  pendingParameters.clear();
  pendingCount = 0;
  fileSeen = false;
  headerLineCount = 0;
  m_failed = false;

  bool found = false;
  bool stop = false;
  bool failed = false;
  while (!stop && dataRemain()) {
    const std::string passed = quoteLines(position(), kQuotedHeaderLines);
    if (!stream->skipLine()) break;
    const std::string_view header = lineAt(position());
    const std::string_view headerText =
        trimRightBlanks(header.substr(0, std::min(header.find('"'), header.size())));
    if (headerText.find(kNameKey) == std::string_view::npos) {
      reportSearchMessage(57, __LINE__, __FILE__, passed);
      failed = true;
      break;
    }
    std::string_view name = header.substr(header.find(kNameKey) + kNameKey.size());
    if (!name.empty() && name.front() == '"') name.remove_prefix(1);
    name = trimRightBlanks(name.substr(0, std::min(name.find('"'), name.size())));
    const std::string partName(name);

    if (partName == "FILE") {
      // The file name stands in the part's headers, up to the empty line.
      const char* data = position();
      const char* headersEnd = std::strstr(data, "\r\n\r\n");
      // An LF LF counts only before the CR LF CR LF (which holds none): a
      // peak list without empty lines is not searched through for one.
      const char* lfEnd = nullptr;
      if (headersEnd == nullptr) {
        lfEnd = std::strstr(data, "\n\n");
      } else {
        const std::string_view before(data, static_cast<std::size_t>(headersEnd - data));
        const std::size_t at = before.find("\n\n");
        if (at != std::string_view::npos) lfEnd = data + at;
      }
      if (headersEnd == nullptr || (lfEnd != nullptr && lfEnd < headersEnd)) headersEnd = lfEnd;
      const std::string_view headers(data, headersEnd != nullptr
                                               ? static_cast<std::size_t>(headersEnd - data)
                                               : std::strlen(data));
      const std::size_t at = headers.find(kFileNameKey);
      if (at != std::string_view::npos) {
        const char* value = data + at + kFileNameKey.size();
        const char* close = std::strchr(value, '"');
        std::string_view text(
            value, close != nullptr ? static_cast<std::size_t>(close - value) : std::strlen(value));
        const std::size_t crlf = text.find("\r\n");
        if (crlf != std::string_view::npos) text = text.substr(0, crlf);
        fileName = std::string(text);
        handleFilePart(found, stop);
      } else {
        handleFieldPart(partName, stop);
      }
    } else if (partName == "DATAURL") {
      if (extensions != nullptr) {
        extensions->handleDataUrlPart(*this, static_cast<int>(boundary.size()), found, stop,
                                      session);
      } else {
        skipDataUrlPart(stop);
      }
    } else if (partName == "QUE") {
      handleQuePart(found, stop);
    } else if (partName == "QUERYLIST") {
      handleQueryListPart(found, stop);
    } else {
      handleFieldPart(partName, stop);
    }
    if (m_failed) {
      failed = true;
      break;
    }
  }

  if (!failed && requireSearchData && !found) {
    reportSearchMessage(72, __LINE__, __FILE__);
    failed = true;
  }
  releaseStream();
  if (failed) {
    closeTempFile();
    return false;
  }
  if (!finishTempFile()) return false;

  if (!fileSeen) {
    const std::size_t moved = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(0, pendingCount)), pendingParameters.size());
    for (std::size_t i = 0; i < moved; ++i) {
      if (pendingParameters[i].name == "INTERMEDIATE")
        intermediateFile = pendingParameters[i].value;
      searchData.entries.push_back(std::move(pendingParameters[i]));
    }
    pendingParameters.clear();
    pendingCount = 0;
  }
  applyFileParameters();
  if (extensions != nullptr) extensions->appendRepeatedToTemporary(*this, session);
  inputFiles.push_back(tempFileName);
  return true;
}

void CUploadForm::applyFileParameters() {
  SearchData& searchData = getSearchData();
  std::set<std::string> fromFile;
  for (const FormEntry& entry : searchData.entries) {
    if (entry.fromFile) fromFile.insert(entry.name);
  }
  std::erase_if(searchData.entries, [&](const FormEntry& entry) {
    return !entry.fromFile && fromFile.count(entry.name) != 0;
  });
  searchData.entryCount = static_cast<int>(searchData.entries.size());
}

void CUploadForm::skipPartHeaders() {
  while (!tessolin::isBlankLine(position())) {
    if (!stream->skipLine()) return;
  }
  stream->skipLine();
}

void CUploadForm::failReading(bool& stop) {
  stop = true;
  m_failed = true;
}

void CUploadForm::failCorrupted(bool& stop) {
  // A step that failed on the temporary file has reported its own message.
  if (!m_failed) reportSearchMessage(72, __LINE__, __FILE__);
  failReading(stop);
}

void CUploadForm::closingTest(bool& stop) {
  const std::size_t available = static_cast<std::size_t>(stream->dataEnd - stream->cursor);
  if (!boundary.empty() && available >= boundary.size() + 2 &&
      std::strncmp(position() + boundary.size(), "--", 2) == 0) {
    stop = true;
  }
}

void CUploadForm::moveToNextBoundary(bool& stop) {
  stream->skipToString(boundary.c_str());
  closingTest(stop);
}

void CUploadForm::handleFieldPart(const std::string& name, bool& stop) {
  skipPartHeaders();
  SearchData& searchData = getSearchData();
  const char* start = position();
  const char* end = std::strstr(start, boundary.c_str());
  const char* valueEnd = end != nullptr ? end : stream->uploadBuffer.get() + stream->dataEnd;
  std::string_view value(start, static_cast<std::size_t>(valueEnd - start));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.remove_suffix(1);
  searchData.entries.push_back({name, std::string(value), false});
  searchData.entryCount = static_cast<int>(searchData.entries.size());
  if (name == "INTERMEDIATE") intermediateFile = std::string(value);
  if (end == nullptr) {
    if (!looksLikeText(start)) {
      reportSearchMessage(259, __LINE__, __FILE__, "");
    } else {
      reportSearchMessage(72, __LINE__, __FILE__);
    }
    failReading(stop);
    return;
  }
  stream->skipTo(end);
  closingTest(stop);
}

void CUploadForm::handleFilePart(bool& found, bool& stop) {
  SearchData& searchData = getSearchData();
  searchData.entries.push_back({"FILE", fileName, false});
  searchData.entryCount = static_cast<int>(searchData.entries.size());
  skipPartHeaders();
  if (!fileName.empty()) {
    if (!finishTempFile() || !openTempFile("w+b", false)) {
      failReading(stop);
      return;
    }
    pendingParameters.clear();
    pendingCount = 0;
    fileSeen = true;
    if (dataRemain()) {
      std::int32_t count = 0;
      if (!readEmbeddedParameters(searchData.entries, count, headerLineCount) ||
          !copyPartToTemporary(false)) {
        searchData.entryCount = static_cast<int>(searchData.entries.size());
        failCorrupted(stop);
        return;
      }
      searchData.entryCount = static_cast<int>(searchData.entries.size());
      found = true;
    }
  }
  moveToNextBoundary(stop);
}

void CUploadForm::skipDataUrlPart(bool& stop) {
  fileSeen = true;
  pendingParameters.clear();
  pendingCount = 0;
  moveToNextBoundary(stop);
}

bool CUploadForm::readEmbeddedParameters(std::vector<FormEntry>& target, std::int32_t& count,
                                         std::int32_t& lineCounter) {
  if (std::strchr(position(), '=') == nullptr) return true;
  const std::string_view marker = getSearchData().markerText;
  while (dataRemain()) {
    const char* p = position();
    const std::string_view line = lineAt(p);
    if ((!line.empty() && std::strchr("#;!/", line.front()) != nullptr) ||
        tessolin::isBlankLine(p)) {
      if (line.substr(0, marker.size()) == marker) return true;
      ++lineCounter;
      if (!stream->skipLine()) return false;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return true;
    const std::string_view name = line.substr(0, equals);
    if (name.front() != '_' && !std::all_of(name.begin(), name.end(), isNameCharacter)) {
      return true;
    }
    target.push_back(
        {std::string(name), std::string(trimRightBlanks(line.substr(equals + 1))), true});
    ++count;
    ++lineCounter;
    if (!stream->skipLine()) return false;
    if (std::strchr(position(), '=') == nullptr) return true;
  }
  return true;
}

bool CUploadForm::copyPartToTemporary(bool resultAtEnd) {
  if (!openTempFile("w+b", false)) {
    m_failed = true;
    return false;
  }
  const char first = boundary.empty() ? '\n' : boundary.front();
  // Where a piece ends: a line end or the boundary's first character.
  std::array<bool, 256> endsPiece{};
  endsPiece['\r'] = endsPiece['\n'] = endsPiece[static_cast<unsigned char>(first)] = true;
  bool atLineStart = true;
  // The pieces reach the file in the stream's blocks of
  // kTempFileWriteBuffer: a write per line cost more than finding the lines.
  // Single lines are copied into that buffer; the blocks of plain lines go
  // mostly straight from the upload.
  const auto write = [this](const char* data, std::size_t length) {
    if (!writeAll(tempFile, data, length)) {
      reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(tempFileName, errno));
      m_failed = true;
      return false;
    }
    return true;
  };
  // The part's last block is written before the copy ends, so that a full
  // disk is told here rather than after the form's other checks.
  const auto finish = [this] {
    if (std::fflush(tempFile) != 0) {
      reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(tempFileName, errno));
      m_failed = true;
      return false;
    }
    return true;
  };
  while (true) {
    stream->skip(0);
    if (!dataRemain()) return finish() && resultAtEnd;
    if (atBoundary(false)) return finish();
    const char* p = position();
    // A line holding query( starts the typed query lines, which are not
    // copied raw; the test covers the whole line, its first character too.
    if (atLineStart && findQueryKeyword(lineAt(p)) != std::string_view::npos) {
      return finish();
    }
    const char* end = stream->uploadBuffer.get() + stream->dataEnd;
    // Whole lines in which none of the checks above can stop go at once:
    // piece by piece they cost more than the copy itself.
    const std::size_t plain = plainLinesAt(p, end, first, kPlainLinesBlock);
    if (plain > 0) {
      if (!write(p, plain)) return false;
      atLineStart = true;
      stream->skip(static_cast<int>(plain));
      continue;
    }
    // A piece ends after its line end (the run of CR, LF and NUL) or before
    // the next character that may start the boundary.
    const char* q = p;
    if (!isLineEnd(*q)) {
      ++q;
      while (q < end && !endsPiece[static_cast<unsigned char>(*q)]) ++q;
    }
    atLineStart = q < end && isLineEnd(*q);
    if (atLineStart) {
      while (q < end && (isLineEnd(*q) || *q == '\0')) ++q;
    }
    const std::size_t length = static_cast<std::size_t>(q - p);
    if (!write(p, length)) return false;
    stream->skip(static_cast<int>(length));
  }
}

void CUploadForm::handleQuePart(bool& found, bool& stop) {
  skipPartHeaders();
  if (fileSeen || !dataRemain()) {
    moveToNextBoundary(stop);
    return;
  }
  if (pendingParameters.empty()) pendingCount = 0;
  std::int32_t lines = 0;
  if (!readEmbeddedParameters(pendingParameters, pendingCount, lines)) {
    failCorrupted(stop);
    return;
  }
  if (context != nullptr && context->isSplitByQueryNodeWithTransfer()) {
    // The master parsed the queries: their index follows them in this file.
    found = true;
    stop = true;
    return;
  }
  if (!copyPartToTemporary(false)) {
    failCorrupted(stop);
    return;
  }
  found = true;
  int lineNumber = 0;
  if (!forEachLineBeforeBoundary(true, [&](std::string_view line) {
        ++lineNumber;
        return line.empty() || addQueLine(line, lineNumber);
      })) {
    failReading(stop);
    return;
  }
  moveToNextBoundary(stop);
}

bool CUploadForm::forEachLineBeforeBoundary(bool ignoreCase,
                                            const std::function<bool(std::string_view)>& visit) {
  while (true) {
    while (*position() == ' ') stream->skip(1);
    if (atBoundary(ignoreCase)) return true;
    if (!visit(lineAt(position()))) return false;
    if (!stream->skipLine()) {
      reportSearchMessage(72, __LINE__, __FILE__);
      return false;
    }
  }
}

bool CUploadForm::addQueLine(std::string_view line, int lineNumber) {
  std::size_t at = findQueryKeyword(line);
  while (at != std::string_view::npos && line.size() - at < 8) at = std::string_view::npos;
  if (at != std::string_view::npos) {
    std::string_view number = line.substr(at + kQueryKeyword.size());
    number = number.substr(0, std::min(number.find(')'), number.size()));
    while (!number.empty() && tessolin::charclass::isBlank(number.front())) number.remove_prefix(1);
    if (number.size() > kMaxQueryNumberLength) {
      reportQueryLineError(88, lineNumber, line, "QUERY() holds more than 19 characters");
      return false;
    }
    std::int32_t value = 0;
    const char* begin = number.data();
    if (!number.empty() && number.front() == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
      reportQueryLineError(88, lineNumber, line, "QUERY() number out of range");
      return false;
    }
    if (ec == std::errc() && ptr != begin) repeatQueries.insert(value);
    return true;
  }
  if (!collectInstrument(line, lineNumber)) return false;
  if (!openTempFile("w+b", false)) return false;
  if (!writeAll(tempFile, line.data(), line.size()) || std::fputc('\n', tempFile) == EOF) {
    reportSearchMessage(397, __LINE__, __FILE__, tessolin::withSystemReason(tempFileName, errno));
    return false;
  }
  return true;
}

bool findInstrumentNames(std::string_view line, std::vector<std::string>& names,
                         std::size_t& termStart) {
  names.clear();
  termStart = std::string_view::npos;
  std::size_t at = findIgnoringCase(line, kInstrumentKeyword);
  if (at == std::string_view::npos || line.size() - at < kInstrumentKeyword.size() + 2) return true;
  termStart = at;
  const std::string_view rest = line.substr(at + kInstrumentKeyword.size());
  const std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return false;
  std::string_view list = rest.substr(0, close);
  while (true) {
    const std::size_t comma = list.find(',');
    names.push_back(tessolin::urlDecode(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

bool CUploadForm::collectInstrument(std::string_view line, int lineNumber) {
  std::vector<std::string> names;
  std::size_t termStart = 0;
  if (!findInstrumentNames(line, names, termStart)) {
    const std::string before(line.substr(0, std::min(termStart, kQuotedInstrumentLength)));
    reportSearchMessage(494, __LINE__, __FILE__, lineNumber, before);
    return false;
  }
  if (!collectInstruments || names.empty()) return true;
  std::vector<std::string>& list = getSearchData().instrumentNames;
  if (std::find(list.begin(), list.end(), names.front()) == list.end()) {
    list.push_back(names.front());
  }
  return true;
}

void CUploadForm::handleQueryListPart(bool& found, bool& stop) {
  skipPartHeaders();
  if (fileSeen || !dataRemain()) {
    moveToNextBoundary(stop);
    return;
  }
  if (pendingParameters.empty()) pendingCount = 0;
  found = true;
  const bool read = forEachLineBeforeBoundary(false, [&](std::string_view line) {
    while (!line.empty()) {
      const std::size_t end = std::min(line.find_first_of(", "), line.size());
      const std::string_view token = line.substr(0, end);
      line.remove_prefix(std::min(end + 1, line.size()));
      if (token.empty()) continue;
      if (token.size() >= 3 && tessolin::kx_strnicmp(token.data(), "ALL", 3) == 0) {
        repeatQueries.insert(-1);
        continue;
      }
      std::int32_t value = 0;
      const char* begin = token.data();
      if (*begin == '+') ++begin;
      const auto [ptr, ec] = std::from_chars(begin, token.data() + token.size(), value);
      if (ec == std::errc::result_out_of_range) continue;
      repeatQueries.insert(ptr != begin ? value : 0);
    }
    return true;
  });
  if (!read) {
    failReading(stop);
    return;
  }
  moveToNextBoundary(stop);
}

}  // namespace korvex
