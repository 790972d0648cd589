/*
 * Checks that each accessor returns the same pointer when called again, so callers share one
 * object per configuration file, and that the enzyme and fragmentation rules objects carry their
 * default relative paths.
 */
#include "nph_korvex/params/engine_accessors.h"

#include <gtest/gtest.h>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"

namespace korvex {
namespace {

TEST(EngineAccessors, OneObjectEachWithItsDefaultFile) {
  EXPECT_EQ(getEnzymeFile(), getEnzymeFile());
  EXPECT_EQ(getFragRulesFile(), getFragRulesFile());
  EXPECT_EQ(getCrosslinkingConfigFile(), getCrosslinkingConfigFile());
  EXPECT_EQ(getEnzymeFile()->getFileName(), "../config/enzymes");
  EXPECT_EQ(getFragRulesFile()->getFileName(), "../config/fragmentation_rules");
}

}  // namespace
}  // namespace korvex
