// A stand-in crash-reporter program: records how it was started so that tests
// can check the crash reporter's command line. It writes, to the file named by
// QN_TEST_REPORTER_LOG (replaced atomically), one line per argument (the first
// is the program's own path), then "ppid=<parent's pid>" and, when the last
// argument names an existing file, "file_exists=1". Its exit status is the
// number in QN_TEST_REPORTER_EXIT (0 when unset).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("QN_TEST_REPORTER_LOG");
  if (log != nullptr && log[0] != '\0') {
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    text += "ppid=" + std::to_string(getppid()) + "\n";
    struct stat st;
    if (argc > 1 && stat(argv[argc - 1], &st) == 0 && S_ISREG(st.st_mode)) text += "file_exists=1\n";
    std::string tmp = std::string(log) + ".part";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      std::rename(tmp.c_str(), log);
    }
  }
  const char* code = std::getenv("QN_TEST_REPORTER_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
