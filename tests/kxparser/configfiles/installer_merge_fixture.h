// Runs the installer's merge of korvex.dat on texts written inside a test: a
// small template of a new release and an installed file, in a fresh
// directory that stands for the installation's web root. The merge's
// messages are kept with their audit entries.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin::test {

// The template: SwissProt and the spectral library with their rules, their
// web links, Taxonomy_ 1 to 12, placeholders in several sections, and the
// Options keys of a new release with the feature-file job.
inline const std::string kTemplateText =
    "# not.korvex.dat\n"
    "Databases\n"
    "SwissProt\t###ROOT###/sequence/SwissProt/"
    "SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t6\t2\t7"
    "\t12\n"
    "PRIDE_Contaminants\t###ROOT###/sequence/PRIDE_Contaminants/PRIDE_Contaminants_*.msp\tSL\t1234"
    "\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n"
    "end\n"
    "# library tolerances\n"
    "LibraryOptions\n"
    "PRIDE_Contaminants_tolInPPM 25\n"
    "PRIDE_Contaminants_referenceFasta contaminants.fasta\n"
    "end\n"
    "PARSE\n"
    "RULE_1\t\">\\([^ ]*\\)\"\n"
    "RULE_2\t\">[^ ]* \\(.*\\)\"\n"
    "RULE_6\t\">..|[^|]*|\\([^ ]*\\)\"\n"
    "RULE_7\t\"^ID   \\([^ ]*\\)\"\n"
    "RULE_9\t\">gi|\\([0-9]*\\)\"\n"
    "end\n"
    "WWW\n"
    "SwissProt_SEQ\t\"1\"\t\"###HOSTNAME###\"\t\"80\"\t\"/cgi/getseq.pl?#ACCESSION#\"\n"
    "SwissProt_REP\t\"2\"\t\"www.uniprot.org\"\t\"80\"\t\"/uniprot/#ACCESSION#\"\n"
    "end\n"
    "Taxonomy_1\nEnabled 0\nend\nTaxonomy_2\nEnabled 0\nend\nTaxonomy_3\nEnabled 0\nend\n"
    "Taxonomy_4\nEnabled 0\nend\nTaxonomy_5\nEnabled 0\nend\nTaxonomy_6\nEnabled 0\nend\n"
    "Taxonomy_7\nEnabled 0\nend\nTaxonomy_8\nEnabled 0\nend\nTaxonomy_9\nEnabled 0\nend\n"
    "Taxonomy_10\nEnabled 0\nend\nTaxonomy_11\nEnabled 0\nend\nTaxonomy_12\nEnabled 0\nend\n"
    "Cluster\n"
    "Enabled 0\n"
    "end\n"
    "UniGene\n"
    "Home ###ROOT###/unigene\n"
    "end\n"
    "Options\n"
    "InterFileBasePath ###ROOT###/data\n"
    "PercolatorMinQueries 500\n"
    "PercolatorFeatures kScore,charge\n"
    "ProteinFamilySwitch 2\n"
    "ExecAfterSearch_1 waitfor:0,Feature file,../bin/kx-createpip.exe -i %resultfilepath -o "
    "%percolator_pip\n"
    "end\n"
    "Cron\n"
    "end\n";

// The required sections of an installed file, each empty but for what the
// test puts in front of "end".
struct InstalledFile {
  std::string header;
  std::string databases;
  std::string parse = "RULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\">[^ ]* \\(.*\\)\"\n";
  std::string www;
  std::string cluster = "Enabled 0\n";
  std::string options;
  std::string cron;
  std::string extraSections;

  std::string text() const {
    return header + "Databases\n" + databases + "end\nPARSE\n" + parse + "end\nWWW\n" + www +
           "end\n" + extraSections + "Cluster\n" + cluster + "end\nUniGene\nend\nOptions\n" +
           options + "end\nCron\n" + cron + "end\n";
  }
};

class InstallerMergeTest : public testing::Test {
 protected:
  InstallerMergeTest() {
    m_inputs.templateFile = (m_root / "not.korvex.dat").string();
    m_inputs.webRoot = m_root.path().string();
    m_inputs.webUrl = "http://korvexhost/korvex";
    m_inputs.sequenceDir = (m_root / "sequence").string();
    korvex::test::writeFile(m_inputs.templateFile, kTemplateText);
    m_merged.setHostNameSource([] { return std::string("korvexhost"); });
  }

  // Merges the installed text (none: a first installation) with flags.
  bool merge(const std::optional<std::string>& installed, unsigned flags) {
    m_inputs.flags = flags;
    m_inputs.existingFile.clear();
    if (installed) {
      m_inputs.existingFile = (m_root / "config" / "korvex.dat").string();
      korvex::test::writeFile(m_inputs.existingFile, *installed);
    }
    return m_merged.updateForInstaller(m_errors, m_inputs);
  }

  std::vector<int> numbers() const {
    std::vector<int> result;
    for (int i = 1; i <= m_errors.count(); ++i) result.push_back(m_errors.numberAt(i));
    return result;
  }
  // Texts of the messages with this number, in order.
  std::vector<std::string> texts(int number) const {
    std::vector<std::string> result;
    for (int i = 1; i <= m_errors.count(); ++i) {
      if (m_errors.numberAt(i) == number) result.push_back(m_errors.textAt(i));
    }
    return result;
  }
  // The merged object written out and read back by the engine's reader.
  std::string saved() {
    m_merged.setFileName((m_root / "saved.dat").string().c_str());
    m_merged.save();
    EXPECT_TRUE(m_merged.isOk()) << m_merged.lastText();
    return korvex::test::readFile(m_root / "saved.dat");
  }

  korvex::test::TempDir m_root;
  kx_datfile::InstallerInputs m_inputs;
  kx_datfile m_merged;
  kx_errs m_errors{3, false};
};

}  // namespace tessolin::test
