// The shipped quantitation methods through the program's registry into the
// modification groups, on the shipped Unimod file: one mass table per label.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_method.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/method_for_mod_groups.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "registry_harness.h"
#include "scratch_installation.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Lays out a scratch installation with the shipped files and runs CModGroups on the real registry.
// The files must be in place before a test builds its groups, and the process-wide parameters and
// options are put back afterwards so that no test sees the settings of the one before.
class ShippedMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets the two Unimod copies replace a file already in the scratch tree. The quantitation.xml
    // copy goes without it and would throw if that file existed.
    const auto replace = fs::copy_options::overwrite_existing;
    fs::copy_file(test::sourceTreePath("config/unimod.xml"), m_scratch.root / "config/unimod.xml",
                  replace);
    fs::copy_file(test::sourceTreePath("html/xmlns/schema/unimod_2/unimod_2.xsd"),
                  m_scratch.root / "html/xmlns/schema/unimod_2/unimod_2.xsd", replace);
    fs::copy_file(test::sourceTreePath("config/quantitation.xml"),
                  m_scratch.root / "config/quantitation.xml");
    test::installQuantitationSchemas(m_scratch.root);
    // Done here and again in TearDown, so that methods read from one test's scratch directory do
    // not carry over into the next.
    test::forgetQuantitationMethods();
    getOptions().setDefaults();
    useMethodForModGroups();
  }
  void TearDown() override {
    // The groups let go of their method before the factory is taken away and the registry is
    // emptied.
    m_groups.clear();
    setModGroupsMethodFactory(nullptr);
    CSearchParameters& parameters = getSearchParameters();
    parameters.quantitationMethod.clear();
    parameters.icatRequested = false;
    test::forgetQuantitationMethods();
    getOptions().setDefaults();
  }
  void build(const std::string& method, bool icat = false) {
    CSearchParameters& parameters = getSearchParameters();
    parameters.quantitationMethod = method;
    parameters.icatRequested = icat;
    m_groups.resetMethod();
    // A failed ASSERT leaves only this helper, not the calling test, which is why the tests check
    // groupCount or quantMethod themselves before using the result.
    ASSERT_TRUE(m_groups.buildGroups(false, false));
  }
  // Takes upper-case letters only, since the table starts at 'A'; the group index is not checked.
  double residue(int group, char letter) const {
    return m_groups.groups[static_cast<std::size_t>(group)].residueMass[0][letter - 'A'];
  }

  test::ScratchInstallation m_scratch;
  test::RegistryMessages m_messages;
  CModGroups m_groups;
};

TEST_F(ShippedMethodsTest, HeavyLightMethodGivesAGroupPerComponent) {
  build("Heavy-KR");
  EXPECT_TRUE(m_messages.numbers().empty());
  ASSERT_EQ(m_groups.groupCount, 2);
  EXPECT_EQ(m_groups.groups[0].name, "light");
  EXPECT_EQ(m_groups.groups[1].name, "heavy");
  // The heavy labels are fixed in the heavy group only.
  EXPECT_NEAR(residue(0, 'K'), 128.094963, 1e-5);
  // Lysine comes to 136.109162 and arginine, on the next line, to 166.109380.
  EXPECT_NEAR(residue(1, 'K'), 128.094963 + 8.014199, 1e-5);
  EXPECT_NEAR(residue(1, 'R'), 156.101111 + 10.008269, 1e-5);
}

TEST_F(ShippedMethodsTest, IsotopeMethodSubstitutesTheLabelledGroupsMasses) {
  build("Heavy-15N");
  EXPECT_TRUE(m_messages.numbers().empty());
  ASSERT_EQ(m_groups.groupCount, 2);
  EXPECT_TRUE(m_groups.hasIsotopeComponents);
  EXPECT_EQ(m_groups.groups[1].name, "heavy");
  // Glycine's one nitrogen weighs 15N in the heavy group.
  EXPECT_NEAR(residue(0, 'G'), 57.021464, 1e-5);
  // One nitrogen exchanged gives 58.018499. The light group above keeps the plain mass, so the
  // substitution does not leak between groups.
  EXPECT_NEAR(residue(1, 'G'), 57.021464 + 0.997035, 1e-5);
}

TEST_F(ShippedMethodsTest, ReporterMethodFixesItsTagInOneGroup) {
  build("Isobaric-4");
  EXPECT_TRUE(m_messages.numbers().empty());
  ASSERT_EQ(m_groups.groupCount, 1);
  // The tag counts as fixed, so lysine's base mass itself becomes 272.197026 and no second group
  // is needed.
  EXPECT_NEAR(residue(0, 'K'), 128.094963 + 144.102063, 1e-5);
}

TEST_F(ShippedMethodsTest, IcatWithoutAMethodNameUsesTheOption) {
  // With an empty method name only the ICAT flag is left to lead to a method.
  build("", true);
  ASSERT_NE(m_groups.quantMethod, nullptr);
  EXPECT_EQ(m_groups.quantMethod->getName(), "ICAT");
}

}  // namespace
}  // namespace korvex
