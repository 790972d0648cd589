// Reader and writer of cdb files: byte layout of what is written, reading of
// classic format-1 files, lookups, iteration and the checks on damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cdb/cdb_format.h"
#include "cdb/cdb_reader.h"
#include "cdb/cdb_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::cdb {
namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

std::uint64_t le(const std::string& bytes, std::size_t offset, unsigned width) {
  return cdb_get_le(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, width);
}

void appendLe(std::string& out, std::uint64_t value, unsigned width) {
  unsigned char bytes[8];
  cdb_put_le(value, bytes, width);
  out.append(reinterpret_cast<const char*>(bytes), width);
}

// A classic 32-bit cdb writer, independent of the library, so that format-1
// fixtures come from the format's definition rather than from our writer.
std::string classicCdb(const Records& records) {
  std::string body;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> references;  // hash, position
  for (const auto& [key, data] : records) {
    references.emplace_back(cdb_key_hash(key.data(), key.size()),
                            static_cast<std::uint32_t>(2048 + body.size()));
    appendLe(body, key.size(), 4);
    appendLe(body, data.size(), 4);
    body += key + data;
  }
  std::string header, tables;
  for (unsigned t = 0; t < 256; ++t) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;
    for (const auto& reference : references)
      if ((reference.first & 255) == t) mine.push_back(reference);
    const std::size_t count = 2 * mine.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots(count, {0, 0});
    for (const auto& reference : mine) {
      std::size_t slot = (reference.first >> 8) % count;
      while (slots[slot].second != 0) slot = (slot + 1) % count;
      slots[slot] = reference;
    }
    appendLe(header, 2048 + body.size() + tables.size(), 4);
    appendLe(header, count, 4);
    for (const auto& [hash, position] : slots) {
      appendLe(tables, hash, 4);
      appendLe(tables, position, 4);
    }
  }
  return header + body + tables;
}

class CdbTest : public ::testing::Test {
 protected:
  std::filesystem::path path(const std::string& name = "test.cdb") { return m_dir / name; }

  // Writes the records through the library and closes the file.
  void writeCdb(const Records& records, const std::string& name = "test.cdb") {
    const int fd = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    cdb_writer writer;
    ASSERT_EQ(cdb_writer_start(writer, fd), 0);
    for (const auto& [key, data] : records)
      ASSERT_EQ(cdb_writer_add(writer, key.data(), key.size(), data.data(), data.size()), 0);
    ASSERT_EQ(cdb_writer_finish(writer), 0);
    ::close(fd);
  }

  void openReader(const std::string& name = "test.cdb") {
    closeReader();
    m_fd = ::open(path(name).c_str(), O_RDONLY);
    ASSERT_GE(m_fd, 0);
    ASSERT_EQ(cdb_reader_open(m_reader, m_fd), 0);
  }

  void closeReader() {
    if (m_fd < 0) return;
    cdb_reader_close(m_reader, true);
    ::close(m_fd);
    m_fd = -1;
  }

  void TearDown() override { closeReader(); }

  std::string value() {
    std::string out(m_reader.dataLength(), '\0');
    EXPECT_EQ(cdb_reader_copy(m_reader, out.data(), out.size(), m_reader.dataPosition()), 0);
    return out;
  }

  // Every value of a key in iteration order, or {"<error>"}.
  std::vector<std::string> allValues(const std::string& key) {
    std::vector<std::string> values;
    cdb_match match;
    const int begun = cdb_match_begin(match, m_reader, key.data(), key.size());
    if (begun < 0) return {"<error>"};
    if (begun == 0) return values;
    int next = 0;
    while ((next = cdb_match_next(match)) == 1) values.push_back(value());
    if (next < 0) return {"<error>"};
    return values;
  }

  int lookup(const std::string& key) { return cdb_lookup(m_reader, key.data(), key.size()); }

  test::TempDir m_dir;
  cdb_reader m_reader;
  int m_fd = -1;
};

TEST(CdbFormat, HashAndLittleEndianHelpers) {
  EXPECT_EQ(cdb_key_hash("", 0), 5381u);
  EXPECT_EQ(cdb_key_hash("a", 1), (5381u * 33u) ^ 'a');
  // Bytes count as unsigned and the product wraps modulo 2^32.
  const unsigned char high[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::uint32_t expected = 5381;
  for (unsigned char c : high) expected = (expected * 33u) ^ c;
  EXPECT_EQ(cdb_key_hash(high, sizeof high), expected);

  unsigned char bytes[8];
  cdb_put_le(0x0102030405060708ull, bytes, 8);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(cdb_get_le(bytes, 8), 0x0102030405060708ull);
  EXPECT_EQ(cdb_get_le(bytes, 3), 0x060708u);
  cdb_put_le(0x1122334455ull, bytes, 4);  // truncated to its low bytes
  EXPECT_EQ(cdb_get_le(bytes, 4), 0x22334455u);
  EXPECT_EQ(cdb_get_le(nullptr, 4), 0u);

  cdb_widths widths{};
  cdb_widths_for_format(widths, 1);
  EXPECT_EQ(widths.headerSize, 2048u);
  EXPECT_EQ(widths.headerEntry, 8u);
  cdb_widths_for_format(widths, 7);
  EXPECT_EQ(widths.headerSize, 3072u);
  EXPECT_EQ(widths.position, 8u);
}

TEST_F(CdbTest, EmptyFileIsHeaderAndTrailerByteForByte) {
  writeCdb({});
  const std::string bytes = test::readFile(path());
  ASSERT_EQ(bytes.size(), 3072u + 40u);
  for (int t = 0; t < 256; ++t) {
    EXPECT_EQ(le(bytes, 12 * t, 8), 3072u) << "table " << t;
    EXPECT_EQ(le(bytes, 12 * t + 8, 4), 0u) << "table " << t;
  }
  std::string trailer;
  for (std::uint32_t field : {8u, 4u, 12u, 3072u, 4u, 4u, 4u}) appendLe(trailer, field, 4);
  trailer += "\nCDBFILE2.00";
  EXPECT_EQ(bytes.substr(3072), trailer);

  openReader();
  EXPECT_EQ(lookup("anything"), 0);
  EXPECT_EQ(lookup(""), 0);
  EXPECT_TRUE(allValues("anything").empty());
}

TEST_F(CdbTest, OneRecordFileLayout) {
  writeCdb({{"ab", "xyz"}});
  const std::string bytes = test::readFile(path());
  const std::uint32_t hash = cdb_key_hash("ab", 2);
  const unsigned table = hash & 255;
  // Record at 3072: lengths, key, data; then one table of two slots.
  EXPECT_EQ(le(bytes, 3072, 4), 2u);
  EXPECT_EQ(le(bytes, 3076, 4), 3u);
  EXPECT_EQ(bytes.substr(3080, 5), "abxyz");
  const std::uint64_t tables = 3085;
  for (unsigned t = 0; t < 256; ++t) {
    EXPECT_EQ(le(bytes, 12 * t, 8), t <= table ? tables : tables + 24) << t;
    EXPECT_EQ(le(bytes, 12 * t + 8, 4), t == table ? 2u : 0u) << t;
  }
  const std::uint64_t slot = tables + 12 * ((hash >> 8) % 2);
  EXPECT_EQ(le(bytes, slot, 4), hash);
  EXPECT_EQ(le(bytes, slot + 4, 8), 3072u);
  EXPECT_EQ(bytes.size(), tables + 24 + 40);
}

TEST_F(CdbTest, LookupAndIterationFollowInsertionOrder) {
  Records records = {{"alpha", "1"},    {"beta", "2"}, {"alpha", "3"},
                     {"", "empty key"}, {"gamma", ""}, {"alpha", "5"}};
  for (int i = 0; i < 2000; ++i) records.push_back({"key" + std::to_string(i), std::to_string(i)});
  writeCdb(records);
  openReader();

  ASSERT_EQ(lookup("alpha"), 1);
  EXPECT_EQ(value(), "1");
  EXPECT_EQ(allValues("alpha"), (std::vector<std::string>{"1", "3", "5"}));
  ASSERT_EQ(lookup(""), 1);
  EXPECT_EQ(value(), "empty key");
  ASSERT_EQ(lookup("gamma"), 1);
  EXPECT_EQ(m_reader.dataLength(), 0u);
  EXPECT_EQ(lookup("delta"), 0);
  EXPECT_TRUE(allValues("delta").empty());
  for (int i = 0; i < 2000; i += 97) {
    ASSERT_EQ(lookup("key" + std::to_string(i)), 1);
    EXPECT_EQ(value(), std::to_string(i));
  }
}

// Thousands of records of one key (a spectral library's entries without
// accession) between others: the reader walks the table slot by slot from
// each key's start, so every record must sit where probing one slot after
// another would have put it, the other keys' records pushed past the run.
TEST_F(CdbTest, ManyRecordsOfOneKeyKeepTheirOrderAndTheOthersTheirPlaces) {
  Records records;
  std::vector<std::string> repeated;
  for (int i = 0; i < 3000; ++i) {
    records.push_back({"AccToID:", std::to_string(i)});
    repeated.push_back(std::to_string(i));
    if (i % 3 == 0) records.push_back({"Sequence:" + std::to_string(i), "S" + std::to_string(i)});
  }
  writeCdb(records);
  openReader();
  EXPECT_EQ(allValues("AccToID:"), repeated);
  for (int i = 0; i < 3000; i += 3) {
    ASSERT_EQ(lookup("Sequence:" + std::to_string(i)), 1) << i;
    EXPECT_EQ(value(), "S" + std::to_string(i));
  }
}

TEST_F(CdbTest, LargeValuesBypassTheBufferIntact) {
  std::string big(3 * 4096 + 123, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writeCdb({{"small", "s"}, {"big", big}, {"after", "a"}});
  openReader();
  ASSERT_EQ(lookup("big"), 1);
  EXPECT_EQ(value(), big);
  ASSERT_EQ(lookup("after"), 1);
  EXPECT_EQ(value(), "a");
}

// A small file is read whole at opening, a larger one mapped: both answer alike.
// A small file is read whole at opening, a large one mapped or, asked so,
// read through its descriptor a window at a time; all answer alike, the
// keys that share a hash and a value larger than a window included, and
// none reads outside the data section.
TEST_F(CdbTest, SmallFilesAreReadAndLargeOnesMappedOrReadThroughAlike) {
  const struct {
    std::size_t padding;
    bool readThrough;
  } cases[] = {{10, false}, {10, true}, {300 * 1024, false}, {300 * 1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.padding << (c.readThrough ? " read through" : ""));
    Records records = {{"first", "1"}, {"padding", std::string(c.padding, 'p')}, {"last", "2"}};
    // Two-byte numbers after a common prefix: many share their hash.
    for (int n = 0; n < 3000; ++n) {
      records.push_back({std::string("3=4") + char(n >> 8) + char(n & 0xFF), std::to_string(n)});
    }
    writeCdb(records);
    openReader();
    cdb_reader_read_through(m_reader, c.readThrough);
    EXPECT_EQ(m_reader.m_bytes.empty(), c.padding > 256 * 1024);
    ASSERT_EQ(lookup("last"), 1);
    EXPECT_EQ(value(), "2");
    ASSERT_EQ(lookup("padding"), 1);
    EXPECT_EQ(value().size(), c.padding);
    EXPECT_EQ(lookup("missing"), 0);
    for (int n = 0; n < 3000; n += 7) {
      ASSERT_EQ(lookup(std::string("3=4") + char(n >> 8) + char(n & 0xFF)), 1) << n;
      EXPECT_EQ(value(), std::to_string(n));
    }
    const std::uint64_t size = m_reader.m_dataSize;
    errno = 0;
    EXPECT_EQ(cdb_reader_view(m_reader, 2, size - 1), nullptr);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_NE(cdb_reader_view(m_reader, 1, size - 1), nullptr);
    cdb_reader_close(m_reader, true);
    EXPECT_EQ(cdb_reader_view(m_reader, 1, 0), nullptr);
  }
}

TEST_F(CdbTest, ReadsClassicFormatOneFiles) {
  const Records records = {{"one", "1"}, {"two", "22"}, {"one", "111"}, {"", "e"}};
  test::writeFile(path(), classicCdb(records));
  openReader();
  EXPECT_EQ(m_reader.m_widths.position, 4u);
  ASSERT_EQ(lookup("two"), 1);
  EXPECT_EQ(value(), "22");
  EXPECT_EQ(allValues("one"), (std::vector<std::string>{"1", "111"}));
  ASSERT_EQ(lookup(""), 1);
  EXPECT_EQ(value(), "e");
  EXPECT_EQ(lookup("three"), 0);
}

TEST_F(CdbTest, SmallFilesOpenAsFormatOneWithoutTrailerSearch) {
  // Sizes from 2048 to 2088 never have their last 40 bytes read as a trailer,
  // even when they look like one.
  for (std::size_t size : {2048u, 2088u}) {
    std::string bytes(size, '\0');
    std::memcpy(&bytes[size - 12], "\nCDBFILE2.00", 12);
    test::writeFile(path(), bytes);
    openReader();
    EXPECT_EQ(m_reader.m_widths.headerSize, 2048u) << size;
    EXPECT_EQ(m_reader.m_dataSize, size);
    EXPECT_EQ(lookup("x"), 0);
  }
}

TEST_F(CdbTest, FormatTwoWithoutTrailerIsMisreadAsFormatOne) {
  writeCdb({{"k", "v"}});
  std::string bytes = test::readFile(path());
  bytes.resize(bytes.size() - 40);
  test::writeFile(path(), bytes);
  openReader();
  EXPECT_EQ(m_reader.m_widths.position, 4u);
  EXPECT_NE(lookup("k"), 1);
}

TEST_F(CdbTest, OpenResults) {
  test::writeFile(path("short.cdb"), std::string(2047, '\0'));
  const int shortFd = ::open(path("short.cdb").c_str(), O_RDONLY);
  cdb_reader reader;
  errno = 0;
  EXPECT_EQ(cdb_reader_open(reader, shortFd), -3);
  EXPECT_EQ(errno, EPROTO);
  ::close(shortFd);

  EXPECT_EQ(cdb_reader_open(reader, -1), -2);

  // A descriptor without read access: the trailer of a larger file cannot be
  // read; a file too small for a trailer cannot be mapped.
  writeCdb({{"k", "v"}}, "writeonly.cdb");
  int writeOnly = ::open(path("writeonly.cdb").c_str(), O_WRONLY);
  EXPECT_EQ(cdb_reader_open(reader, writeOnly), -2);
  ::close(writeOnly);
  test::writeFile(path("small.cdb"), std::string(2048, '\0'));
  writeOnly = ::open(path("small.cdb").c_str(), O_WRONLY);
  EXPECT_EQ(cdb_reader_open(reader, writeOnly), -5);
  ::close(writeOnly);

  // A trailer whose widths cannot describe a file is refused.
  std::string bytes = test::readFile(path("writeonly.cdb"));
  appendLe(bytes, 0, 0);
  std::memset(&bytes[bytes.size() - 40], 0, 28);
  test::writeFile(path("zero.cdb"), bytes);
  const int zeroFd = ::open(path("zero.cdb").c_str(), O_RDONLY);
  EXPECT_EQ(cdb_reader_open(reader, zeroFd), -3);
  ::close(zeroFd);
}

TEST_F(CdbTest, KeyNotShorterThanRecordAreaIsNotFound) {
  writeCdb({{"k", "v"}});
  openReader();
  EXPECT_EQ(m_reader.m_recordAreaEnd, 3072u + 8 + 2);
  EXPECT_EQ(lookup(std::string(3082, 'k')), 0);
}

TEST_F(CdbTest, TruncatedFileGivesEprotoNotAReadPastTheEnd) {
  Records records;
  for (int i = 0; i < 300; ++i) records.push_back({"key" + std::to_string(i), "v"});
  test::writeFile(path(), classicCdb(records));
  std::string bytes = test::readFile(path());
  const std::uint64_t tablesStart = le(bytes, 0, 4);
  bytes.resize(tablesStart + (bytes.size() - tablesStart) / 2);
  test::writeFile(path(), bytes);
  openReader();

  int found = 0, failed = 0;
  for (int i = 0; i < 300; ++i) {
    errno = 0;
    const std::string key = "key" + std::to_string(i);
    const int result = lookup(key);
    if (result == 1) ++found;
    if (result == -1) {
      ++failed;
      EXPECT_EQ(errno, EPROTO);
      EXPECT_EQ(allValues(key), std::vector<std::string>{"<error>"});
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(failed, 0);
}

TEST_F(CdbTest, CorruptRecordLengthGivesEproto) {
  writeCdb({{"k", "v"}});
  std::string bytes = test::readFile(path());
  bytes[3076] = '\x7F';  // data length far past the record area
  test::writeFile(path(), bytes);
  openReader();
  errno = 0;
  EXPECT_EQ(lookup("k"), -1);
  EXPECT_EQ(errno, EPROTO);
}

TEST_F(CdbTest, ViewsAndCopiesStayInsideTheDataSection) {
  writeCdb({{"k", "v"}});
  openReader();
  const std::uint64_t size = m_reader.m_dataSize;
  char byte = 0;
  EXPECT_EQ(cdb_reader_copy(m_reader, &byte, 1, size - 1), 0);
  errno = 0;
  EXPECT_EQ(cdb_reader_copy(m_reader, &byte, 1, size), -1);
  EXPECT_EQ(errno, EPROTO);
  EXPECT_EQ(cdb_reader_view(m_reader, 2, size - 1), nullptr);
  EXPECT_NE(cdb_reader_view(m_reader, 0, size - 1), nullptr);
  cdb_reader_close(m_reader, true);
  EXPECT_EQ(cdb_reader_view(m_reader, 1, 0), nullptr);
}

class CdbWriterTest : public CdbTest {
 protected:
  void SetUp() override {
    m_fd = ::open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(m_fd, 0);
    cdb_writer_start(m_writer, m_fd);
  }
  void add(const std::string& key, const std::string& data) {
    ASSERT_EQ(cdb_writer_add(m_writer, key.data(), key.size(), data.data(), data.size()), 0);
  }
  int hasKey(const std::string& key) {
    return cdb_writer_has_key(m_writer, key.data(), key.size());
  }
  cdb_writer m_writer;
};

TEST_F(CdbWriterTest, HasKeyFindsRecordsStillInTheBuffer) {
  EXPECT_EQ(hasKey("a"), 0);
  add("a", "1");
  EXPECT_EQ(m_writer.m_fill, 3072u + 10u) << "the record must still be buffered";
  EXPECT_EQ(hasKey("a"), 1);
  EXPECT_EQ(hasKey("b"), 0);
  EXPECT_EQ(hasKey(""), 0);
  const std::string longKey(5000, 'L');  // compared in several pieces
  add(longKey, "x");
  add("", "empty");
  EXPECT_EQ(hasKey(longKey), 1);
  EXPECT_EQ(hasKey(std::string(4999, 'L') + "M"), 0);
  EXPECT_EQ(hasKey(""), 1);
  // Writing goes on at the right place after the checks. The last record is
  // shorter than a format-2 slot, which must not make it unreadable.
  add("c", "3");
  ASSERT_EQ(cdb_writer_finish(m_writer), 0);
  ::close(m_fd);
  m_fd = -1;
  openReader();
  ASSERT_EQ(lookup("c"), 1);
  EXPECT_EQ(value(), "3");
  ASSERT_EQ(lookup(longKey), 1);
  EXPECT_EQ(value(), "x");
}

// A table of thousands of records (its references held in many blocks):
// the oldest record is still found, every record goes into the file, and
// the file reads back in order.
TEST_F(CdbWriterTest, LargeTableKeepsEveryRecord) {
  const std::uint32_t table = cdb_key_hash("first", 5) & 0xFFu;
  std::vector<std::string> keys{"first"};
  for (int i = 0; keys.size() < 9000; ++i) {
    const std::string key = "k" + std::to_string(i);
    if ((cdb_key_hash(key.data(), static_cast<std::uint32_t>(key.size())) & 0xFFu) == table) {
      keys.push_back(key);
    }
  }
  for (const std::string& key : keys) add(key, "v" + key);
  EXPECT_EQ(hasKey("first"), 1);
  EXPECT_EQ(hasKey(keys.back()), 1);
  EXPECT_EQ(hasKey("absent"), 0);
  ASSERT_EQ(cdb_writer_finish(m_writer), 0);
  ::close(m_fd);
  m_fd = -1;
  openReader();
  for (const std::string& key : keys) {
    ASSERT_EQ(lookup(key), 1) << key;
    ASSERT_EQ(value(), "v" + key);
  }
}

TEST_F(CdbWriterTest, WriteFailureIsReported) {
  ::close(m_fd);
  m_fd = ::open(path().c_str(), O_RDONLY);
  const std::string data(5000, 'd');  // larger than the buffer: forces a write
  errno = 0;
  EXPECT_EQ(cdb_writer_add(m_writer, "k", 1, data.data(), data.size()), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace korvex::cdb
