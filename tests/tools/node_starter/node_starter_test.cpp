/*
 * Checks the node starter's text handling without starting an engine or opening a connection. A
 * configured address becomes dotted form, a first line becomes a mode word and job, and these join
 * the configuration in the engine's argument list. Input that does not fit yields an empty
 * optional.
 */
#include "node_starter/node_starter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvex::node_starter {
namespace {

// A plain number is read as 32 bits, high byte first: 2130706433 is 127 * 2^24 + 1, hence
// 127.0.0.1. 4294967296 is 2^32, one too large.
TEST(NodeStarterAddress, TheMastersAddressReadsAsKorvexDatWritesIt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2130706433", "127.0.0.1"},
      {"3232235777", "192.168.1.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"0", "0.0.0.0"},
      {"", std::nullopt},
      {"4294967296", std::nullopt},
      {"12ab", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4x", std::nullopt},
  };
  for (const auto& [configured, dotted] : cases) {
    EXPECT_EQ(dottedAddress(configured), dotted) << configured;
  }
}

TEST(NodeStarterFirstLine, OnlyANodeModeWordWithAJobStartsTheEngine) {
  const std::optional<NodeStart> start = parseNodeStart("KORVEX 49 12289 77");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->modeWord, 12289);
  EXPECT_EQ(start->job, 77);
  EXPECT_TRUE(parseNodeStart("KORVEX 49 28673 5"));
  // The accepted words 12289 (0x3001) and 28673 (0x7001) contain 0x1000; 1 and 8193 (0x2001) do
  // not. The other lines have a zero, absent or surplus field, or the wrong keyword.
  for (const char* line : {"KORVEX 49 1 77", "KORVEX 49 8193 77", "KORVEX 49 12289 0",
                           "KORVEX 49 12289", "KORVEX 49 12289 77 1", "KORVEXX 49 12289 77",
                           "KILLJOB 77"}) {
    EXPECT_FALSE(parseNodeStart(line)) << line;
  }
}

TEST(NodeStarterFirstLine, TheEngineGetsTheConnectionAndTheMastersPort) {
  NodeConfig config;
  config.masterPort = 5002;
  config.ipcLogging = 2;
  EXPECT_EQ(engineArguments({12289, 77}, config),
            (std::vector<std::string>{"nph-korvex", "12289", "0", "3", "2", "77", "1", "0", "0",
                                      "5002"}));
}

}  // namespace
}  // namespace korvex::node_starter
