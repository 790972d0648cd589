// Compiles a FASTA file (plain or gzip-compressed, amino acid or nucleic
// acid) into the files of a sequence database: the FASTA text itself,
// unpacked (searches seek into it for title lines), the index (i00), the
// residues (s00), one accession per entry (a00), the taxonomy ids (t00, when
// an accession/id table is given) and the statistics file. The choices made
// on the way (letters kept upper case, everything else in sequence lines
// dropped, over-long entries left out and counted) are described in
// docs/formats/sequence-database.md.
//
// The compiler writes into a directory the caller made for it and nothing
// else; it keeps no state between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "tessolin/seqdb/control_file_writer.h"
#include "tessolin/seqdb/database_stats.h"

namespace tessolin {

struct TAX_RULE;

struct DatabaseCompileSettings {
  std::string fastaPath;        // the input, plain or gzip
  std::string outputDirectory;  // existing; receives every file
  std::string releaseName;      // name of the unpacked FASTA file written there
  std::int32_t type = 0;        // 0 amino acid, 1 nucleic acid
  // The accession rule (compiled); null takes the title line after '>' up
  // to the first blank.
  const TAX_RULE* accessionRule = nullptr;
  std::int32_t maxSequenceLength = 80000;
  // A title line must be held whole to take its accession: longer ones fail
  // the compile. Generous, since some title lines join many accessions.
  std::size_t maxTitleLength = std::size_t{16} << 20;
  // Polled between blocks of input; true ends the compile as failed.
  const std::atomic<bool>* cancelled = nullptr;
  // With taxonomy, a t00 file is written: each entry's id from the table
  // (by accession), unlistedTaxonomyId for an accession not in it (1, no
  // specific taxonomy, unless the whole database is of one taxon).
  bool withTaxonomy = false;
  std::unordered_map<std::string, std::int32_t> taxonomyIds;
  std::int32_t unlistedTaxonomyId = 1;
  std::string versionText;
};

struct DatabaseCompileResult {
  std::int32_t entries = 0;
  std::int64_t residues = 0;
  std::int32_t longestEntry = 0;
  std::int32_t longestAccession = 0;
  std::int32_t tooLong = 0;
  // Why the compile failed; empty on success.
  std::string error;
};

// Builds the files, reading the input as a stream: memory stays bounded by
// the longest entry kept and the longest title line, whatever the input.
// False with result.error set when the input cannot be read, is not FASTA
// text (a NUL or other binary byte; the error names its line), a title line
// gives no accession or is too long (the error names its line), the input
// holds no entry short enough to keep, cancelled turns true, or a file
// cannot be written.
bool compileDatabase(const DatabaseCompileSettings& settings, DatabaseCompileResult& result);

// The registration of a compile's files under name: names and paths (in
// the output directory), type, counts, longest entry and accession, the
// range of entries 0 .. entries - 1. Threads, sub-cluster and mapping are
// left for the caller.
DatabaseRegistration registrationOf(const std::string& name, const DatabaseCompileSettings& settings,
                                    const DatabaseCompileResult& result);

// Reads an accession/taxonomy-id table: one "accession id" pair a line,
// separated by blanks or tabs; empty lines and lines starting with '#' are
// skipped. False with error set for an unreadable file or a bad line.
bool readTaxonomyIdTable(const std::string& path,
                         std::unordered_map<std::string, std::int32_t>& ids, std::string& error);

}  // namespace tessolin
