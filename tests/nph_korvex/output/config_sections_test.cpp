/*
 * Reads small configuration files, lets a ConfigurationWriter write out the parts one search used,
 * and checks the text that results. A ConfigurationSources carries the search's choices, partly as
 * raw pointers into the parsed files and modifications, so those objects have to outlive the
 * writing. The Unimod, crosslinking and quantitation tests parse the written text again with the
 * schema used for the source, which shows that it is still valid as well as filtered. The enzyme
 * and taxonomy tests compare lines instead, and the last test runs a search through a harness to
 * see what the surrounding output file records.
 */
#include "nph_korvex/output/config_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "nph_korvex/mods/modification.h"
#include "outfile_test_support.h"
#include "section_text.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"

namespace korvex {
namespace {

using test::SectionText;
using test::testDataPath;

std::string unimodSchema() {
  return testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").string();
}

// Error numbers run from 1 to count() inclusive, unlike the zero-based indexes used for
// modifications and losses in these tests. The result serves as the failure message of assertions.
std::string allErrors(const tessolin::kx_errs& errs) {
  std::string text;
  for (int i = 1; i <= errs.count(); ++i) text += errs.textAt(i) + "\n";
  return text;
}

// Both names have to be set before read(), which works from them. Nothing is returned, so the
// caller has to look at config.errs() before using the content.
void readUnimod(tessolin::kx_umod_configfile& config, const std::string& path) {
  config.setFileName(path.c_str());
  config.setSchemaFileName(unimodSchema().c_str());
  config.read();
}

// Phospho lists its two master losses as 0 then 97.98; the search numbers
// them the other way round.
const char* const kUnimod = R"(<?xml version="1.0" encoding="UTF-8"?>
<umod:unimod xmlns:umod="http://www.korvex.org/xmlns/schema/unimod_2" majorVersion="2" minorVersion="0">
  <umod:elements>
    <umod:elem title="H" full_name="Hydrogen" avge_mass="1.00794" mono_mass="1.007825035"/>
  </umod:elements>
  <umod:modifications>
    <umod:mod title="Oxidation" full_name="Oxidation" record_id="35">
      <umod:specificity site="M" position="Anywhere" classification="Post-translational" spec_group="1"/>
      <umod:delta avge_mass="15.9994" mono_mass="15.994915"/>
    </umod:mod>
    <umod:mod title="Phospho" full_name="Phosphorylation" record_id="21">
      <umod:specificity site="S" position="Anywhere" classification="Post-translational" spec_group="1">
        <umod:NeutralLoss mono_mass="0" avge_mass="0"/>
        <umod:NeutralLoss mono_mass="97.976896" avge_mass="97.9952"/>
      </umod:specificity>
      <umod:specificity site="T" position="Anywhere" classification="Post-translational" spec_group="1">
        <umod:NeutralLoss mono_mass="0" avge_mass="0"/>
        <umod:NeutralLoss mono_mass="97.976896" avge_mass="97.9952"/>
      </umod:specificity>
      <umod:specificity site="Y" position="Anywhere" classification="Post-translational" spec_group="2">
        <umod:NeutralLoss mono_mass="0" avge_mass="0"/>
        <umod:NeutralLoss mono_mass="97.976896" avge_mass="97.9952"/>
      </umod:specificity>
      <umod:delta avge_mass="79.9663" mono_mass="79.966331"/>
    </umod:mod>
    <umod:mod title="Acetyl" full_name="Acetylation" record_id="1">
      <umod:specificity site="K" position="Anywhere" classification="Post-translational" spec_group="1"/>
      <umod:delta avge_mass="42.0367" mono_mass="42.010565"/>
    </umod:mod>
  </umod:modifications>
  <umod:amino_acids>
    <umod:aa title="G" three_letter="Gly" full_name="Glycine" avge_mass="57.0513" mono_mass="57.021464"/>
  </umod:amino_acids>
  <umod:mod_bricks>
    <umod:brick title="Hex" full_name="Hexose" avge_mass="162.1406" mono_mass="162.052824"/>
  </umod:mod_bricks>
</umod:unimod>
)";

// The lines one of writer's sections writes.
std::vector<std::string> sectionLines(ConfigurationWriter& writer,
                                      void (ConfigurationWriter::*write)(CountedFile&)) {
  // The member pointer lets a test name the section it wants. It fits only writers that take just
  // the file; writeUnimod has a further argument and is called directly.
  SectionText out;
  (writer.*write)(out.file);
  return out.lines();
}

// Every line gets its own newline, the last one too, so a blank final line stays visible: the
// lines "<a>" and "" become "<a>\n\n".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Keeps the stored order, because the order of the losses is what the tests compare.
std::vector<double> lossMasses(const tessolin::kx_umod_specificity& s) {
  std::vector<double> masses;
  for (int i = 0; i < s.getNumberOfNeutralLoss(); ++i)
    masses.push_back(s.getNeutralLoss(i)->getMonoMass());
  return masses;
}

// Builds the search's side of the comparison with kUnimod. The title chooses the sites, as in
// "Phospho (ST)". The caller keeps ownership and must hold on to it while a raw pointer, as in
// variableMods, refers to it.
std::unique_ptr<CModification> phosphoSearchMod(const std::string& title) {
  auto made = std::make_unique<CModification>(nullptr);
  CModification& m = *made;
  m.title = title;
  m.changesResidues = true;
  m.hasNeutralLosses = true;
  m.isMono = true;
  // Same two masses as in kUnimod but with the 97.976896 loss first. Both are marked as masters
  // below, to pair with the two unflagged losses of each specificity.
  m.residueLossMonoD = {97.976896, 0.0};
  m.residueLossMaster = {1, 1};
  return made;
}

TEST(WriteTextLines, BlankLinesVanishAndOneLineEnds) {
  struct Case {
    const char* text;
    const char* written;
    int lines;
  };
  // The piece after the last newline is written even when it is empty, while blank lines before it
  // are dropped. Three lines with a closing newline therefore give 3 + 1 = 4, the second text
  // gives 2 because it ends without a newline, and the empty text still gives 1.
  const Case cases[] = {
      {"<a>\n<b/>\n</a>\n", "<a>\n<b/>\n</a>\n\n", 4},
      {"<a>\r\n\r\n\n<b/>", "<a>\n<b/>\n", 2},
      {"", "\n", 1},
  };
  for (const Case& c : cases) {
    SectionText out;
    writeTextLines(out.file, c.text);
    EXPECT_EQ(out.file.lines(), c.lines) << c.text;
    EXPECT_EQ(joined(out.lines()), c.written);
  }
}

// The title's site letters select the specificities: "Phospho (ST)" reaches S and T at indexes 0
// and 1, both in spec_group 1, while Y at index 2 belongs to group 2 and keeps the file's order.
TEST(ReorderNeutralLosses, SwapsMasterLossesIntoTheSearchOrder) {
  test::TempDir dir;
  test::writeFile(dir / "unimod.xml", kUnimod);
  tessolin::kx_umod_configfile unimod;
  readUnimod(unimod, (dir / "unimod.xml").string());
  ASSERT_TRUE(unimod.errs().isOk()) << allErrors(unimod.errs());
  // Works on a copy, so the parsed file keeps its own order and the flagged case further down can
  // start again from 0 then 97.976896.
  tessolin::kx_umod_modification phospho = *unimod.getModificationByName("Phospho");
  EXPECT_TRUE(
      reorderNeutralLosses(true, "Phospho (ST)", *phosphoSearchMod("Phospho (ST)"), phospho));
  EXPECT_EQ(lossMasses(*phospho.getSpecificity(0)), (std::vector<double>{97.976896, 0.0}));
  EXPECT_EQ(lossMasses(*phospho.getSpecificity(1)), (std::vector<double>{97.976896, 0.0}));
  // Another spec_group is left alone.
  EXPECT_EQ(lossMasses(*phospho.getSpecificity(2)), (std::vector<double>{0.0, 97.976896}));
  // A loss with the flag is no master: no swap.
  tessolin::kx_umod_modification flagged = *unimod.getModificationByName("Phospho");
  // The specificity is copied out, changed, and put back at index 0 by updateSpecificity.
  tessolin::kx_umod_specificity s = *flagged.getSpecificity(0);
  // Index 1 is the 97.976896 loss. With it flagged, one unflagged loss is left against the two
  // masters of the search modification.
  s.getNeutralLoss(1)->setFlag(true);
  flagged.updateSpecificity(0, s);
  reorderNeutralLosses(true, "Phospho (ST)", *phosphoSearchMod("Phospho (ST)"), flagged);
  EXPECT_EQ(lossMasses(*flagged.getSpecificity(0)), (std::vector<double>{0.0, 97.976896}));
  // kUnimod gives Phospho no specificity for Q, so there is nothing to reorder and the call
  // reports false.
  EXPECT_FALSE(
      reorderNeutralLosses(true, "Phospho (Q)", *phosphoSearchMod("Phospho (Q)"), flagged));
}

// The body runs in a sandbox and is judged from outside by its exit code, with its output as the
// message. An ASSERT inside the lambda leaves only the lambda, so the check after the run has to
// stay.
TEST(ConfigurationSections, UnimodCopyHoldsTheSearchModificationsAndReadsBack) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([&] {
    test::writeFile(sandbox.root() / "unimod.xml", kUnimod);
    tessolin::kx_umod_configfile unimod;
    readUnimod(unimod, (sandbox.root() / "unimod.xml").string());
    ASSERT_TRUE(unimod.errs().isOk()) << allErrors(unimod.errs());

    // Has to live until the section is written, since variableMods below holds only the raw
    // pointer.
    const auto phospho = phosphoSearchMod("Phosphorylation (ST)");
    ConfigurationSources sources;
    sources.unimod = &unimod;
    // "Nothing (X)" matches no modification in kUnimod. The copy must still parse and simply lack
    // it, so an unknown name does not spoil the section.
    sources.componentModNames = {"Oxidation (M)", "Nothing (X)"};
    sources.variableMods = {phospho.get()};
    // A request that named Oxidation by an alias ("Oxi (M)", which no
    // Unimod file holds) still has it defined; a current name the file
    // lacks is tried under its old name.
    sources.oldName = [](const std::string& name) {
      if (name == "Oxidation (M)") return std::string("Oxi (M)");
      return name == "Phosphorylation (ST)" ? std::string("Phospho (ST)") : name;
    };
    ConfigurationWriter writer(sources);
    SectionText out;
    writer.writeUnimod(out.file, false);
    const std::string text = joined(out.lines());
    ASSERT_FALSE(text.empty());
    test::writeFile(sandbox.root() / "copy.xml", text);

    tessolin::kx_umod_configfile copy;
    readUnimod(copy, (sandbox.root() / "copy.xml").string());
    ASSERT_TRUE(copy.errs().isOk()) << allErrors(copy.errs()) << "\n" << text;
    std::vector<std::string> titles;
    for (int i = 0; i < copy.getNumberOfModifications(); ++i) {
      titles.push_back(copy.getModification(i)->getTitle());
    }
    // Sorted because the order of the modifications in the copy is not part of the check. Acetyl
    // is in the source but not in the search, so it must be missing here.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Oxidation", "Phospho"}));
    // The source has the brick Hex; the copy leaves bricks out.
    EXPECT_EQ(copy.getNumberOfModBricks(), 0);
    // G is the only amino acid kUnimod lists, so J, O and U do not come from the source text.
    for (const char* aa : {"G", "J", "O", "U"})
      EXPECT_NE(copy.getAminoAcidByName(aa), nullptr) << aa;
    const tessolin::kx_umod_modification* written = copy.getModificationByName("Phospho");
    ASSERT_NE(written, nullptr);
    // Index 0 is the S specificity. Its losses stand in the search's order, not the file's, so the
    // reordering tested above also takes effect when the section is written.
    EXPECT_EQ(lossMasses(*written->getSpecificity(0)), (std::vector<double>{97.976896, 0.0}));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

// The source is first shown to have two methods; otherwise a copy with one method would not prove
// that the other was left out.
TEST(ConfigurationSections, CrosslinkingCopyHoldsOnlyTheSearchMethod) {
  tessolin::kx_crosslinking_configfile all;
  const std::string schema = testDataPath("kxparser/configfiles/crosslinking_1.xsd").string();
  all.setFileName(testDataPath("kxparser/configfiles/crosslinking_small.xml").string().c_str());
  all.setSchemaFileName(schema.c_str());
  all.read();
  ASSERT_EQ(all.getNumberOfMethods(), 2) << allErrors(all.errs());

  ConfigurationSources sources;
  // Points into all, which must stay alive until the section has been written.
  sources.crosslinkingMethod = all.getMethod(1);
  sources.crosslinkingSchema = schema;
  ConfigurationWriter writer(sources);
  const std::string text = joined(sectionLines(writer, &ConfigurationWriter::writeCrosslinking));
  test::TempDir dir;
  test::writeFile(dir / "crosslinking.xml", text);
  tessolin::kx_crosslinking_configfile copy;
  copy.setFileName((dir / "crosslinking.xml").string().c_str());
  copy.setSchemaFileName(schema.c_str());
  copy.read();
  ASSERT_TRUE(copy.errs().isOk()) << allErrors(copy.errs()) << "\n" << text;
  ASSERT_EQ(copy.getNumberOfMethods(), 1);
  EXPECT_NE(copy.getMethodByName("Bare"), nullptr);
}

// A full quantitation file goes in and a file with the single method "Heavy-KR" comes out, valid
// against the same schema.
TEST(ConfigurationSections, QuantitationCopyHoldsOnlyTheSearchMethod) {
  const std::string schema =
      test::sourceTreePath("html/xmlns/schema/quantitation_1/quantitation_1.xsd").string();
  tessolin::kx_quant_configfile all;
  all.setFileName(test::sourceTreePath("config/quantitation.xml").string().c_str());
  all.setSchemaFileName(schema.c_str());
  all.read();
  ASSERT_TRUE(all.errs().isOk()) << allErrors(all.errs());

  ConfigurationSources sources;
  sources.quantitationMethod = all.getMethodByName("Heavy-KR");
  sources.quantitationSchema = schema;
  ConfigurationWriter writer(sources);
  const std::vector<std::string> lines =
      sectionLines(writer, &ConfigurationWriter::writeQuantitation);
  // The one blank line still expected is in keeping with WriteTextLines, where text that closes
  // with a newline ends in an empty line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 1);  // blank lines vanish
  test::TempDir dir;
  test::writeFile(dir / "quantitation.xml", joined(lines));
  tessolin::kx_quant_configfile copy;
  copy.setFileName((dir / "quantitation.xml").string().c_str());
  copy.setSchemaFileName(schema.c_str());
  copy.read();
  ASSERT_TRUE(copy.errs().isOk()) << allErrors(copy.errs());
  ASSERT_EQ(copy.getNumberOfMethods(), 1);
  // Counting the components shows that the method's content was carried over, not just an entry
  // for it.
  EXPECT_EQ(copy.getMethodByNumber(0)->getNumberOfComponents(), 2);

  // With no method in the sources, the section has no lines at all, not even the single blank line
  // that empty text gives in WriteTextLines.
  ConfigurationWriter none(ConfigurationSources{});
  EXPECT_TRUE(sectionLines(none, &ConfigurationWriter::writeQuantitation).empty());
}

// Each entry in the file ends with a line holding only a star, and that star is written as part of
// the section.
TEST(ConfigurationSections, EnzymeLinesEndWithStarAndNoneHasNoSection) {
  test::TempDir dir;
  test::writeFile(
      dir / "enzymes",
      "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\nTitle:NONE\nCleavage[0]:X\n*\n");
  tessolin::kx_enzymefile enzymes;
  enzymes.setFileName((dir / "enzymes").string());
  ASSERT_TRUE(enzymes.read());
  ConfigurationSources sources;
  sources.enzymes = &enzymes;
  // Lower case on purpose: the entry is found regardless of case, and the section shows the title
  // as the file spells it, "Trypsin".
  sources.enzymeName = "trypsin";
  {
    ConfigurationWriter writer(sources);
    ASSERT_TRUE(writer.enzymeAvailable());
    EXPECT_EQ(
        sectionLines(writer, &ConfigurationWriter::writeEnzyme),
        (std::vector<std::string>{"Title:Trypsin", "Cleavage:KR", "Restrict:P", "Cterm", "*"}));
  }
  // The file does have an entry titled NONE, so finding the name is not enough; with enzymeNone
  // set the enzyme counts as unavailable.
  sources.enzymeName = "NONE";
  sources.enzymeNone = true;
  EXPECT_FALSE(ConfigurationWriter(sources).enzymeAvailable());
  sources.enzymeName = "Unknown";
  // Cleared so that the unknown name is the only reason left for the answer to be false.
  sources.enzymeNone = false;
  EXPECT_FALSE(ConfigurationWriter(sources).enzymeAvailable());
}

// The comment line ahead of the entry is dropped, while the entry's lines keep their spacing, as
// in "Include: 40674". The choice "mammals" finds "Mammals" regardless of case.
TEST(ConfigurationSections, TaxonomyLinesAsInTheFile) {
  test::TempDir dir;
  test::writeFile(dir / "taxonomy",
                  "# site choices\nTitle:Mammals\nInclude: 40674\nExclude: 9606\n*\n");
  ConfigurationSources sources;
  // Taxonomy is handed over as a path, not as a parsed object like the enzymes, so the file must
  // exist for as long as a writer may read it.
  sources.taxonomyFile = (dir / "taxonomy").string();
  sources.taxonomyChoice = "mammals";
  ConfigurationWriter writer(sources);
  ASSERT_TRUE(writer.taxonomyAvailable());
  EXPECT_EQ(sectionLines(writer, &ConfigurationWriter::writeTaxonomy),
            (std::vector<std::string>{"Title:Mammals", "Include: 40674", "Exclude: 9606", "*"}));
  // A title the file lacks makes the section unavailable. A new writer is built to ask about the
  // changed choice.
  sources.taxonomyChoice = "Birds";
  EXPECT_FALSE(ConfigurationWriter(sources).taxonomyAvailable());
}

// The frame asks before it writes: a missing enzyme or taxonomy choice
// leaves no section and no index entry behind.
class MissingChoices : public test::FakeSectionWriters {
 public:
  // Only the two questions are overridden; everything else behaves as FakeSectionWriters has it.
  bool enzymeAvailable(COutfile&) override { return false; }
  bool taxonomyAvailable(COutfile&) override { return false; }
};

TEST(ConfigurationSections, MissingEnzymeOrTaxonomyIsNotMarkedPresent) {
  test::OutfileHarness h;
  MissingChoices writers;
  h.neighbours.sections = &writers;
  // The search has to have a taxonomy choice, so that the section's absence can be put down to the
  // writer's answer. This and the writers are set before runSearch.
  h.kinds.taxonomyChosen = true;
  h.runSearch(1);
  EXPECT_FALSE(h.outfile->sectionPresent(kSectionEnzyme));
  EXPECT_FALSE(h.outfile->sectionPresent(kSectionTaxonomy));
  EXPECT_TRUE(h.section("enzyme").empty());
  const std::vector<std::string> index = h.section("index");
  for (const std::string& line : index) {
    // rfind with start position 0 can match only at the front of the line, so this is a prefix
    // test: a result of 0 would mean an index entry for the section.
    EXPECT_NE(line.rfind("enzyme=", 0), 0u) << line;
    EXPECT_NE(line.rfind("taxonomy=", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace korvex
