// The pass loop of a search: the standard pass, then the crosslink pass of
// a crosslinking search or the error-tolerant pass of an automatic
// error-tolerant search. runPassLoop fixes the order of a pass's steps and
// which pass numbers run; PassLoopSteps carries the steps out. The process's
// own steps (ProcessPassSteps) rebuild the modification groups, reset the
// query array, register the job and hand each pass to the chunk loop.
//
// Everything here runs on the process's main thread.
#pragma once

#include <cstdint>

namespace korvex {

class CExeDriver;
class CProcessBase;
class CProgressReporterBase;

class PassLoopSteps {
 public:
  virtual ~PassLoopSteps() = default;
  // Before the first pass: progress set up, database 0 current, the pass
  // flags reset.
  virtual void beginPasses() = 0;
  // Pass 0 of a decoy search: fresh target and decoy FDR query data.
  virtual void makeFdrData() = 0;
  // The queries-read count back to 0 and the progress object's pass start.
  virtual void startPass() = 0;
  // Pass 0: groups, the first chunk, mass components, the job registration
  // and the results writer's section files. False ends the search.
  virtual bool prepareStandardPass() = 0;
  // Passes 1 and 2: groups rebuilt for the pass, the query array reset and,
  // in pass 1, the crosslink candidates. False ends the search.
  virtual bool prepareLaterPass(int pass) = 0;
  // The error-tolerant pass's cleavage rules and the groups' mass type.
  virtual void adjustForPass(int pass) = 0;
  virtual void startPassReport() = 0;
  // The chunk loop of the pass.
  virtual bool runChunks(bool firstPass) = 0;
  virtual void endPassReport() = 0;
  virtual void endPass() = 0;
  virtual void finishNodeJob(bool lastChunkLoopResult) = 0;
};

struct PassLoopSwitches {
  int passesTotal = 1;
  bool crosslinkSearch = false;
  bool decoySearch = false;
};

// Runs the passes from passNo on. True when every pass ran, with passNo
// naming the last pass; false as soon as a pass's preparation or chunk loop
// fails (no later step runs).
bool runPassLoop(PassLoopSteps& steps, std::int32_t& passNo, const PassLoopSwitches& search);

// The process's steps. Each is a plain virtual so a test can stand in for
// the neighbours a step reaches (modification groups, query array, results
// writer) and keep the rest.
class ProcessPassSteps : public PassLoopSteps {
 public:
  ProcessPassSteps(CProcessBase& process, CExeDriver& driver, CProgressReporterBase& reporter,
                   int priorityCap)
      : m_process(process), m_driver(driver), m_reporter(reporter), m_priorityCap(priorityCap) {}

  void beginPasses() override;
  void makeFdrData() override;
  void startPass() override;
  bool prepareStandardPass() override;
  bool prepareLaterPass(int pass) override;
  void adjustForPass(int pass) override;
  void startPassReport() override;
  bool runChunks(bool firstPass) override;
  void endPassReport() override;
  void endPass() override;
  void finishNodeJob(bool lastChunkLoopResult) override;

 protected:
  // Pass 0's groups, first chunk and mass components; false ends the run.
  virtual bool prepareStandardQueries();
  // The pass's first chunk read into the emptied query array, its mass
  // components and the fragment tolerance checked; false ends the run.
  bool readFirstChunk(bool errorTolerantPass);
  // Pass 0 of a crosslinking search: the crosslink set-up and the rules
  // the candidate collection follows.
  virtual bool prepareCrosslinkCollection();
  // Pass 0's job registration and section files.
  virtual bool registerJob();
  // Passes 1 and 2: the groups and the query array.
  virtual bool prepareLaterQueries(int pass);
  // Pass 1: counts the candidates and sets the iterator array's pairs.
  virtual void prepareCrosslinkCandidates();

  CProcessBase& m_process;
  CExeDriver& m_driver;
  CProgressReporterBase& m_reporter;
  int m_priorityCap;
};

}  // namespace korvex
