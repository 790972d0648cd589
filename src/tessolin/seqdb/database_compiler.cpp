/*
 * Compiles a FASTA file, compressed or plain, into a stored text copy and the index, residue,
 * title, optional taxonomy and statistics files. Input is read in blocks; each block has its line
 * ends settled, is split into lines and then goes into the stored copy. A title line closes the
 * entry before it and opens the next, and residue lines add to the open entry. Closing an entry
 * writes its index record, whose offsets are the current ends of the other files. Failures put a
 * text into the result and return false up the whole chain.
 */
#include "tessolin/seqdb/database_compiler.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "kxparser/common/compressed_input.h"
#include "platform/regular_file.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/text_bytes.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/database_files.h"

namespace tessolin {

namespace {

// Serves as input block size, as zlib's buffer and as the buffer of each output file.
constexpr std::size_t kReadChunk = 1 << 20;
// Room for the terminating NUL included, so an accession has at most 4095 characters.
constexpr int kAccessionRoom = 4096;

// Drops the result of fclose, so this path suits only outputs abandoned after a failure;
// OutputFile::close() releases the pointer and checks fclose itself.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An output file whose every write failure is remembered, with the
// system's reason, and surfaces when it is closed.
class OutputFile {
 public:
  bool open(const std::string& path) {
    m_path = path;
    m_file.reset(korvex::platform::openFileStream(path.c_str(), "wb"));
    // setvbuf has to come before any other operation on the stream.
    if (m_file) std::setvbuf(m_file.get(), nullptr, _IOFBF, kReadChunk);
    return static_cast<bool>(m_file);
  }
  void write(const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, m_file.get()) != size) noteFailure();
    // Counts the bytes asked for even when the write failed. The offsets are then wrong, but
    // close() reports the failure and the compilation fails with it.
    m_offset += static_cast<std::int64_t>(size);
  }
  // False when anything written did not reach the file; error() tells why.
  bool close() {
    if (!m_file) return false;
    if (std::fflush(m_file.get()) != 0 || std::ferror(m_file.get()) != 0) noteFailure();
    // release() gives up ownership first, so the deleter cannot close the stream a second time.
    if (std::fclose(m_file.release()) != 0) noteFailure();
    // Both are tested because a failure may leave errno at 0; m_failed still records it.
    return m_error == 0 && !m_failed;
  }
  // The errno value of the first failure; 0 when none is known.
  int error() const { return m_error; }
  std::int64_t offset() const { return m_offset; }
  const std::string& path() const { return m_path; }

 private:
  File m_file;
  std::string m_path;
  std::int64_t m_offset = 0;
  bool m_failed = false;
  int m_error = 0;

  void noteFailure() {
    // Later failures are often consequences of the first, so the first reason is kept.
    if (!m_failed) m_error = errno;
    m_failed = true;
  }
};

// "cannot write PATH", with the system's reason when one is known.
std::string writeFailure(const std::string& path, int error) {
  std::string text = "cannot write " + path;
  if (error != 0) text += ": " + korvex::platform::openFailureReason(error);
  return text;
}

// Serves a single run: counters, line state and open files are not reset. It refers to the
// settings and the result, which must outlive it.
class Compiler {
 public:
  Compiler(const DatabaseCompileSettings& settings, DatabaseCompileResult& result)
      : m_settings(settings), m_result(result) {}

  bool run();

 private:
  // Returns false so that callers can set the text and leave in one statement.
  bool fail(const std::string& text) {
    m_result.error = text;
    return false;
  }
  bool failAtLine(std::int64_t line, const std::string& text) {
    return fail(m_settings.fastaPath + " line " + std::to_string(line) + ": " + text);
  }
  bool openOutputs();
  bool readInput(gzFile input);
  bool scan(const char* text, std::size_t length, std::int64_t offset);
  bool lineStart(char first, std::int64_t offset);
  bool linePart(const char* text, std::size_t length);
  bool lineEnd();
  void addResidues(const char* text, std::size_t length);
  bool startEntry(const std::string& title, std::int64_t offset);
  void finishEntry();
  bool writeStats();
  std::string fileName(int kind) const {
    return replaceFileExtension(m_settings.outputDirectory + "/" + m_settings.releaseName,
                                databaseFileExtension(kind));
  }

  const DatabaseCompileSettings& m_settings;
  DatabaseCompileResult& m_result;
  OutputFile m_fasta, m_index, m_residues, m_titles, m_taxonomy;
  // What the line being read is, decided by its first byte.
  enum class LineKind { kNone, kTitle, kResidues, kSkipped };
  LineKind m_lineKind = LineKind::kNone;
  std::int64_t m_lineNumber = 0;
  // Counted in the decompressed text, as are all input offsets here, so it also fits the stored
  // copy.
  std::int64_t m_lineOffset = 0;
  std::string m_title;  // the title line read so far
  bool m_inEntry = false;
  bool m_entryTooLong = false;  // its residues are no longer kept
  std::int64_t m_entryOffset = 0;
  std::string m_accession;
  std::string m_entryTitle;
  std::string m_sequence;
  SequenceFingerprint m_fingerprint;
  // Kept between entries to reuse its memory.
  std::vector<unsigned char> m_packed;
  ResidueCounts m_counts{};
};

bool Compiler::openOutputs() {
  const std::string fasta = m_settings.outputDirectory + "/" + m_settings.releaseName;
  if (!m_fasta.open(fasta))
    return fail("cannot create " + fasta + ": " + korvex::platform::openFailureReason(errno));
  const struct {
    OutputFile* file;
    int kind;
    bool wanted;
  } outputs[] = {{&m_index, kIndexFile, true},
                 {&m_residues, kSequenceFile, true},
                 {&m_titles, kTitleFile, true},
                 {&m_taxonomy, kTaxonomyFile, m_settings.withTaxonomy}};
  // The taxonomy file is created only when wanted, so its OutputFile may stay unopened and must
  // then be neither written nor closed.
  for (const auto& o : outputs) {
    if (o.wanted && !o.file->open(fileName(o.kind))) {
      return fail("cannot create " + fileName(o.kind) + ": " +
                  korvex::platform::openFailureReason(errno));
    }
  }
  return true;
}

bool Compiler::startEntry(const std::string& title, std::int64_t offset) {
  // The previous entry has to be written before its accession, title and sequence are overwritten
  // below.
  finishEntry();
  char accession[kAccessionRoom];
  const char* found = nullptr;
  if (m_settings.accessionRule != nullptr) {
    found = extractByRule(title.c_str(), accession, kAccessionRoom, m_settings.accessionRule, false);
  } else {
    // Starting at 1 skips the '>'. For ">P12345 Some protein" the blank is at 7, so substr(1, 6)
    // gives "P12345". Without a blank, end is npos and the rest of the line is taken.
    const std::size_t end = title.find_first_of(" \t", 1);
    std::snprintf(accession, sizeof accession, "%s", title.substr(1, end - 1).c_str());
    found = accession;
  }
  // A bare ">" ends here too, as its accession is empty.
  if (found == nullptr || found[0] == '\0') {
    return failAtLine(m_lineNumber, "the title line gives no accession by the accession rule");
  }
  m_accession = found;
  m_entryTitle = title;
  m_entryOffset = offset;
  m_sequence.clear();
  m_entryTooLong = false;
  m_inEntry = true;
  return true;
}

void Compiler::finishEntry() {
  // Makes the call harmless before the first title, when no entry is open.
  if (!m_inEntry) return;
  m_inEntry = false;
  if (m_entryTooLong) {
    // An entry over the limit gets no index record, title or taxonomy ids, so entry numbers count
    // only the entries kept.
    ++m_result.tooLong;
    return;
  }
  const auto length = static_cast<std::int64_t>(m_sequence.size());
  // The offsets must be taken before this entry's writes below, so that they point at its first
  // byte in each file. Without taxonomy nothing is written to that file and its offset stays 0.
  DatabaseIndexRecord record{};
  record.fastaOffset = m_entryOffset;
  record.residueOffset = m_residues.offset();
  record.titleOffset = m_titles.offset();
  record.taxonomyOffset = m_taxonomy.offset();
  record.residueCount = static_cast<std::uint32_t>(length);
  m_index.write(&record, sizeof record);

  if (m_settings.type == 1) {
    // Two nucleotides fill a byte, an odd one takes its own, and one byte is added: 5 nucleotides
    // give 3 + 1 = 4 bytes. The cast to int below holds because the length is at most
    // maxSequenceLength.
    m_packed.resize(static_cast<std::size_t>((length + 1) / 2 + 1));
    packNucleotides(m_sequence.data(), m_packed.data(), static_cast<int>(length));
    m_residues.write(m_packed.data(), m_packed.size());
  } else {
    // The size includes the terminating NUL, so an entry without residues still takes one byte.
    m_residues.write(m_sequence.c_str(), m_sequence.size() + 1);
  }
  static constexpr unsigned char kTrailer[kTitleTrailerSize] = {0, 0, 0, 0, 0};
  m_titles.write(m_accession.c_str(), m_accession.size() + 1);
  m_titles.write(kTrailer, sizeof kTrailer);
  if (m_settings.withTaxonomy) {
    const auto found = m_settings.taxonomyIds.find(m_accession);
    // Every kept entry adds one pair, also when the table lacks its accession, so the pairs stay
    // in step with the index records.
    const std::int32_t ids[2] = {
        1, found != m_settings.taxonomyIds.end() ? found->second : m_settings.unlistedTaxonomyId};
    m_taxonomy.write(ids, sizeof ids);
  }
  for (const char c : m_sequence) ++m_counts[static_cast<unsigned char>(c)];
  // Entries reach the fingerprint in file order, with the full title line, '>' included, and
  // upper-case residues.
  m_fingerprint.addEntry(m_entryTitle, m_accession, m_sequence);
  ++m_result.entries;
  m_result.residues += length;
  if (length > m_result.longestEntry) m_result.longestEntry = static_cast<std::int32_t>(length);
  const auto accessionLength = static_cast<std::int32_t>(m_accession.size());
  if (accessionLength > m_result.longestAccession) m_result.longestAccession = accessionLength;
}

void Compiler::addResidues(const char* text, std::size_t length) {
  if (m_entryTooLong) return;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Everything but letters is dropped: blanks, digits, '*', '-' and the CR of a CRLF line end.
    if (std::isalpha(c)) m_sequence += static_cast<char>(std::toupper(c));
  }
  // Tested after each part, so at most one part beyond the limit is held. A sequence of exactly
  // the limit is kept; a negative limit counts as 0.
  if (m_sequence.size() > static_cast<std::size_t>(std::max(0, m_settings.maxSequenceLength))) {
    // Left out whole: nothing more of it is kept.
    m_entryTooLong = true;
    // Swapping frees the memory, which clear() would keep.
    std::string().swap(m_sequence);
  }
}

bool Compiler::lineStart(char first, std::int64_t offset) {
  ++m_lineNumber;
  m_lineOffset = offset;
  switch (first) {
    case '>':
      m_lineKind = LineKind::kTitle;
      m_title.clear();
      break;
    case ';':
    case '#':
      m_lineKind = LineKind::kSkipped;
      break;
    // An empty line comes here as well, with its newline as first byte, and adds nothing.
    default:
      m_lineKind = LineKind::kResidues;
  }
  return true;
}

// May be called several times for one line, when the line spans blocks. Title parts are joined, as
// the accession needs the whole line, while residues are used at once.
bool Compiler::linePart(const char* text, std::size_t length) {
  switch (m_lineKind) {
    case LineKind::kTitle:
      // Checked before appending, which bounds the memory a file without line ends could take. The
      // '>' and a CR at the end count towards the length.
      if (m_title.size() + length > m_settings.maxTitleLength) {
        return failAtLine(m_lineNumber, "a title line longer than " +
                                            std::to_string(m_settings.maxTitleLength) +
                                            " characters");
      }
      m_title.append(text, length);
      return true;
    case LineKind::kResidues:
      // Blank lines before the first title are accepted; any other character there is an error.
      if (!m_inEntry) {
        for (std::size_t i = 0; i < length; ++i) {
          if (!std::isspace(static_cast<unsigned char>(text[i]))) {
            return failAtLine(m_lineNumber, "residues before the first title line");
          }
        }
        return true;
      }
      addResidues(text, length);
      return true;
    default:
      return true;
  }
}

bool Compiler::lineEnd() {
  const LineKind kind = m_lineKind;
  // kNone tells scan() that the next byte begins a line. The line number is not yet advanced, so
  // an error in startEntry names this title line.
  m_lineKind = LineKind::kNone;
  if (kind != LineKind::kTitle) return true;
  if (!m_title.empty() && m_title.back() == '\r') m_title.pop_back();
  return startEntry(m_title, m_lineOffset);
}

// One block of input, whose first byte lies at offset: split at line ends,
// each line handed on in parts as it comes, so that no line is held whole
// but a title line.
bool Compiler::scan(const char* text, std::size_t length, std::int64_t offset) {
  const char* end = text + length;
  const char* binary =
      std::find_if(text, end, [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
  if (binary != end) {
    const auto lineEnds = std::count(text, binary, '\n');
    const std::int64_t line = m_lineNumber + lineEnds + (m_lineKind == LineKind::kNone ? 1 : 0);
    return fail(m_settings.fastaPath + " " +
                notTextMessage(line, static_cast<unsigned char>(*binary), "FASTA"));
  }
  for (const char* p = text; p < end;) {
    // A line left open by the last block keeps its kind and is not counted again.
    if (m_lineKind == LineKind::kNone && !lineStart(*p, offset + (p - text))) return false;
    const auto* newline =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* partEnd = newline != nullptr ? newline : end;
    if (!linePart(p, static_cast<std::size_t>(partEnd - p))) return false;
    // The line goes on in the next block, so m_lineKind must stay set and lineEnd() must wait.
    if (newline == nullptr) break;
    if (!lineEnd()) return false;
    p = newline + 1;
  }
  return true;
}

// A FASTA file saved with CR line ends (old Macintosh editors) reads as one
// line: each CR that no LF follows becomes an LF, in place, so that its
// entries are read, and the stored copy's titles end where the engine looks,
// at the same offsets. CRLF is left as it is.
void lineFeedsForLoneCarriageReturns(char* text, std::size_t length) {
  // "AB\rCD\r\n" becomes "AB\nCD\r\n". A CR in the last place counts as lone, so the caller holds
  // such a CR back while more input may follow.
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' && (i + 1 == length || text[i + 1] != '\n')) text[i] = '\n';
  }
}

bool Compiler::readInput(gzFile input) {
  std::vector<char> chunk(kReadChunk);
  std::int64_t offset = 0;
  std::size_t carried = 0;  // a CR kept from the last block at the front
  for (;;) {
    // Looked at once per block, so a cancellation takes effect before the next read.
    if (m_settings.cancelled != nullptr && m_settings.cancelled->load()) {
      return fail("interrupted");
    }
    // Reads in behind the carried CR, which already lies at chunk[0].
    const int n =
        gzread(input, chunk.data() + carried, static_cast<unsigned>(chunk.size() - carried));
    if (n < 0) return fail("cannot read " + m_settings.fastaPath + " (damaged compressed data)");
    const std::size_t available = carried + static_cast<std::size_t>(n);
    // When a CR is still carried at the end of the file, available is 1 and the loop runs once
    // more to process it.
    if (available == 0) break;
    // A CR that ends the block may be the first half of a CRLF: it waits
    // for the next block, unless the file has ended.
    const std::size_t ready = n > 0 && chunk[available - 1] == '\r' ? available - 1 : available;
    lineFeedsForLoneCarriageReturns(chunk.data(), ready);
    if (!scan(chunk.data(), ready, offset)) return false;
    // Stores the text after the CR change. That change swaps byte for byte, so the offsets given
    // to scan() are also those in the stored copy.
    m_fasta.write(chunk.data(), ready);
    offset += static_cast<std::int64_t>(ready);
    carried = available - ready;
    // Has to follow the write, because it overwrites the first byte of the block.
    if (carried > 0) chunk[0] = '\r';
    if (n == 0) break;
  }
  // A last line without a newline is still open here and needs its end, or a final title would be
  // lost. The last entry has no title after it to close it.
  if (m_lineKind != LineKind::kNone && !lineEnd()) return false;
  finishEntry();
  return true;
}

bool Compiler::writeStats() {
  DatabaseStats stats;
  stats.timeFilesCompressed = static_cast<std::int64_t>(std::time(nullptr));
  // The time is that of the source file, not of the copy just written.
  stats.timeOfFastaFiles = getFileModificationTime(m_settings.fastaPath.c_str(), 0);
  stats.numSequences = m_result.entries;
  stats.numResidues = m_result.residues;
  stats.numSequencesTooLong = m_result.tooLong;
  stats.longestSequence = m_result.longestEntry;
  stats.maxAccessionLength = m_result.longestAccession;
  stats.version = m_settings.versionText;
  stats.type = m_settings.type;
  stats.accessionParseRule =
      m_settings.accessionRule != nullptr ? m_settings.accessionRule->pattern : "";
  stats.sequenceFingerprint = m_fingerprint.text();
  korvex::platform::RegularFileOutput statsFile(fileName(kStatsFile), std::ios::binary);
  statsFile << formatDatabaseStats(stats, m_counts);
  // Closing flushes the buffer, so the test below also covers the last bytes.
  statsFile.close();
  return static_cast<bool>(statsFile) ||
         fail(writeFailure(fileName(kStatsFile), errno));
}

bool Compiler::run() {
  std::string error;
  const CompressedInput input = openCompressedInput(m_settings.fastaPath, error);
  if (!input) return fail(error);
  // zlib takes a new buffer size only before the first read.
  gzbuffer(input.get(), kReadChunk);
  // The input is opened before this, so an input that cannot be opened creates no output files.
  if (!openOutputs() || !readInput(input.get())) return false;
  if (m_result.entries > 0 && m_result.residues == 0) {
    return fail(m_settings.fastaPath + " holds " + std::to_string(m_result.entries) +
                " entries but no residues");
  }
  // Reached also when every entry was over the length limit; the text then says so, since the file
  // itself is not empty.
  if (m_result.entries == 0) {
    std::string text = m_settings.fastaPath + " holds no entry";
    if (m_result.tooLong > 0) {
      text += " of at most " + std::to_string(m_settings.maxSequenceLength) + " residues (" +
              std::to_string(m_result.tooLong) +
              " sequences ignored because length greater than maximum configured)";
    }
    return fail(text);
  }
  if (!writeStats()) return false;
  for (OutputFile* file : {&m_fasta, &m_index, &m_residues, &m_titles}) {
    // Write failures during the run surface here, so success is known only once these files are
    // closed.
    if (!file->close()) return fail(writeFailure(file->path(), file->error()));
  }
  // Closing an unopened OutputFile returns false, so the taxonomy file is asked only when it was
  // wanted.
  if (m_settings.withTaxonomy && !m_taxonomy.close()) {
    return fail(writeFailure(m_taxonomy.path(), m_taxonomy.error()));
  }
  return true;
}

}  // namespace

bool compileDatabase(const DatabaseCompileSettings& settings, DatabaseCompileResult& result) {
  // Clears counts and error of an earlier run, as the compiler only adds to them.
  result = DatabaseCompileResult{};
  if (settings.type != 0 && settings.type != 1) {
    result.error = "only amino-acid and nucleic-acid databases are compiled";
    return false;
  }
  Compiler compiler(settings, result);
  return compiler.run();
}

// Sub-cluster, serving copy, threads and mapping keep their defaults and are the caller's to set.
DatabaseRegistration registrationOf(const std::string& name, const DatabaseCompileSettings& settings,
                                    const DatabaseCompileResult& result) {
  DatabaseRegistration registration;
  registration.name = name;
  registration.releaseName = settings.releaseName;
  registration.compiledDirectory = settings.outputDirectory;
  registration.fastaPath = settings.outputDirectory + "/" + settings.releaseName;
  registration.databaseType = settings.type;
  registration.sequenceCount = result.entries;
  registration.longestSequence = result.longestEntry;
  registration.taxonomyCount = settings.withTaxonomy ? 1 : 0;
  registration.sequencesTooLong = result.tooLong;
  registration.accessionWidth = result.longestAccession + 1;
  registration.firstEntry = 0;
  // Counted from 0 and inclusive: 500 entries run from 0 to 499.
  registration.lastEntry = result.entries - 1;
  return registration;
}

// Adds to the map as lines are read: a repeated accession takes its last id, and after an error
// the lines before the bad one remain in the map.
bool readTaxonomyIdTable(const std::string& path,
                         std::unordered_map<std::string, std::int32_t>& ids, std::string& error) {
  korvex::platform::RegularFileInput file(path);
  if (!file.is_open()) {
    error = "cannot open " + path + ": " + korvex::platform::openFailureReason(file.error());
    return false;
  }
  std::string text;
  for (int number = 1; std::getline(file, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    std::string accession;
    long long id = 0;
    // Reading into a long long lets an id such as 3000000000 be read and then refused by the range
    // test. Text after the id is ignored.
    if (!(fields >> accession >> id) || id < 1 || id > INT32_MAX) {
      error = path + " line " + std::to_string(number) + ": expected an accession and a taxonomy id";
      return false;
    }
    ids[accession] = static_cast<std::int32_t>(id);
  }
  return true;
}

}  // namespace tessolin
