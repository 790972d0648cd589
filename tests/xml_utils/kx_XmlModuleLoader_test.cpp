#include "xml_utils/kx_XmlModuleLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "xml_utils/kx_XMLHelper.h"

namespace kxparser_internal {
namespace {

// Whether a file whose path contains part is mapped into this process.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(part) != std::string::npos;
}

// Each case runs in a new process (the module is opened once per process),
// started afresh rather than forked from this one, which may have opened it.
class XmlModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(XmlModuleTest, OpenedByTheFirstDocumentNotByAHelperThatOnlyStreams) {
  EXPECT_EXIT(
      {
        tessolin::kx_errs errs;
        kx_XMLHelper helper(&errs);
        const bool before = mapped(kXmlModuleFileName) || mapped("libxerces");
        const bool streamed = helper.streamWriter().isOpen() == false && helper.isOk();
        const bool quiet = !mapped(kXmlModuleFileName) && !mapped("libxerces");
        const bool built = !helper.createDocument("root", nullptr).isNull();
        const bool opened = mapped(kXmlModuleFileName) && mapped("libxerces");
        std::exit(!before && streamed && quiet && built && opened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(XmlModuleLoaderTest, OpensOnlyAModuleBesideTheProgramAndSaysWhy) {
  std::string error;
  EXPECT_NE(openXmlModule(kXmlModuleFileName, error), nullptr) << error;
  EXPECT_EQ(openXmlModule("korvex-xml-absent.so", error), nullptr);
  EXPECT_NE(error.find("korvex-xml-absent.so is not installed"), std::string::npos) << error;
  // A library that is no module of ours (no entry point) is refused.
  EXPECT_EQ(openXmlModule("../../../../../../../../lib/x86_64-linux-gnu/libc.so.6", error),
            nullptr);
}

}  // namespace
}  // namespace kxparser_internal
