// What a search context hands the entry description when an entry starts,
// and what it reads back of it: the residues to search (translated frame,
// target or decoy) with the entry's number, frame and genetic code, and the
// cleavage fragments the digestion of the target found, which peptide-based
// decoys keep in place. SimpleSequenceInfo is the plain holder that serves
// until the full entry description (digestion, substitutions) takes its
// place behind this interface.
#pragma once

#include <span>
#include <vector>

namespace korvex {

// Residue positions of one fragment, end included; a filler fragment has
// end below start.
struct CleavageFragment {
  int start = 0;
  int end = -1;
};

class SequenceInfo {
 public:
  virtual ~SequenceInfo() = default;
  // residues stay owned by the caller until the next setSequence.
  virtual void setSequence(const char* residues, int length, int entryNumber, int frame,
                           int geneticCode) = 0;
  virtual std::span<const CleavageFragment> cleavageFragments() const = 0;
  // Gives back buffers between databases.
  virtual void freeBuffers() = 0;
};

class SimpleSequenceInfo : public SequenceInfo {
 public:
  void setSequence(const char* residues, int length, int entryNumber, int frame,
                   int geneticCode) override {
    m_residues = residues;
    m_length = length;
    m_entryNumber = entryNumber;
    m_frame = frame;
    m_geneticCode = geneticCode;
  }
  std::span<const CleavageFragment> cleavageFragments() const override { return m_fragments; }
  void freeBuffers() override { m_fragments = {}; }

  void setFragments(std::vector<CleavageFragment> fragments) { m_fragments = std::move(fragments); }
  const char* residues() const { return m_residues; }
  int length() const { return m_length; }
  int entryNumber() const { return m_entryNumber; }
  int frame() const { return m_frame; }
  int geneticCode() const { return m_geneticCode; }

 private:
  const char* m_residues = "";
  int m_length = 0;
  int m_entryNumber = -1;
  int m_frame = 0;
  int m_geneticCode = 0;
  std::vector<CleavageFragment> m_fragments;
};

}  // namespace korvex
