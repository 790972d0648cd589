/*
 * Steps through the entries of a compiled sequence database and shows the current entry's
 * residues, titles and taxonomy ids. open chooses the access mode, prepares the files and reads
 * the first entry; next then moves to another reading frame or has readEntry take an entry number
 * and read that entry. A stored entry is read in a fixed order: index record, bounds check,
 * residues, titles, taxonomy ids, with the bytes fetched through bytesAt. m_real stays on the
 * entry's own residues while m_current may point at a translated frame or a decoy, so
 * restoreSequence can undo a replacement. The entry counter and the taxonomy selection are shared
 * between iterators, so the iterator that fills the selection has to be opened first.
 */
#include "tessolin/seqdb/seq_iterator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/positioned_read.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/taxonomy_rules.h"
#include "tessolin/seqdb/taxonomy_selection.h"

namespace tessolin {

namespace {

// The i00 request of a mapped read: ten records, so the next entry's record
// comes from the same window.
constexpr std::int64_t kIndexWindowRequest = 10 * kIndexRecordSize;

// Exact, case-sensitive comparison by a linear walk, run for each compared accession of an entry,
// so its cost grows with the list.
bool inList(const char* accession, std::size_t length, const std::vector<std::string>& list) {
  const std::string_view text(accession, length);
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s == text; });
}

// Calls visit(accession, length, kind) for each accession of a block, up to
// an empty string or the block's end; an accession without its NUL inside
// the block is not visited.
template <typename Visit>
void forEachTitle(const char* block, int length, Visit visit) {
  int at = 0;
  while (at < length) {
    const char* accession = block + at;
    const std::size_t n = strnlen(accession, static_cast<std::size_t>(length - at));
    // strnlen returns the whole remainder when it meets no NUL, so the second test is what
    // recognises an accession cut off by the block's end.
    if (n == 0 || at + static_cast<int>(n) >= length) return;
    const int kindAt = at + static_cast<int>(n) + 1;
    const unsigned char kind = kindAt < length ? static_cast<unsigned char>(block[kindAt]) : 0;
    if (!visit(accession, n, kind)) return;
    // The kind byte is the first byte of the trailer, so the trailer's size is added to the kind's
    // position, not to the position after it.
    at = kindAt + kTitleTrailerSize;
  }
}

}  // namespace

CSeqIterator::CSeqIterator() { m_taxonomyIds.reserve(kTaxonomyIdRoom); }

CSeqIterator::~CSeqIterator() { close(); }

// Resets the state of any earlier opening before it looks at the database, so that an early return
// still leaves a consistent iterator at its end. The first entry is already current and counted on
// return: a caller handles it before its first call of next.
void CSeqIterator::open(int threadNumber, int modGroup, const CONTROL_FILE_DB* db, int nodeIndex,
                        const TAXONOMY_RULES* taxonomyRules, const TaxonomyChoice* choice,
                        int flags, bool decoyWanted, int decoyType, int job,
                        CSeqIterator* sharedIterator, const void* threadedMarker,
                        std::int32_t* counter, const std::int32_t* externalEntry, int frameMask,
                        int* zeroed, int lastEntry, const std::vector<std::string>* accessionList,
                        LibraryEntryProvider provider) {
  close();
  m_taxonomyIds.clear();
  if (zeroed != nullptr) *zeroed = 0;
  m_entry = -1;
  m_hasNext = false;
  m_entriesRead = 0;
  m_entriesSelected = 0;
  m_residuesSearched = 0;
  m_atEnd = false;
  m_selected = false;
  m_skipped = false;
  m_accepted = true;
  m_hasTaxonomyIds = false;
  m_taxonomyIndexInUse = false;
  m_damageReported = false;
  m_residuesReplaced = false;
  m_titles = "";
  m_titlesLength = 0;
  m_fastaTitle.clear();
  m_referenceText.clear();
  m_threadNumber = threadNumber;
  m_flags = flags;
  m_decoyWanted = decoyWanted;
  m_decoyType = decoyType;
  m_job = job;
  m_counter = counter;
  // An empty run makes claimEntry go to the counter first; numbers left from an earlier opening
  // would otherwise be read from the new database.
  m_claimNext = m_claimEnd = 0;
  m_externalEntry = externalEntry;
  m_threadedMarker = threadedMarker;
  m_lastEntry = lastEntry;
  m_ownCounter = modGroup == 0;
  m_db = db;
  m_open = true;
  if (db == nullptr) {
    m_atEnd = true;
    return;
  }
  m_databaseName = fieldText(db->name);
  m_entryCount = loadShared(db->sequenceCount);
  m_longest = std::max(0, loadShared(db->longestSequence));

  if (decoyWanted) m_generator.loadFrequencies(db, job);
  m_defaultTaxonomyId =
      taxonomyRules != nullptr && taxonomyRules->taxIdGiven ? taxonomyRules->taxId : 1;
  // readTaxonomyIds returns before clearing the list when the database has no taxonomy ids, so
  // this single id then stands for each of its entries.
  m_taxonomyIds.push_back(m_defaultTaxonomyId);

  if ((flags & kLibraryMode) != 0) {
    m_accessMode = kLibraryAccess;
    m_provider = std::move(provider);
  } else {
    // The index is checked against the array's bounds before it is used; a node outside them falls
    // back to read mode.
    const bool nodeMapped = nodeIndex >= 0 && nodeIndex < kControlClusterNodes &&
                            loadShared(db->nodeKeepsMapped[nodeIndex]) != 0;
    m_accessMode = nodeMapped ? kMapped : kRead;
  }

  // Only the low six bits count, so a mask of 64 also means all frames. A mask of 5 (binary 101)
  // selects frames 1 and 3, giving m_firstFrame 1 and m_lastFrame 3.
  if ((frameMask & 63) == 0) frameMask = 63;
  m_firstFrame = 0;
  for (int f = 1; f <= 6; ++f) {
    m_frameSelected[f] = (frameMask & (1 << (f - 1))) != 0;
    if (m_frameSelected[f]) {
      if (m_firstFrame == 0) m_firstFrame = f;
      m_lastFrame = f;
    }
  }
  if (m_accessMode == kLibraryAccess) {
    m_residueMode = kLibrary;
    // Frame 0 marks entries without reading frames; next then takes a new entry at each call.
    m_frame = 0;
  } else if (loadShared(db->databaseType) == kDatabaseNucleicAcid) {
    m_residueMode = kNucleicAcid;
    m_frame = m_firstFrame;
  } else {
    m_residueMode = kAminoAcid;
    m_frame = 0;
  }

  m_threadCount = (flags & (kSequential | kSingleThread)) != 0 ? 1 : loadShared(db->readerSetting);
  // One byte more than makeDecoy needs for the longest entry and its terminator. Without a wanted
  // decoy the buffer stays empty, which makeDecoy takes as its sign to do nothing.
  if (decoyWanted) m_decoyBuffer.assign(static_cast<std::size_t>(m_longest) + 2, '\0');

  if (m_accessMode == kRead) {
    // Nucleotides are packed two to a byte. For a longest entry of 8 the room is 4 + 2 = 6 bytes:
    // residueBytes asks for 5, and readStoredEntry puts its terminator at index 5.
    const std::size_t room = m_residueMode == kNucleicAcid
                                 ? static_cast<std::size_t>(m_longest + 1) / 2 + 2
                                 : static_cast<std::size_t>(m_longest) + 3;
    m_residueBuffer.assign(room, '\0');
    // x00 and the statistics file are read by name by those who need them.
    for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) {
      const std::string name = getDatabaseFileName(kind, db);
      if (name.empty()) continue;
      std::string error;
      ReadFile& file = m_files[kind];
      // Room for a block and the longest entry, filled only as reads need:
      // a small file, or one never read, touches few of its pages.
      file.blockFor(static_cast<std::size_t>(kReadBlock + m_longest + 1));
      // A failed open is not reported here. fileSize gives 0 for such a file, so a missing index
      // ends the iteration at the first entry, and a missing sequence file fails recordFits once
      // residues are asked for.
      file.fd = openFileDescriptor(name.c_str(), true, &error);
      std::uint64_t size = 0;
      if (file.fd >= 0 && korvex::platform::descriptorSize(file.fd, size)) {
        file.size = static_cast<std::int64_t>(size);
      }
    }
    m_hasTaxonomyIds = m_files[kTaxonomyFile].size > 0;
  } else if (m_accessMode == kMapped) {
    bool opened = false;
    // The mappings can be copied only if the shared iterator is already open in mapped mode;
    // otherwise this iterator opens its own.
    if (sharedIterator != nullptr && sharedIterator != this &&
        sharedIterator->m_accessMode == kMapped && sharedIterator->m_mapped[kIndexFile]) {
      copyMappedDatabaseFiles(sharedIterator->m_mapped, m_mapped);
      opened = true;
    } else {
      opened = openMappedDatabaseFiles(db, m_mapped, nodeIndex);
    }
    // Asking for the first index window here makes an unusable mapping fail at open. Setting
    // m_damageReported keeps failDamaged from reporting the same database again.
    if (!opened || !m_mapped[kIndexFile] ||
        m_mapped[kIndexFile]->getPointer(0, kIndexWindowRequest) == nullptr) {
      errorReporter().report(512, job, __LINE__, __FILE__, m_databaseName);
      m_damageReported = true;
      m_atEnd = true;
      return;
    }
    m_hasTaxonomyIds = m_mapped[kTaxonomyFile] && m_mapped[kTaxonomyFile]->getViewLength() > 0;
  }

  m_taxonomyIndexInUse = choice != nullptr && m_hasTaxonomyIds && (flags & kReadTaxonomy) != 0 &&
                         static_cast<bool>(taxonomyIndexFactory());
  // The selection is process-wide and readEntry of every iterator consults it, so it is cleared
  // and filled only by the iterator that was passed itself as sharedIterator, before the others
  // start reading.
  if (sharedIterator == this) {
    TaxonomySelection& selection = processTaxonomySelection();
    selection.clear();
    if (m_taxonomyIndexInUse) {
      std::unique_ptr<TaxonomyIndex> index = taxonomyIndexFactory()(
          getDatabaseFileName(kTaxonomyFile, db), m_entryCount, job, taxonomyRules);
      if (index && index->openTaxonomyIndex(choice, selection.bits())) {
        std::int64_t residues = index->getResidueCount();
        // The index counts nucleotides, while the searched total is in translated residues: each
        // frame yields about a third. 3000 nucleotides in six frames give 3000 * 6 / 3 = 6000.
        if (m_residueMode == kNucleicAcid) {
          const auto frames = std::count(m_frameSelected + 1, m_frameSelected + 7, true);
          residues = residues * frames / 3;
        }
        m_residuesSearched = residues;
      } else {
        // Drops whatever bits the failed index had set. An empty selection filters nothing in
        // readEntry, so the pass goes over all entries.
        selection.clear();
        m_taxonomyIndexInUse = false;
      }
    }
  }

  if (!readEntry(true, accessionList)) {
    m_atEnd = true;
    m_frameLength = 0;
    m_residuesSearched = 0;
    m_entriesRead = 0;
  } else {
    computeFrameLength();
    // With the index in use, the total it gave for the whole selection stands and
    // countCurrentEntry adds nothing to it.
    if (!m_taxonomyIndexInUse) m_residuesSearched = 0;
    m_entriesRead = 0;
    m_entriesSelected = 0;
    countCurrentEntry();
  }

  const std::string fasta = fieldText(db->fastaPath);
  if (m_accessMode != kLibraryAccess && !fasta.empty() && fileExists(fasta.c_str(), false)) {
    std::string error;
    m_fasta.attach(openFileDescriptor(fasta.c_str(), true, &error));
  }
}

// Does nothing on an iterator that is not open, so open and the destructor can both call it. The
// counts and the entry number are left as they were and can still be read afterwards; the residue
// and title pointers go to empty strings because what they pointed into is released.
void CSeqIterator::close() {
  if (!m_open) return;
  m_residueBuffer = {};
  m_decoyBuffer = {};
  m_libraryResidues = {};
  m_fastaTitle = {};
  m_referenceText = {};
  for (ReadFile& file : m_files) {
    if (file.fd >= 0) closeFileDescriptor(file.fd);
    // A fresh ReadFile also puts readSize back to kFirstRead, so the next opening starts with
    // small reads again.
    file = ReadFile{};
  }
  if (m_fasta.descriptor() >= 0) closeFileDescriptor(m_fasta.descriptor());
  m_fasta.attach(-1);
  closeMappedDatabaseFiles(m_mapped);
  m_provider = nullptr;
  m_current = "";
  m_real = "";
  m_titles = "";
  m_titlesLength = 0;
  m_db = nullptr;
  m_open = false;
}

std::int64_t CSeqIterator::fileSize(int kind) const {
  if (m_accessMode == kMapped) {
    const auto& file = m_mapped[static_cast<std::size_t>(kind)];
    return file ? file->getFileSize() : 0;
  }
  return m_files[kind].fd >= 0 ? m_files[kind].size : 0;
}

// Bytes to fetch for an entry, terminator included. Nucleotides take half a byte each: 7 need 3 +
// 1 = 4 bytes, the last one half used, and 8 need 4 + 1 = 5.
int CSeqIterator::residueBytes(std::uint32_t count) const {
  return m_residueMode == kNucleicAcid ? static_cast<int>(count / 2) + 1
                                       : static_cast<int>(count) + 1;
}

// Reports at most once per opening and returns false so that callers can return its result
// directly. next turns that false into the end of the iteration.
bool CSeqIterator::failDamaged() {
  if (!m_damageReported) {
    errorReporter().report(512, m_job, __LINE__, __FILE__, m_databaseName);
    m_damageReported = true;
  }
  m_selected = false;
  return false;
}

// Checks only the parts that the flags, or mapped mode, will have read. It needs m_hasNext and
// m_nextRecord set first, since a title block has no stored length and ends where the next entry's
// begins.
bool CSeqIterator::recordFits() const {
  const DatabaseIndexRecord& r = m_record;
  if (r.residueCount > static_cast<std::uint32_t>(m_longest)) return false;
  if ((m_flags & kReadResidues) != 0) {
    // The size is subtracted from the file's size rather than added to the offset, so a huge
    // offset from a damaged record cannot overflow the sum.
    if (r.residueOffset < 0 || r.residueOffset > fileSize(kSequenceFile) - residueBytes(r.residueCount)) {
      return false;
    }
  }
  // Mapped mode reads titles whatever the flags say, so their offsets are checked there regardless
  // of the flags too.
  if (m_accessMode == kMapped || (m_flags & kReadTitles) != 0) {
    const std::int64_t titleFileSize = fileSize(kTitleFile);
    const std::int64_t end = m_hasNext ? m_nextRecord.titleOffset : titleFileSize;
    if (r.titleOffset < 0 || end < r.titleOffset || end > titleFileSize) return false;
  }
  if ((m_flags & kReadTaxonomy) != 0 && fileSize(kTaxonomyFile) > 0) {
    if (r.taxonomyOffset < 0 || r.taxonomyOffset > fileSize(kTaxonomyFile) - 4) return false;
  }
  return true;
}

// Threads take runs of neighbouring entries, so that each reads its own
// stretch of the files rather than every thread every block; the runs
// shrink as the entries left do, so that the threads still end together.
std::int32_t CSeqIterator::claimEntry() {
  if (m_claimNext < m_claimEnd) return m_claimNext++;
  constexpr std::int32_t kRunsPerThread = 16;
  constexpr std::int32_t kLongestRun = 64;
  std::atomic_ref<std::int32_t> counter(*m_counter);
  std::int32_t run = 1;
  if (m_db != nullptr) {
    const std::int64_t last = m_lastEntry != -1 ? m_lastEntry : loadShared(m_db->lastNodeEntry);
    // The relaxed load may be out of date, but it only sets the length of the run; the fetch_add
    // below is what keeps runs from overlapping. With 4 threads and 640 entries left the run is
    // 640 / (4 * 16) = 10; with 10000 left, 156 is cut to 64.
    const std::int64_t left = last - counter.load(std::memory_order_relaxed);
    run = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(left / (std::int64_t{std::max(m_threadCount, 1)} * kRunsPerThread),
                                 1, kLongestRun));
  }
  // The counter holds the last entry handed out, so a run starts one after its old value: at 99 a
  // run of 10 covers 100 to 109. A run may reach past the last entry; readEntry rejects those
  // numbers.
  const std::int32_t first = counter.fetch_add(run, std::memory_order_relaxed) + 1;
  m_claimNext = first + 1;
  m_claimEnd = first + run;
  return first;
}

// Returns false when no entry can be read, which ends the iteration. An entry left out by the
// taxonomy selection returns true with m_selected false, so the caller goes on to the next one.
// Without advance, m_entry must already be set, as gotoEntry does.
bool CSeqIterator::readEntry(bool advance, const std::vector<std::string>* accessionList) {
  m_selected = true;
  m_skipped = false;
  // Until the titles say otherwise (an entry the taxonomy skips has none
  // read).
  m_accepted = true;
  if (advance) {
    if ((m_flags & kSequential) != 0) {
      if (m_ownCounter && m_counter != nullptr) {
        // A plain increment, unlike claimEntry: a sequential iterator's counter must not be
        // advanced by another thread at the same time.
        m_entry = ++*m_counter;
      } else if (!m_ownCounter && m_externalEntry != nullptr) {
        m_entry = *m_externalEntry;
      } else {
        m_selected = false;
        return false;
      }
    } else if (m_threadedMarker != nullptr) {
      if (m_ownCounter && m_counter != nullptr) {
        m_entry = claimEntry();
      } else if (!m_ownCounter && m_externalEntry != nullptr) {
        // A follower reads the number its leading iterator holds now, so the leader has to move on
        // first in each round.
        m_entry = *m_externalEntry;
      } else {
        m_selected = false;
        return false;
      }
    } else {
      m_selected = false;
      return false;
    }
  }
  if (m_db == nullptr) return false;
  const int last = m_lastEntry != -1 ? m_lastEntry : loadShared(m_db->lastNodeEntry);
  if (last == -1) {
    errorReporter().report(344, m_job, __LINE__, __FILE__, m_databaseName);
    m_selected = false;
    return false;
  }
  if (m_entry < 0 || m_entry > last) {
    m_selected = false;
    return false;
  }
  if (m_accessMode == kLibraryAccess) return readLibraryEntry();

  // An empty selection means that no filter is in force, not that nothing is selected.
  const TaxonomySelection& selection = processTaxonomySelection();
  if (!selection.empty() && !selection.isSelected(m_entry)) {
    m_selected = false;
    m_skipped = true;
    m_current = m_real = "";
    m_rawLength = 0;
    return true;
  }
  // A replacement belonged to the entry before; clearing the mark lets applyDecoy make a decoy for
  // this one.
  m_residuesReplaced = false;
  return readStoredEntry(accessionList);
}

const char* CSeqIterator::fetch(int kind, std::int64_t offset, std::int64_t length) {
  ReadFile& file = m_files[kind];
  // A hit costs no system call, and the returned address points into the block itself, so the next
  // miss on this file invalidates it.
  if (offset >= file.blockStart && offset + length <= file.blockStart + file.blockLength) {
    return file.block.get() + (offset - file.blockStart);
  }
  if (file.fd < 0 || offset < 0 || length < 0 || offset > file.size - length) return nullptr;
  // Reads at least readSize bytes but not past the file's end. Successive misses read 4, 8, 16, 32
  // and then 64 KiB, unless a single request is longer.
  const std::int64_t want = std::min(std::max(length, file.readSize), file.size - offset);
  file.readSize = std::min(2 * file.readSize, kReadBlock);
  char* block = file.blockFor(static_cast<std::size_t>(want));
  // Emptied before the read, so that after a failed or short one no later request is served from
  // half-overwritten bytes.
  file.blockLength = 0;
  if (korvex::platform::readAt(file.fd, block, static_cast<std::size_t>(want),
                               static_cast<std::uint64_t>(offset)) != want) {
    return nullptr;
  }
  file.blockStart = offset;
  file.blockLength = want;
  return block;
}

const char* CSeqIterator::bytesAt(int kind, std::int64_t offset, std::int64_t length) {
  if (m_accessMode != kMapped) return fetch(kind, offset, length);
  const auto& file = m_mapped[static_cast<std::size_t>(kind)];
  if (!file || offset < 0 || length < 0 || offset > file->getFileSize() - length) return nullptr;
  return static_cast<const char*>(file->getPointer(offset, length));
}

// Order matters here: both index records are copied out first, recordFits then vouches for the
// offsets, and only after that are the other files touched. An entry past the index's end returns
// false without a damage report.
bool CSeqIterator::readStoredEntry(const std::vector<std::string>* accessionList) {
  const bool mapped = m_accessMode == kMapped;
  const std::int64_t at = static_cast<std::int64_t>(m_entry) * kIndexRecordSize;
  const std::int64_t size = fileSize(kIndexFile);
  if (at >= size) {
    m_selected = false;
    return false;
  }
  m_hasNext = m_entry + 1 < m_entryCount && at + 2 * kIndexRecordSize <= size;
  // Mapped, ten records are asked for, so that the following entries' come
  // from the same window.
  const std::int64_t wanted = mapped ? std::min(kIndexWindowRequest, size - at)
                                     : (m_hasNext ? 2 : 1) * kIndexRecordSize;
  // At least one whole record is asked for even if the file ends inside it, so bytesAt returns
  // null instead of the memcpy running over the end.
  const char* records = bytesAt(kIndexFile, at, std::max(wanted, kIndexRecordSize));
  if (records == nullptr) return failDamaged();
  std::memcpy(&m_record, records, sizeof m_record);
  if (m_hasNext) {
    std::memcpy(&m_nextRecord, records + kIndexRecordSize, sizeof m_nextRecord);
  } else {
    m_nextRecord = DatabaseIndexRecord{};
  }
  if (!recordFits()) return failDamaged();
  m_rawLength = static_cast<int>(m_record.residueCount);

  if ((m_flags & kReadResidues) != 0) {
    const int bytes = residueBytes(m_record.residueCount);
    const char* residues = bytesAt(kSequenceFile, m_record.residueOffset, bytes);
    if (residues == nullptr) return failDamaged();
    // Mapped residues are used where they lie, without a copy. Read ones are copied out, because
    // the block serves later entries too and must not get a terminator written into it.
    if (mapped) {
      m_real = m_current = residues;
    } else {
      std::memcpy(m_residueBuffer.data(), residues, static_cast<std::size_t>(bytes));
      // Ends the residues whatever the file holds there: after the last
      // residue, or after the odd last nucleotide's byte.
      m_residueBuffer[m_residueMode == kNucleicAcid ? static_cast<std::size_t>(bytes)
                                                    : m_record.residueCount] = '\0';
      m_real = m_current = m_residueBuffer.data();
    }
  }
  if ((mapped || (m_flags & kReadTitles) != 0) && !readTitles(accessionList)) return failDamaged();
  if (!mapped) m_hasTaxonomyIds = (m_flags & kReadTaxonomy) != 0 && m_files[kTaxonomyFile].fd >= 0;
  if ((m_flags & kReadTaxonomy) != 0 && m_hasTaxonomyIds) {
    m_taxonomyCursor = m_record.taxonomyOffset;
    if (!readTaxonomyIds()) return failDamaged();
  }
  return true;
}

bool CSeqIterator::readLibraryEntry() {
  LibraryEntry entry;
  // Without a provider the iteration ends at once, just as when the provider returns false.
  if (!m_provider || !m_provider(m_entry, entry)) {
    m_libraryEntry = LibraryEntry{};
    m_selected = false;
    return false;
  }
  showLibraryEntry(entry);
  return true;
}

void CSeqIterator::showLibraryEntry(const LibraryEntry& entry) {
  m_libraryEntry = entry;
  // Such an entry is shown empty and unselected, but readLibraryEntry still returns true, so the
  // iteration goes on past it.
  if (m_libraryEntry.entry == nullptr || m_libraryEntry.peptide == nullptr) {
    m_current = m_real = "";
    m_frameLength = 0;
    m_titles = "";
    m_titlesLength = 0;
    m_selected = false;
    return;
  }
  m_selected = true;
  const std::size_t length = m_libraryEntry.residues.size();
  // The residues are copied because a string_view need not end in a NUL. The buffer only grows.
  // The title is not copied: the provider's memory must stay valid while the entry is current.
  if (m_libraryResidues.size() < length + 1) m_libraryResidues.resize(length + 1);
  std::memcpy(m_libraryResidues.data(), m_libraryEntry.residues.data(), length);
  m_libraryResidues[length] = '\0';
  m_current = m_real = m_libraryResidues.data();
  m_frameLength = m_rawLength = static_cast<int>(length);
  m_titles = m_libraryEntry.title.data();
  m_titlesLength = static_cast<int>(m_libraryEntry.title.size());
}

bool CSeqIterator::readTitles(const std::vector<std::string>* accessionList) {
  const std::int64_t end = m_hasNext ? m_nextRecord.titleOffset : fileSize(kTitleFile);
  const auto length = static_cast<int>(end - m_record.titleOffset);
  if (length == 0) {
    m_titles = "";
  } else {
    m_titles = bytesAt(kTitleFile, m_record.titleOffset, length);
    if (m_titles == nullptr) {
      m_titles = "";
      return false;
    }
  }
  m_titlesLength = length;
  if (accessionList == nullptr) {
    m_accepted = true;
    return true;
  }
  // One matching accession is enough to accept the entry, and the walk stops there. Accessions of
  // kind kTitleKindNeverCompared are passed over even if the list names them.
  m_accepted = false;
  forEachTitle(m_titles, m_titlesLength, [&](const char* accession, std::size_t n, unsigned char kind) {
    if (kind != kTitleKindNeverCompared && inList(accession, n, *accessionList)) {
      m_accepted = true;
      return false;
    }
    return true;
  });
  return true;
}

void CSeqIterator::getTitles(std::vector<std::string>& titles) const {
  titles.clear();
  forEachTitle(m_titles, m_titlesLength, [&](const char* accession, std::size_t n, unsigned char) {
    titles.emplace_back(accession, n);
    return true;
  });
}

// Reads a count and then that many 4-byte ids from m_taxonomyCursor, and leaves the cursor after
// them.
bool CSeqIterator::readTaxonomyIds() {
  if (!m_hasTaxonomyIds || m_accessMode == kLibraryAccess) return true;
  m_taxonomyIds.clear();
  const std::int64_t size = fileSize(kTaxonomyFile);
  const std::int64_t at = m_taxonomyCursor;
  if (at < 0 || at > size - 4) return false;
  std::int32_t count = 0;
  const char* countAt = bytesAt(kTaxonomyFile, at, 4);
  if (countAt == nullptr) return false;
  // Copied out at once: the file gives no alignment, and fetching the ids may replace the block
  // that countAt points into.
  std::memcpy(&count, countAt, 4);
  // Compares counts instead of multiplying. In a file of 100 bytes with the list at 80, at most
  // (100 - 80 - 4) / 4 = 4 ids fit.
  if (count < 0 || count > (size - at - 4) / 4) return false;
  m_taxonomyIds.resize(static_cast<std::size_t>(count));
  if (count == 0) return true;
  const std::int64_t bytes = 4 * static_cast<std::int64_t>(count);
  const char* ids = bytesAt(kTaxonomyFile, at + 4, bytes);
  if (ids == nullptr) return false;
  std::memcpy(m_taxonomyIds.data(), ids, static_cast<std::size_t>(bytes));
  m_taxonomyCursor = at + 4 + bytes;
  return true;
}

int CSeqIterator::nextSelectedFrame(int frame) const {
  for (int f = frame + 1; f <= 6; ++f) {
    if (m_frameSelected[f]) return f;
  }
  return m_firstFrame;
}

// Frames 4 to 6 use the same offsets as 1 to 3. An entry of 100 nucleotides gives 33, 33 and 32
// codons at offsets 0, 1 and 2; one shorter than the offset gives 0. Library entries keep the
// length showLibraryEntry set.
void CSeqIterator::computeFrameLength() {
  if (m_residueMode == kLibrary) return;
  if ((m_flags & kFrameLength) == 0) {
    m_frameLength = 0;
  } else if (m_residueMode == kAminoAcid) {
    m_frameLength = m_rawLength;
  } else {
    const int offset = (m_frame - 1) % 3;
    m_frameLength = m_rawLength > offset ? (m_rawLength - offset) / 3 : 0;
  }
}

// Frames run inside entries: with frames 1 and 3 selected the order is entry 0 frame 1, entry 0
// frame 3, entry 1 frame 1. A change of frame reads nothing again, so a decoy applied to the last
// frame stays in place until restoreSequence is called.
bool CSeqIterator::next(const std::vector<std::string>* accessionList) {
  if (m_atEnd || !m_open) return false;
  if (m_frame == 0 || m_frame == m_lastFrame) {
    if (!readEntry(true, accessionList)) m_atEnd = true;
    if (m_frame == m_lastFrame && (m_flags & kReadResidues) != 0) m_frame = m_firstFrame;
  } else {
    m_frame = nextSelectedFrame(m_frame);
  }
  computeFrameLength();
  if (!m_atEnd && (m_flags & kReadResidues) != 0) countCurrentEntry();
  return !m_atEnd;
}

// Called for each frame that next shows, so a nucleic-acid entry adds its residues once per frame,
// each time with that frame's own length.
void CSeqIterator::countCurrentEntry() {
  // An entry that the accession list leaves out is passed over unsearched.
  if (!m_accepted) return;
  ++m_entriesRead;
  if (!m_taxonomyIndexInUse) m_residuesSearched += m_frameLength;
  if (m_selected) ++m_entriesSelected;
}

// Leaves the shared counter and the counts of the pass alone. With entry -1 nothing is read again
// and frame is ignored; the title and reference offsets then come from the index record read last.
bool CSeqIterator::gotoEntry(int entry, int frame, const TAX_RULE* accessionRef) {
  if (!m_open || m_accessMode == kLibraryAccess) return false;
  bool ok = true;
  if (entry != -1) {
    m_entry = entry;
    m_frame = m_residueMode == kNucleicAcid ? frame : 0;
    ok = readEntry(false, nullptr);
    if ((m_flags & kFrameLength) != 0) computeFrameLength();
  }
  if (!ok) return false;
  if ((m_flags & kReadFastaTitle) != 0) readFastaTitle();
  if ((m_flags & kReadReference) != 0) readReferenceText(accessionRef);
  return true;
}

void CSeqIterator::readFastaTitle() {
  m_fastaTitle.clear();
  if (m_fasta.descriptor() < 0 || m_record.fastaOffset < 0) return;
  m_fasta.seek(m_record.fastaOffset);
  char piece[kMaxTitlePiece + 1];
  bool first = true;
  // Titles longer than one piece are put together from several reads, until the line or the file
  // ends.
  for (;;) {
    int gotLineEnd = 0;
    int atEnd = 0;
    const int n = readLine(m_fasta, piece, sizeof piece, &gotLineEnd, first, &atEnd);
    first = false;
    m_fastaTitle.append(piece, static_cast<std::size_t>(std::max(n, 0)));
    if (gotLineEnd != 0 || atEnd != 0 || n <= 0) return;
  }
}

// Copies the raw entry that starts at the record's reference offset, line by line, and has to find
// its end from the text. The first line is always kept, since the tests for an end apply only once
// a line has been taken.
void CSeqIterator::readReferenceText(const TAX_RULE* accessionRef) {
  m_referenceText.clear();
  if (m_db == nullptr || loadShared(m_db->rawEntryAvailable) == 0) return;
  const std::string path = fieldText(m_db->rawEntryPath);
  std::string error;
  const int fd = openFileDescriptor(path.c_str(), true, &error);
  if (fd < 0) return;
  if (seekFile(fd, m_record.referenceOffset, 0) >= 0) {
    const bool titleLines = accessionRef != nullptr && accessionRef->pattern[0] == '>';
    bool sawUnmatched = false;
    char piece[kMaxTitlePiece + 1];
    char scratch[256];
    for (int taken = 0;; ++taken) {
      std::string line;
      int gotLineEnd = 0;
      int atEnd = 0;
      do {
        const int n = readLine(fd, piece, sizeof piece, &gotLineEnd, false, &atEnd);
        line.append(piece, static_cast<std::size_t>(std::max(n, 0)));
        if (n <= 0) break;
      } while (gotLineEnd == 0 && atEnd == 0);
      if (line.empty() && atEnd != 0) break;
      if (taken > 0) {
        if (titleLines) {
          if (line[0] == '>') break;
        } else {
          // The closing line itself is not copied, because the loop ends before the append.
          if (line == "//") break;
        }
      }
      if (!titleLines && accessionRef != nullptr) {
        const bool matched =
            extractByRule(line.c_str(), scratch, sizeof scratch, accessionRef, false) != nullptr;
        // Several matching lines in a row at the start belong to one entry. Only a match after an
        // unmatched line begins the next: of match, match, no match, match, the first three are
        // kept.
        if (taken > 0 && matched && sawUnmatched) break;
        if (!matched) sawUnmatched = true;
      }
      m_referenceText += line;
      if (gotLineEnd != 0) m_referenceText += '\n';
      if (atEnd != 0) break;
    }
  }
  closeFileDescriptor(fd);
}

// Keeps the pointer without copying, so the caller's buffer must outlive its use here. m_real is
// untouched, so a decoy's seed still comes from the entry itself.
void CSeqIterator::setCurrentResidues(const char* residues, int length) {
  m_current = residues != nullptr ? residues : "";
  m_frameLength = length;
}

void CSeqIterator::makeDecoy(KeptPairs pairs) {
  if (m_accessMode == kLibraryAccess || m_decoyBuffer.empty()) return;
  const int rawLength = m_rawLength;
  // The seed depends only on the entry's own residues, so the same entry gives the same decoy in
  // any thread and at any time. In packed nucleotides 9 residues give 4 bytes, leaving the odd
  // last one out of the checksum. Changing this changes every random and shuffled decoy.
  const std::uint32_t seed = sequenceChecksum(
      m_real, static_cast<std::size_t>(m_residueMode == kNucleicAcid ? rawLength / 2 : rawLength));
  char* decoy = m_decoyBuffer.data();
  const char* current = m_current;
  // Both lengths are cut to leave one byte for the terminator.
  const int room = static_cast<int>(m_decoyBuffer.size()) - 1;
  const int frameLength = std::min(m_frameLength, room);
  const int length = std::min(rawLength, room);
  // Peptide-based decoys change only the insides of the kept pairs; the
  // rest is the entry as it stands, so that no byte of an earlier entry
  // survives into this one.
  const auto copyCurrent = [&] {
    std::memcpy(decoy, current, static_cast<std::size_t>(frameLength));
    decoy[frameLength] = '\0';
  };
  const auto pairFits = [](const std::pair<int, int>& p, int within) {
    return p.first >= 0 && p.first <= p.second && p.second < within;
  };
  switch (m_decoyType) {
    case kDecoyReverse:
      // PEPTIDE becomes EDITPEP.
      for (int i = 0; i < frameLength; ++i) decoy[frameLength - 1 - i] = current[i];
      decoy[frameLength] = '\0';
      break;
    case kDecoyReversePeptides:
      copyCurrent();
      for (const auto& p : pairs) {
        if (!pairFits(p, frameLength)) continue;
        // For the pair (2, 6), positions 3, 4 and 5 receive 5, 4 and 3, while 2 and 6 stay.
        // Reading from current rather than decoy keeps pairs that share an end from disturbing
        // each other.
        for (int k = 0; p.first + 1 + k < p.second; ++k) decoy[p.first + 1 + k] = current[p.second - 1 - k];
      }
      break;
    case kDecoyRandom:
      m_generator.randomResidues(seed, 0, length, decoy);
      if (m_residueMode == kNucleicAcid) {
        packNucleotides(decoy, reinterpret_cast<unsigned char*>(decoy), length);
      } else {
        decoy[length] = '\0';
      }
      break;
    case kDecoyRandomPeptides:
      m_generator.randomResidues(seed, 0, length, decoy);
      decoy[length] = '\0';
      for (const auto& p : pairs) {
        if (!pairFits(p, std::min(length, frameLength))) continue;
        // The whole sequence is random at this point; putting back both ends of each pair keeps
        // only those residues in place.
        decoy[p.first] = current[p.first];
        decoy[p.second] = current[p.second];
      }
      break;
    case kDecoyShuffle:
      CRandomSequenceGenerator::shuffle(seed, 0, length, current, decoy);
      break;
    case kDecoyShufflePeptides:
      copyCurrent();
      for (const auto& p : pairs) {
        // A pair such as (4, 5) has nothing between its ends to shuffle.
        if (!pairFits(p, frameLength) || p.second - p.first - 1 <= 0) continue;
        CRandomSequenceGenerator::shuffle(seed, p.first + 1, p.second - p.first - 1, current, decoy);
        // Written again after the shuffle, so the kept end holds whatever the call leaves just
        // behind its stretch.
        decoy[p.second] = current[p.second];
      }
      break;
    default:
      break;
  }
}

// The decoy is made from m_current, so a translated frame must be set before this call. The mark
// makes a second call do nothing; otherwise the decoy buffer would be both source and target.
void CSeqIterator::applyDecoy(KeptPairs pairs) {
  if (!m_decoyWanted || m_residuesReplaced) return;
  makeDecoy(pairs);
  m_current = m_decoyBuffer.data();
  m_residuesReplaced = true;
}

// Goes back to the entry's own residues, not to a translated frame: for nucleic acids the caller
// has to set the translation again. The frame length is left as it is.
void CSeqIterator::restoreSequence() {
  if (!m_residuesReplaced) return;
  m_current = m_real;
  m_residuesReplaced = false;
}

}  // namespace tessolin
