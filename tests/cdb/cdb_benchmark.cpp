// Cost of writing and reading back a cdb file of many small records, so that
// users of the format know what an index of a given size costs. Not a test:
// it prints timings and checks only that every key is found.
//
//   cdb_benchmark [record count]     (default 1000000)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cdb/cdb_reader.h"
#include "cdb/cdb_writer.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Shared by the write and the lookup loop, so both build the same key for a number.
std::string keyOf(long i) { return "peptide-" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
  using namespace korvex::cdb;
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  korvex::test::TempDir dir;
  const std::string path = (dir / "bench.cdb").string();

  Clock::time_point start = Clock::now();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  cdb_writer writer;
  cdb_writer_start(writer, fd);
  for (long i = 0; i < count; ++i) {
    const std::string key = keyOf(i);
    // Differs for each record (record 3 holds 2931), so a lookup that lands on the wrong record
    // shows up as a wrong value.
    const std::uint64_t value = static_cast<std::uint64_t>(i) * 977;
    if (cdb_writer_add(writer, key.data(), key.size(), &value, sizeof value) != 0) {
      std::perror("cdb_writer_add");
      return 1;
    }
  }
  // Belongs to the timed part: the hash tables stand behind the records and are complete only
  // after this call.
  if (cdb_writer_finish(writer) != 0) {
    std::perror("cdb_writer_finish");
    return 1;
  }
  ::close(fd);
  const double writeSeconds = secondsSince(start);
  // Measured after the write time is taken, so the extra open does not count towards it.
  const off_t size = [&] {
    const int probe = ::open(path.c_str(), O_RDONLY);
    const off_t end = ::lseek(probe, 0, SEEK_END);
    ::close(probe);
    return end;
  }();

  // Restarted before the open, so the cost of opening the reader is part of the lookup figure.
  start = Clock::now();
  fd = ::open(path.c_str(), O_RDONLY);
  cdb_reader reader;
  if (cdb_reader_open(reader, fd) != 0) {
    std::perror("cdb_reader_open");
    return 1;
  }
  long missing = 0;
  for (long i = 0; i < count; ++i) {
    const std::string key = keyOf(i);
    std::uint64_t value = 0;
    // The order matters: the lookup sets the data position that the copy reads from. A failed
    // lookup, a failed copy or a wrong value each counts the key as missing once.
    if (cdb_lookup(reader, key.data(), key.size()) != 1 ||
        cdb_reader_copy(reader, &value, sizeof value, reader.dataPosition()) != 0 ||
        value != static_cast<std::uint64_t>(i) * 977)
      ++missing;
  }
  const double readSeconds = secondsSince(start);
  cdb_reader_close(reader, true);
  ::close(fd);

  std::printf("records:      %ld\n", count);
  // Small counts give a high figure because of the fixed parts: one record makes 3161 bytes,
  // namely 3072 of header, 25 of record (8 of lengths, 9 of key, 8 of value), 24 of slots and 40
  // of trailer.
  std::printf("file size:    %.1f MB (%.1f bytes per record)\n", size / 1e6,
              static_cast<double>(size) / static_cast<double>(count));
  std::printf("write+finish: %.3f s (%.0f records/s)\n", writeSeconds, count / writeSeconds);
  std::printf("open+lookup:  %.3f s (%.0f lookups/s)\n", readSeconds, count / readSeconds);
  std::printf("not found:    %ld\n", missing);
  return missing == 0 ? 0 : 1;
}
