// One cdb file that serves as an index or cache of a source file. The object
// writes the file beside its name (kBuildSuffix) under an exclusive lock on
// its first byte, stamps it with meta records (the owner's version text, the
// source file's size and modification time, a completeness mark) and renames
// it into place once complete, so that the file's own name never holds half
// of one, whatever ends its writing; on a later open it decides from those
// records whether the file is still usable. Every problem is a warning in
// the object's own error list; callers decide from the boolean results,
// isValid() and the list's last number.
//
// Usual sequence: construct; openOrCreate(true); when that fails and isValid()
// still holds, removeAndRecreate(), put...() every record, finishCreate(); then
// read through the getters.
//
// Thread-safety: the getters of all objects in the process run under one
// mutex, so several threads may read shared objects. Opening, creating and
// closing are not guarded: no other thread may read an object meanwhile.
// Between processes the lock of the file beside marks a file under
// construction; a process that meets it goes on without the file (message
// 49). The file beside is noted as unfinished (platform/unfinished_files.h)
// while it is written; one whose writer was killed carries no lock, and the
// next creation replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "platform/file_lock.h"

namespace korvex::cdb {
struct cdb_reader;
struct cdb_writer;
}  // namespace korvex::cdb

namespace tessolin {

class kx_cdb_file : public kx_errs {
 public:
  // The largest running size estimate a creation may reach, and its text.
  static constexpr std::uint64_t kSizeLimit = 0xFFFFFEFFFFFFull;
  static constexpr const char* kSizeLimitText = "256TB";
  // The lastNumber() of a file that another task is creating: its owner goes
  // on without it.
  static constexpr int kMsgLockedByOther = 49;
  // What the name of the file being written adds to the file's own name.
  static constexpr const char* kBuildSuffix = ".new";

  // Null arguments count as empty. An empty version text accepts any version;
  // an empty source path skips the source checks. Opens nothing.
  kx_cdb_file(const char* indexPath, const char* versionText, const char* sourcePath);
  ~kx_cdb_file() override;
  kx_cdb_file(const kx_cdb_file&) = delete;
  kx_cdb_file& operator=(const kx_cdb_file&) = delete;

  // Opens the existing file for reading and checks it; true when it is open
  // and usable. recreate only chooses the wording of the messages (and lets
  // the overflow markers of older versions pass); it never rewrites the file.
  bool openOrCreate(bool recreate);
  // Clears the error list, removes the file and starts writing a new one
  // beside it. False when the object is not usable or the file cannot be
  // removed or created. True also when another process holds the lock
  // (message 49): nothing is written then.
  bool removeAndRecreate();

  // Adds one record while creating. A length of 0 means the text length of
  // the NUL-terminated argument. False when not creating, past the size
  // limit, or when the write fails.
  bool put(const char* key, const char* value, std::uint32_t keyLength = 0,
           std::uint32_t valueLength = 0);
  // Store the value little-endian in the fewest bytes that hold it (one byte
  // for 0).
  bool putInt32(const char* key, std::uint32_t value);
  bool putInt64(const char* key, std::uint64_t value);
  // The same for keys given with their length, which may hold any byte
  // (also NUL).
  bool putInt64(const char* key, std::uint32_t keyLength, std::uint64_t value);
  // While creating: 1 when the key was added already, 0 when not, -1 when
  // the file could not be read.
  int exists(const char* key);
  int exists(const char* key, std::uint32_t keyLength);
  // Stamps the meta records, completes the file, renames it into place,
  // releases the lock and goes on reading the file. False only when the
  // file could not be written completely or renamed; it is then removed
  // rather than left looking whole.
  bool finishCreate();

  // The value of the n-th record of the key (0 first, in the order added);
  // empty when there is none.
  std::string getString(const char* key, int n);
  // The first record's value as a little-endian integer of at most 4 (8)
  // bytes; 0 when absent. A longer value is reported and cut.
  std::int32_t getInt(const char* key);
  std::uint64_t getOffset(const char* key);
  std::uint64_t getOffset(const char* key, std::uint32_t keyLength);

  // Closes the reader and the descriptor. A creation in progress is
  // abandoned: the incomplete file is removed.
  void close();
  bool isOpen() const;
  bool isValid() const { return m_usable; }
  // Reads looked-up records through the descriptor rather than a view of
  // the file (cdb_reader_read_through): for large files read at scattered
  // places, whose view would hold every page touched resident.
  void readThroughDescriptor();

 protected:
  // Lets tests reach the size limit without writing 256 TB.
  void setSizeLimit(std::uint64_t limit) { m_sizeLimit = limit; }

 private:
  // Where the running size estimate of a creation starts.
  static constexpr std::uint64_t kInitialSizeEstimate = 2048;

  // Takes the lock on the first byte without waiting; false when another
  // descriptor holds it (no message) or the call fails (message 51).
  bool lockFile(korvex::platform::FileLockMode mode);
  void unlockFile();
  // Whether another object or process holds the lock of a file it is building.
  bool beingCreatedElsewhere() const;
  // Removes the file being written and forgets it.
  void removeBuildFile();
  // Gives the complete file its own name; false (message 37) when it cannot.
  bool moveIntoPlace();
  void closeDescriptor();
  // The end of a clean finishCreate: releases the lock and opens the reader
  // on the writing descriptor. True.
  bool readWhatWasWritten();
  // Adds a record while keeping the size estimate; false when refused.
  bool addCounted(const char* key, std::uint32_t keyLength, const char* value,
                  std::uint32_t valueLength, std::uint64_t cost);
  void reportWriteFailure(int result, int error);
  // The stored integer of at most width bytes; 0 when absent.
  std::uint64_t getLittleEndian(const char* key, std::uint32_t keyLength, unsigned width,
                                const char* tooLongText);
  void sourceStamp(std::string& date, std::string& size) const;
  // Compares the stored size and date of the source with the file as it is
  // now; gives message 53 or 54 when it changed.
  bool sourceIsCurrent(bool recreate);

  std::string m_indexPath;
  std::string m_buildPath;
  std::string m_versionText;
  std::string m_sourcePath;
  bool m_usable = true;
  int m_fd = -1;
  bool m_creating = false;
  std::uint64_t m_sizeEstimate = kInitialSizeEstimate;
  bool m_writeFailureReported = false;
  bool m_overflowReported = false;
  bool m_readerOpen = false;
  bool m_readThrough = false;
  std::unique_ptr<korvex::cdb::cdb_reader> m_reader;
  // Only while creating: most objects only read, and a writer holds a
  // buffer and a table of reference lists.
  std::unique_ptr<korvex::cdb::cdb_writer> m_writer;
  std::uint64_t m_sizeLimit = kSizeLimit;
};

}  // namespace tessolin
