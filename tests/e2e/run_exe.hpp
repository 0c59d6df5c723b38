#pragma once
// Runs the built program in a directory, as a user would: no arguments, no shell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace gridex::testing {

struct RunResult {
  int status = -1;      // exit status, or -1 when the program did not exit normally
  std::string console;  // what it wrote to standard output and standard error
};

inline RunResult run_gridex_in(const std::filesystem::path& dir,
                               const char* extra_env = nullptr) {
  const std::filesystem::path out = dir / ".console";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (extra_env) putenv(const_cast<char*>(extra_env));
    execl(GRIDEX_EXE, "gridex", static_cast<char*>(nullptr));
    _exit(127);
  }
  RunResult r;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  std::ifstream in(out, std::ios::binary);
  r.console.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(out);
  return r;
}

/// A fresh scratch directory under the system's temporary directory.
inline std::filesystem::path scratch_dir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("gridex-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace gridex::testing
