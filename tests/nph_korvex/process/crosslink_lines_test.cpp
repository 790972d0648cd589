/*
 * Pins the text that crosslinkerLines builds for one numbered linker and the line count returned
 * with it, from the plain delta and loss lines to master, slave and peptide losses.
 */
#include "nph_korvex/process/crosslink_lines.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(CrosslinkLinesTest, OneLossGivesTwoLines) {
  CrosslinkerMasses linker;
  linker.name = "DSS";
  linker.delta = 138.06808;
  linker.losses = {0};
  const auto [text, count] = crosslinkerLines(5, linker);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(text, "delta5=138.068080,DSS\nNeutralLoss5=0.000000\n");
}

TEST(CrosslinkLinesTest, OnlyLossTwoMasterGivesFourLines) {
  CrosslinkerMasses linker;
  linker.name = "DSSO";
  linker.delta = 158.0038;
  linker.losses = {0, 54.0106, 85.9826};
  // The flags run parallel to losses: the marked 54.0106 gets the _master line, the unmarked
  // 85.9826 the _slave line.
  linker.masterLoss = {false, true, false};
  const auto [text, count] = crosslinkerLines(7, linker);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(text,
            "delta7=158.003800,DSSO\nNeutralLoss7=0.000000\n"
            "NeutralLoss7_master=54.010600\nNeutralLoss7_slave=85.982600\n");
}

TEST(CrosslinkLinesTest, PeptideLossesAddTheirLines) {
  CrosslinkerMasses linker;
  linker.name = "X";
  linker.losses = {1.5};
  linker.requiredPeptideLosses = {18, 17};
  linker.peptideLosses = {44};
  const auto [text, count] = crosslinkerLines(1, linker);
  // Delta, one neutral loss and one line for each peptide list: the two required losses share a
  // line, joined by a comma.
  EXPECT_EQ(count, 4);
  EXPECT_NE(text.find("ReqPepNeutralLoss1=18.000000,17.000000\n"), std::string::npos);
  EXPECT_NE(text.find("PepNeutralLoss1=44.000000\n"), std::string::npos);
}

}  // namespace
}  // namespace korvex
