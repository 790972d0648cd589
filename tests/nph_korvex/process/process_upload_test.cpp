// The process's view of the upload: data present when the upload form lists
// a file, and the chunk file of the query holder's current chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/process/worker_process.h"

namespace korvex::test {
namespace {

TEST(ProcessUpload, ChunkFileOfTheCurrentChunk) {
  CStandaloneProcess process(nullptr);
  CUploadForm& form = engineUploadForm();
  QueryArrayHolder& holder = getQueryArray();
  const std::int32_t savedChunk = holder.currentChunk;

  form.inputFiles.clear();
  EXPECT_FALSE(process.hasUploadedData());
  form.inputFiles = {"F1.dat.que.0", "F1.dat.que.1"};
  EXPECT_TRUE(process.hasUploadedData());

  struct Case {
    std::int32_t chunk;
    const char* file;
  };
  for (const Case c :
       {Case{0, "F1.dat.que.0"}, Case{1, "F1.dat.que.1"}, Case{2, ""}, Case{-1, ""}}) {
    holder.currentChunk = c.chunk;
    EXPECT_EQ(process.getChunkFileName(), c.file) << c.chunk;
  }
  holder.currentChunk = savedChunk;
  form.inputFiles.clear();
}

}  // namespace
}  // namespace korvex::test
