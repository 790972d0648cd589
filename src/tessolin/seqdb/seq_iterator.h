// CSeqIterator reads one compiled sequence database entry by entry: the
// search threads each own one per modification group, the results writer
// fetches entries by number with it, and the cluster merge scans databases
// with it. It reads through the shared mappings of the database files
// (mapped mode, when the control record asks for it on this node), with
// positioned reads (read mode), or from a caller's entry provider (library
// mode, spectral libraries and crosslink candidates). Besides reading it
// keeps the counts of the pass, applies the process-wide taxonomy
// selection, steps through the six reading frames of nucleic-acid entries
// and makes the deterministic decoy of an entry.
//
// Threads: the threads of one database share only an int32 entry counter
// holding the last entry handed out, advanced atomically (std::atomic_ref)
// by every own-counter iterator; an iterator is used by one thread. Nothing
// is locked or allocated per entry: buffers are sized at open for the
// longest entry and a block of each file (read mode reads files in blocks
// of 64 KiB, so consecutive entries cost no system call); a block grows
// only for an accession block larger than that. Mapped windows reach far
// beyond the longest entry, so they are rarely moved.
//
// Every offset and count taken from the files is checked against the files'
// sizes and the record's longest entry: a damaged entry is never read past
// its file; it fails with message 512 (fatal, so the search ends), as a
// database that cannot be read at all does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessolin/io/file_helpers.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/random_sequence.h"

namespace tessolin {

struct CONTROL_FILE_DB;
struct TAX_RULE;
class TAXONOMY_RULES;
class TaxonomyChoice;
class TaxonomyIndex;

// What a library-mode provider hands out for one entry: two records of its
// own (both null for an entry without content) and the residues and title
// it built from them.
struct LibraryEntry {
  const void* entry = nullptr;
  const void* peptide = nullptr;
  std::string_view residues;
  std::string_view title;
};
// False ends the iteration.
using LibraryEntryProvider = std::function<bool(int entryNumber, LibraryEntry& out)>;

// (start, end) residue positions kept by peptide-based decoys, ordered by
// start, then end.
using KeptPairs = std::span<const std::pair<int, int>>;

class CSeqIterator {
 public:
  // open flags
  static constexpr int kReadResidues = 0x001;
  static constexpr int kReadTitles = 0x002;
  static constexpr int kReadFastaTitle = 0x004;
  static constexpr int kReadTaxonomy = 0x008;
  static constexpr int kReadReference = 0x020;
  static constexpr int kFrameLength = 0x040;
  static constexpr int kSequential = 0x080;
  static constexpr int kSingleThread = 0x200;
  static constexpr int kLibraryMode = 0x400;

  enum ResidueMode { kAminoAcid = 1, kNucleicAcid = 2, kLibrary = 3 };
  enum AccessMode { kMapped = 0, kRead = 1, kLibraryAccess = 3 };

  // Decoy types.
  static constexpr int kDecoyReverse = 1;
  static constexpr int kDecoyReversePeptides = 2;
  static constexpr int kDecoyRandom = 3;
  static constexpr int kDecoyRandomPeptides = 4;
  static constexpr int kDecoyShuffle = 7;
  static constexpr int kDecoyShufflePeptides = 8;

  static constexpr int kTaxonomyIdRoom = 3000;
  static constexpr int kMaxTitlePiece = 511;

  CSeqIterator();
  ~CSeqIterator();
  CSeqIterator(const CSeqIterator&) = delete;
  CSeqIterator& operator=(const CSeqIterator&) = delete;

  // Opens the database of db and reads its first entry. modGroup 0 makes
  // this iterator advance *counter; others follow *externalEntry. With a
  // threadedMarker the counter is advanced atomically; without it and
  // without kSequential no entry can be taken. sharedIterator is the
  // iterator of thread 0 whose mappings the others copy (this itself for
  // the first), and the only one that fills the taxonomy selection.
  // frameMask 0 means all six frames. lastEntry -1 takes the record's.
  // Failures are reported and leave the iterator at its end.
  void open(int threadNumber, int modGroup, const CONTROL_FILE_DB* db, int nodeIndex,
            const TAXONOMY_RULES* taxonomyRules, const TaxonomyChoice* choice, int flags,
            bool decoyWanted, int decoyType, int job, CSeqIterator* sharedIterator,
            const void* threadedMarker, std::int32_t* counter, const std::int32_t* externalEntry,
            int frameMask, int* zeroed, int lastEntry,
            const std::vector<std::string>* accessionList,
            LibraryEntryProvider provider = nullptr);
  void close();

  // The next frame, or the next entry; true while an entry is current.
  bool next(const std::vector<std::string>* accessionList);
  // Takes the next entry number (advance) and reads that entry.
  bool readEntry(bool advance, const std::vector<std::string>* accessionList);
  // Makes entry (the current one for -1) current in frame and reads what
  // the flags ask for, the FASTA title line and reference text included.
  bool gotoEntry(int entry, int frame, const TAX_RULE* accessionRef);

  // The accessions of the current entry's block, in order.
  void getTitles(std::vector<std::string>& titles) const;

  // Makes residues (length residues) current in place of the entry's own,
  // as the nucleic-acid translation does with a translated frame.
  void setCurrentResidues(const char* residues, int length);

  void makeDecoy(KeptPairs pairs);
  void applyDecoy(KeptPairs pairs);
  void restoreSequence();

  const char* getResidues() const { return m_current; }
  const char* getRealResidues() const { return m_real; }
  int getFrameLength() const { return m_frameLength; }
  int getRawLength() const { return m_rawLength; }
  int getEntryNumber() const { return m_entry; }
  // Where this iterator keeps its entry number: the iterators of the other
  // modification groups of the thread follow it (open's externalEntry).
  const std::int32_t* entryNumberAddress() const { return &m_entry; }
  int getFrame() const { return m_frame; }
  const char* getTitleBlock() const { return m_titles; }
  int getTitleBlockLength() const { return m_titlesLength; }
  const std::vector<std::int32_t>& getTaxonomyIds() const { return m_taxonomyIds; }
  bool isAccessionAccepted() const { return m_accepted; }
  bool isSelected() const { return m_selected; }
  bool isSkipped() const { return m_skipped; }
  std::int32_t getEntriesRead() const { return m_entriesRead; }
  std::int32_t getEntriesSelected() const { return m_entriesSelected; }
  std::int64_t getResiduesSearched() const { return m_residuesSearched; }
  bool isAtEnd() const { return m_atEnd; }
  bool isOpen() const { return m_open; }
  bool hasTaxonomyIds() const { return m_hasTaxonomyIds; }
  bool isTaxonomyIndexInUse() const { return m_taxonomyIndexInUse; }
  bool isResidueReplaced() const { return m_residuesReplaced; }
  int getResidueMode() const { return m_residueMode; }
  int getAccessMode() const { return m_accessMode; }
  int getThreadCount() const { return m_threadCount; }
  int getThreadNumber() const { return m_threadNumber; }
  const std::string& getFastaTitle() const { return m_fastaTitle; }
  const std::string& getReferenceText() const { return m_referenceText; }
  const LibraryEntry& getLibraryEntry() const { return m_libraryEntry; }
  // In library mode: makes entry current in place of what the provider
  // handed out for the current entry number (the crosslink pass shows each
  // pair of the candidate it took this way).
  void showLibraryEntry(const LibraryEntry& entry);
  const CRandomSequenceGenerator& generator() const { return m_generator; }
  const MappedDatabaseFiles& mappedFiles() const { return m_mapped; }

 private:
  struct ReadFile {
    int fd = -1;
    std::int64_t size = 0;
    // The block of the file read last: reads that fall inside it need no
    // system call. The read fills it; nothing else writes it, so it is
    // left unfilled and a page is first touched by the read that needs it.
    std::unique_ptr<char[]> block;
    std::size_t blockRoom = 0;
    char* blockFor(std::size_t bytes) {
      if (blockRoom < bytes) {
        block = std::make_unique_for_overwrite<char[]>(bytes);
        blockRoom = bytes;
      }
      return block.get();
    }
    std::int64_t blockStart = 0;
    std::int64_t blockLength = 0;
    // Bytes the next read takes at least: the first read of an opening
    // takes a page, each later one twice the last, up to kReadBlock.
    std::int64_t readSize = kFirstRead;
  };
  // Bytes read from a file at a time in read mode, once the reads have
  // grown: the search threads' iterators are opened one after another
  // before they start, and their first entries need only a page or so.
  static constexpr std::int64_t kFirstRead = 4 * 1024;
  static constexpr std::int64_t kReadBlock = 64 * 1024;

  bool readStoredEntry(const std::vector<std::string>* accessionList);
  bool readLibraryEntry();
  bool readTitles(const std::vector<std::string>* accessionList);
  bool readTaxonomyIds();
  // Whether the record's parts lie inside the files.
  bool recordFits() const;
  bool failDamaged();
  void computeFrameLength();
  // Adds the current entry to the entries read and selected and to the
  // residues searched.
  void countCurrentEntry();
  int nextSelectedFrame(int frame) const;
  std::int64_t fileSize(int kind) const;
  // Read mode: the address of [offset, offset + length) of the file, valid
  // until the next fetch from it; null outside the file or on a failed read.
  const char* fetch(int kind, std::int64_t offset, std::int64_t length);
  // The same in either mode: read, or through the mapping's window.
  const char* bytesAt(int kind, std::int64_t offset, std::int64_t length);
  int residueBytes(std::uint32_t count) const;
  void readFastaTitle();
  void readReferenceText(const TAX_RULE* accessionRef);

  const char* m_current = "";
  const char* m_real = "";
  std::vector<char> m_residueBuffer;
  std::vector<char> m_decoyBuffer;
  const char* m_titles = "";
  int m_titlesLength = 0;
  DatabaseIndexRecord m_record{};
  DatabaseIndexRecord m_nextRecord{};
  bool m_hasNext = false;
  int m_entry = -1;
  int m_frame = 0;
  int m_frameLength = 0;
  int m_rawLength = 0;
  std::int32_t m_entriesRead = 0;
  std::int32_t m_entriesSelected = 0;
  std::int64_t m_residuesSearched = 0;
  bool m_atEnd = false;
  bool m_selected = false;
  bool m_skipped = false;
  bool m_accepted = true;
  bool m_hasTaxonomyIds = false;
  bool m_taxonomyIndexInUse = false;
  bool m_damageReported = false;
  int m_residueMode = kAminoAcid;
  int m_accessMode = kRead;
  int m_flags = 0;
  const CONTROL_FILE_DB* m_db = nullptr;
  std::string m_databaseName;
  std::int32_t m_entryCount = 0;
  std::int32_t m_longest = 0;
  int m_job = -1;
  int m_threadNumber = 0;
  MappedDatabaseFiles m_mapped;
  ReadFile m_files[kDatabaseFileKinds];
  // The FASTA file, for the entries' titles. A block of two title pieces:
  // larger blocks copy more of the sequences between the titles than the
  // reads they save cost (bsa's 620 reported titles: 0.16 ms with 1 KiB,
  // 0.27 ms with 4 KiB, 0.55 ms with 64 KiB, 0.31 ms seeking and reading
  // each title).
  BlockedFileReader m_fasta{2 * (kMaxTitlePiece + 1)};
  std::string m_fastaTitle;
  std::string m_referenceText;
  std::string m_referencePath;
  std::vector<std::int32_t> m_taxonomyIds;
  std::int32_t m_defaultTaxonomyId = 1;
  std::int64_t m_taxonomyCursor = 0;
  int m_threadCount = 1;
  // The next entry number of a threaded iterator, from its run or a new one.
  std::int32_t claimEntry();
  std::int32_t* m_counter = nullptr;
  // The rest of the run of entries this iterator took from the counter:
  // m_claimNext up to (not including) m_claimEnd.
  std::int32_t m_claimNext = 0;
  std::int32_t m_claimEnd = 0;
  const std::int32_t* m_externalEntry = nullptr;
  bool m_ownCounter = true;
  const void* m_threadedMarker = nullptr;
  int m_lastEntry = -1;
  bool m_frameSelected[7] = {};
  int m_firstFrame = 1;
  int m_lastFrame = 6;
  bool m_decoyWanted = false;
  int m_decoyType = 0;
  bool m_residuesReplaced = false;
  CRandomSequenceGenerator m_generator;
  LibraryEntryProvider m_provider;
  LibraryEntry m_libraryEntry;
  std::vector<char> m_libraryResidues;
  bool m_open = false;
};

}  // namespace tessolin
