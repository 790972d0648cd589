// CUploadForm: the search's multipart/form-data upload, read once per search.
//
// The body arrives through an upload stream (tessolin/io/upload_stream.h):
// the fields of the search form, optionally an uploaded peak list (part FILE
// with a file name), a URL to fetch the data from (DATAURL), query lines
// typed into the form (QUE) and query numbers to repeat (QUERYLIST).
// Ordinary parts become FormEntry items of the search data record;
// NAME=value lines at the head of an uploaded file become entries marked
// fromFile, which override the form fields of the same name; every peak
// list and typed query line is copied into one temporary file,
// "<base>.tmp", which the peak-list readers parse afterwards.
//
// The query-line writer (writeQueryString, writeQueryTerms) is part of the
// class as every peak-list reader reaches it here; it keeps no state of the
// form and is safe on parsing threads, each with its own pool.
//
// The DATAURL part, the repeated queries of a repeat search and the deletion
// of the search's temporary files belong to the downloads and clean-up code,
// reached through UploadFormExtensions; without one a DATAURL part is
// skipped and nothing is repeated or deleted.
//
// One form per process (getUploadForm), used on the main thread only.
// Numbered messages go through the search message report; a stopping
// message ends the reading (the process ends inside the report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/params/form_data.h"
#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_line_writer.h"

namespace tessolin {
class CBaseUploadStream;
class CBaseUploadStreamEvents;
class kx_session;
}  // namespace tessolin

namespace korvex {

class CUploadForm;
class InputContext;

// The upload's parts and steps that other subsystems supply.
class UploadFormExtensions {
 public:
  virtual ~UploadFormExtensions() = default;
  // Reads a DATAURL part (its headers are still ahead of the stream) and
  // fetches its data into the temporary file; sets found, stop and the
  // form's fileSeen as the part loop expects.
  virtual void handleDataUrlPart(CUploadForm& form, int boundaryLength, bool& found, bool& stop,
                                 tessolin::kx_session* session) = 0;
  // Appends the queries of repeatQueries from intermediateFile to the
  // temporary file, as far as the session's rights allow.
  virtual void appendRepeatedToTemporary(CUploadForm& form, tessolin::kx_session* session) = 0;
  // Deletes the search's temporary files under baseName.
  virtual void deleteTemporaryFiles(bool complete, const std::string& baseName) = 0;
};

class CUploadForm {
 public:
  // The longest boundary line, "--" and the parameter.
  static constexpr std::size_t kMaxBoundaryLength = 255;
  // The most digits of a QUERY() number in a typed query line.
  static constexpr std::size_t kMaxQueryNumberLength = 19;
  // Characters of CONTENT_TYPE quoted in message 55.
  static constexpr std::size_t kQuotedContentTypeLength = 299;
  // Characters before an INSTRUMENT( term quoted in message 494.
  static constexpr std::size_t kQuotedInstrumentLength = 63;

  explicit CUploadForm(InputContext* context, UploadFormExtensions* extensions = nullptr);
  ~CUploadForm();
  CUploadForm(const CUploadForm&) = delete;
  CUploadForm& operator=(const CUploadForm&) = delete;

  // Reads the whole upload from stream (not owned): reset, the boundary,
  // every part. A cluster node passes false for both flags and no session.
  // False after a stopping message.
  bool StoreUploadFile(const std::string& baseNameOfResults, bool collect,
                       tessolin::CBaseUploadStream* uploadStream, bool requireSearchData,
                       tessolin::kx_session* session);
  // Forgets the stream (deleted when owned), the file names, the counters and
  // the open files; clears baseName when asked.
  void reset(bool clearBaseName);
  // Fills boundary from CONTENT_TYPE or the first line of the data. False
  // after a stopping message.
  bool readBoundary();
  // Reads every part of the body; false after a stopping message.
  bool ExtractData(bool requireSearchData, tessolin::kx_session* session);

  // Opens the temporary file base + ".tmp" (with inputFlag: that name less
  // its last 8 characters, + ".inp") in mode unless one is open; message 12
  // when it does not open.
  bool openTempFile(const char* mode, bool inputFlag);
  // The base of the temporary and chunk file names.
  std::string fileBase() const;

  // ---- Steps of the part handlers, also for UploadFormExtensions ----
  // Passes the part's header lines and the empty line after them.
  void skipPartHeaders();
  // Reads NAME=value lines at the position into target (fromFile set),
  // counting the entries in count and the passed lines in lineCounter.
  // False when the data end inside them.
  bool readEmbeddedParameters(std::vector<FormEntry>& target, std::int32_t& count,
                              std::int32_t& lineCounter);
  // Copies the part's content to the temporary file up to the boundary or a
  // line holding "query(" (true); resultAtEnd when the data end first.
  bool copyPartToTemporary(bool resultAtEnd);
  // Moves the stream to the next boundary and sets stop at the closing one.
  void moveToNextBoundary(bool& stop);
  // Adds the first instrument of the line's INSTRUMENT( term to the search's
  // instruments when they are collected; message 494 for a term without ")".
  bool collectInstrument(std::string_view line, int lineNumber);
  // Ends the reading after a stopping message (failCorrupted reports 72).
  void failReading(bool& stop);

  // Lets go of the stream, deleting it when owned.
  void releaseStream();
  // Closes the copy (temp file), dropping what could not be written.
  void closeTempFile();
  // Closes the copy a search goes on to read: false, with 397 naming the
  // file and the system's reason (a full disk at the last write), when not
  // all that was written reached it.
  bool finishTempFile();

  // ---- Query-line writer ----
  // Precursor-list form: rewinds the pool and writes one line for the
  // precursors that keep a mass in range.
  static QueryWriteResult writeQueryString(InputContext& context,
                                           std::span<const QueryPrecursor> precursors,
                                           const QueryTermInputs& terms, QueryLinePool& pool);
  // Single-precursor form; rewinds the pool first when asked. No ion
  // mobility, and INTENSITY only above 0.
  static QueryWriteResult writeQueryString(InputContext& context, double mz,
                                           const ChargeList& charges, double intensity,
                                           const QueryTermInputs& terms, QueryLinePool& pool,
                                           bool rewindPool);
  // Appends the terms after the precursor terms to line; false (and
  // nothing more appended) when line would pass maxLength.
  static bool writeQueryTerms(InputContext& context, const QueryTermInputs& terms,
                              std::string& line, std::size_t maxLength);

  // ---- State (read by the peak-list readers and the chunk code) ----
  std::vector<std::string> inputFiles;
  std::string baseName;
  InputContext* context;
  UploadFormExtensions* extensions;
  std::string boundary;
  bool keepResults = false;
  tessolin::CBaseUploadStream* stream = nullptr;
  bool ownsStream = false;
  tessolin::CBaseUploadStreamEvents* events = nullptr;
  bool collectInstruments = false;
  bool boundaryFromEnvironment = false;
  std::string fileName;
  bool fileSeen = false;
  std::FILE* chunkFile = nullptr;
  std::int32_t chunkBytes = 0;
  std::int32_t chunkMasses = 0;
  std::int32_t queryCount = 0;
  std::string intermediateFile;
  // -1 stands for ALL.
  std::set<std::int32_t> repeatQueries;
  std::vector<FormEntry> pendingParameters;
  std::int32_t pendingCount = 0;
  std::string tempFileName;
  std::FILE* tempFile = nullptr;
  bool destroyed = false;
  std::int32_t headerLineCount = 0;

 private:
  // Part handlers; found: search input has been read; stop: the closing
  // boundary was reached or reading must end.
  void handleFieldPart(const std::string& name, bool& stop);
  void handleFilePart(bool& found, bool& stop);
  void handleQuePart(bool& found, bool& stop);
  void handleQueryListPart(bool& found, bool& stop);
  void skipDataUrlPart(bool& stop);

  bool addQueLine(std::string_view line, int lineNumber);
  void closingTest(bool& stop);
  void failCorrupted(bool& stop);
  // Calls visit with each line (leading spaces passed) up to the line that
  // starts with the boundary; false when visit refuses a line or the data
  // end first (message 72).
  bool forEachLineBeforeBoundary(bool ignoreCase,
                                 const std::function<bool(std::string_view)>& visit);
  void applyFileParameters();

  const char* position() const;
  bool dataRemain() const;
  // The stream's data begin with the boundary at the position.
  bool atBoundary(bool ignoreCase) const;

  // A stopping message ended the reading.
  bool m_failed = false;
};

// The process's upload form, made with context and extensions on the first
// call (later arguments are ignored) and destroyed at process exit, when it
// calls extensions->deleteTemporaryFiles: extensions must outlive it.
CUploadForm& getUploadForm(InputContext* context, UploadFormExtensions* extensions = nullptr);

// The instrument names of the first INSTRUMENT( term of line: the text up to
// its ")" split at "," and percent-decoded. False when the term has no ")"
// inside the line (termStart then tells where it starts); true with no names
// when there is no term.
bool findInstrumentNames(std::string_view line, std::vector<std::string>& names,
                         std::size_t& termStart);

}  // namespace korvex
