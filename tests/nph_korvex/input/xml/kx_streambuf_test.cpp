/*
 * Copies bytes through the input and output stream buffers, by way of standard streams, and
 * compares the result with the source. The cases cover data longer than one block, size hints that
 * are too small, and an explicit flush.
 */
#include "nph_korvex/input/xml/kx_streambuf.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>

namespace tessolin {
namespace {

TEST(KxStreambufTest, RoundTripsMoreThanOneBlockWithPutBack) {
  kx_byte_vector source(3 * 65536 + 123);
  // The factor 7 is odd, so the bytes run through all 256 values. That includes 0xFF, which must
  // not be taken for end of file.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);

  kx_byte_vector copy;
  {
    kx_vector_iterator<unsigned char> from(source.cbegin(), source.cend());
    kx_byte_inbuf inBuffer(from);
    std::istream in(&inBuffer);
    kx_vector_inserter<unsigned char> to(copy);
    // The sink is declared before the buffer and so outlives it. No flush is called: the last
    // bytes must reach copy by the time this scope ends.
    kx_byte_outbuf outBuffer(to);
    std::ostream out(&outBuffer);
    char c = 0;
    std::size_t read = 0;
    while (in.get(c)) {
      out.put(c);
      // Across each block boundary, put back the last bytes read and read
      // them again.
      if (++read % 65532 == 0) {
        // Runs after 65532, 131064 and 196596 bytes; rereading the four leaves the stream where it
        // was.
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(in.unget());
        char again[4];
        ASSERT_TRUE(in.read(again, 4));
        EXPECT_EQ(static_cast<unsigned char>(again[3]), static_cast<unsigned char>(c));
      }
    }
  }
  EXPECT_EQ(copy, source);
}

// A size hint only sizes the buffers: data longer than the hint (a
// document's declared length may be wrong) still pass whole.
TEST(KxStreambufTest, BuffersSizedByAHintCarryLongerData) {
  kx_byte_vector source(1000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 13);
  // No hint, a tiny one, and one that is a single byte short of the 1000 bytes.
  for (const std::size_t hint : {std::size_t{0}, std::size_t{3}, std::size_t{999}}) {
    kx_byte_vector copy;
    {
      kx_vector_iterator<unsigned char> from(source.cbegin(), source.cend());
      kx_byte_inbuf inBuffer(from, hint);
      std::istream in(&inBuffer);
      kx_vector_inserter<unsigned char> to(copy);
      kx_byte_outbuf outBuffer(to, hint);
      std::ostream out(&outBuffer);
      char c = 0;
      while (in.get(c)) out.put(c);
    }
    EXPECT_EQ(copy, source) << "hint " << hint;
  }
}

TEST(KxStreambufTest, SyncHandsPendingBytesToTheSink) {
  kx_byte_vector target;
  kx_vector_inserter<unsigned char> sink(target);
  kx_byte_outbuf buffer(sink);
  std::ostream out(&buffer);
  out << "abc";
  // Three bytes stay pending in the buffer until flush() calls its sync.
  EXPECT_TRUE(target.empty());
  out.flush();
  EXPECT_EQ(target, (kx_byte_vector{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace tessolin
