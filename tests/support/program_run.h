// The program as a child process of an integration test: a private program
// folder (build/bin/qnz3950 linked or copied there, so that the configuration
// file beside it is the test's own), the child started with its standard
// output and error in a file of that folder, bounded waits for its end and for
// text in its output, and signals.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qn::test {

// A temporary folder holding the program; removed with everything in it.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& path() const { return path_; }
  // The program's path inside the folder; empty when it could not be placed.
  const std::string& program() const { return program_; }
  // Writes a file (e.g. "qnz3950.cfg") into the folder.
  void Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
  std::string program_;
};

class ChildProcess {
 public:
  // Starts program with the arguments (argv[0] is the program), its standard
  // output and error both written to output_path. An empty output_path starts
  // it with standard input, output and error closed (as some starters do).
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& output_path);
  // Ends a child still running with SIGKILL.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status as the shell sees it (0..255, or 128 plus a signal), or
  // nothing when the child did not end within timeout_ms.
  std::optional<int> Wait(int timeout_ms);
  void Signal(int signal_number) const;
  // Everything written so far.
  std::string Output() const;
  // Waits until the output holds the text (at most timeout_ms).
  bool WaitForOutput(const std::string& text, int timeout_ms) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_path_;
};

// The program as the build made it.
std::string BuiltProgram();
// The build's folder of programs (build/bin).
std::string BuiltBinDir();

}  // namespace qn::test
