// Reads the small Unimod document of the modification-file tests: elements H
// and O only; amino acids "g" and "Xle"; Phospho (S, T in one group with
// neutral losses, Y alone, an Ignore), Amidated (C-term with peptide neutral
// losses, Protein C-term), Acetyl (Any N-term, Protein N-term),
// Gln->pyro-Glu (N-term Q), Ala->Ser (an AA substitution), Deamidated (N, Q
// hidden) and Odd (a position outside the known ones).
#pragma once

#include <gtest/gtest.h>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "support/test_data.h"

namespace tessolin::testing_umod {

inline void readModFileUnimod(kx_umod_configfile& config) {
  config.setFileName(
      korvex::test::testDataPath("kxparser/configfiles/unimod_modfile.xml").string().c_str());
  config.setSchemaFileName(
      korvex::test::testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").string().c_str());
  config.read();
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  ASSERT_EQ(config.getNumberOfModifications(), 7);
}

}  // namespace tessolin::testing_umod
