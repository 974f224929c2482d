// The program as a child process of an integration test.
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a program from a temporary folder of its own and follows it from outside. ProgramFolder
// places the binary, and ChildProcess spawns it with prepared descriptors and signal state. From
// then on pid_ and status_ decide what waiting, signalling and destruction do: once Wait has
// stored a status, no more signals are sent, since the system may give the pid to another process.
// Output goes through a file and not a pipe, so an unread pipe cannot stall the child.
extern char** environ;

namespace qn::test {

std::string BuiltBinDir() { return std::string(QNZ_BINARY_DIR) + "/bin"; }
std::string BuiltProgram() { return BuiltBinDir() + "/qnz3950"; }

ProgramFolder::ProgramFolder() {
  char folder[] = "/tmp/qnz-program-XXXXXX";
  // On failure both paths stay empty, which tells callers that nothing was placed and the
  // destructor that there is nothing to remove.
  if (!mkdtemp(folder)) return;
  path_ = folder;
  const std::string target = path_ + "/qnz3950";
  std::error_code error;
  // A hard link cannot cross file systems, hence the copy as a fallback. A linked program shares
  // its contents with the built one, so it must not be written to.
  std::filesystem::create_hard_link(BuiltProgram(), target, error);
  if (error) {
    error.clear();
    std::filesystem::copy_file(BuiltProgram(), target, error);
    if (!error) chmod(target.c_str(), 0755);
  }
  if (!error) program_ = target;
}

ProgramFolder::~ProgramFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ProgramFolder::Write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ + "/" + name, std::ios::binary) << text;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& output_path)
    : output_path_(output_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_path.empty()) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      posix_spawn_file_actions_addclose(&actions, fd);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    // This must follow the open of standard output. Both descriptors then share one file offset,
    // and their output keeps its order in the file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // The child starts with the default signal actions and no blocked signals,
  // whatever this test process has changed.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across an exec, so each one that a test process might ignore has
  // to be reset by name.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of all, which must stay unchanged until the spawn has
  // returned.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // On failure pid_ stays -1, and the other methods then treat the child as never started.
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0)
    pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    // The wait after the kill reaps the child, which would otherwise remain as a zombie.
    Wait(5000);
  }
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  // A child can be reaped only once, so later calls return the stored status.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3, while an end by SIGKILL, signal 9, gives 137.
      if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) status_ = 128 + WTERMSIG(status);
      return status_;
    }
    // The deadline is tested after waitpid, so even a timeout of 0 looks once.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::Signal(int signal_number) const {
  if (pid_ > 0 && !status_) kill(pid_, signal_number);
}

std::string ChildProcess::Output() const {
  std::ifstream in(output_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The whole file is read again each round, so a text that arrives in two writes is still
    // found.
    if (Output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qn::test
