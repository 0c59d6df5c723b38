#pragma once
// Running a built program as a user does: in a fresh temporary directory, with the arguments
// given (the classic program takes none), a chosen environment, its console output captured.
// No shell stands between the test and the program, so no file name or datum is ever
// interpreted.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gridex::e2e {

// Built with a sanitizer: its shadow memory takes terabytes of address space, and whole
// searches run five to thirty times longer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// The names in a directory, sorted.
inline std::vector<std::string> listing_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

/// How a run is started: the program and its arguments, its environment, resource limits set
/// in the child before the program starts, where its standard output goes, and how long it
/// may take.
struct RunSetup {
  std::vector<std::string> env = {"LANG=C"};
  using Resource = decltype(RLIMIT_AS);             // an enum with glibc, an int elsewhere
  std::vector<std::pair<Resource, rlim_t>> limits;  // setrlimit(resource, soft = hard = value)
  enum class Console {
    File,        // captured in RunResult::out
    ClosedPipe,  // a pipe whose reading end is closed: every write fails with EPIPE
    Closed,      // no descriptor 1 at all
  } console = Console::File;
  std::chrono::seconds timeout{0};          // > 0: then the run is killed and the test fails
  bool one_cpu = false;                     // on the first CPU this process may run on alone
  std::chrono::milliseconds kill_after{0};  // > 0: SIGKILL then, as a batch system would
  // Last, so that a braced list of strings still means the environment of run(env).
  std::string program = GRIDEX_EXE;  // the classic program unless another is named
  std::vector<std::string> args;     // argv[1] on, passed as they are
};

/// A temporary directory holding the working directory of one run, and the captured console
/// streams beside it (outside the working directory, so they never show in its listing).
class Sandbox {
 public:
  Sandbox() {
    std::string templ = (fs::temp_directory_path() / "gridex-e2e-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    fs::create_directory(work());
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path work() const { return root_ / "work"; }
  fs::path operator/(const std::string& name) const { return work() / name; }

  /// Runs the classic program in work() with exactly the environment given, plus the sanitizer
  /// options of the test's own environment (they change nothing the program does). A run that
  /// dies of a signal or prints a sanitizer report fails the test, whatever it expects.
  RunResult run(const std::vector<std::string>& env = {"LANG=C"}) const {
    RunSetup setup;
    setup.env = env;
    return run(setup);
  }

  /// The same with limits, another console and a time limit. The child starts with SIGPIPE
  /// and SIGXFSZ at their default (ending the process), whatever the test's own are: what
  /// the program does about them is its own choice.
  RunResult run(const RunSetup& setup) const {
    const std::vector<std::string>& env = setup.env;
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    const std::string exe = setup.program;
    std::vector<std::string> args = setup.args;
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};  // made before the fork
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* value = std::getenv(name);
      const std::string key = std::string(name) + "=";
      const bool given = std::any_of(env.begin(), env.end(),
                                     [&](const std::string& e) { return e.rfind(key, 0) == 0; });
      if (value != nullptr && !given) env_copy.push_back(key + value);
    }
    std::vector<char*> envp;
    for (std::string& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = work().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fi = ::open("/dev/null", O_RDONLY);
      if (fo < 0 || fe < 0 || fi < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(fi, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      if (setup.console == RunSetup::Console::ClosedPipe) {
        int p[2];
        if (::pipe(p) != 0) ::_exit(126);
        ::close(p[0]);
        ::dup2(p[1], 1);
        ::close(p[1]);
      } else if (setup.console == RunSetup::Console::Closed) {
        ::close(1);
      }
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGXFSZ, SIG_DFL);
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      if (setup.one_cpu && ::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &cpus)) ++first;
        CPU_ZERO(&cpus);
        CPU_SET(first, &cpus);
        if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(126);
      }
      for (const auto& [resource, value] : setup.limits) {
        const rlimit rl{value, value};
        if (::setrlimit(resource, &rl) != 0) ::_exit(125);
      }
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    RunResult r;
    int status = 0;
    bool waited = false;
    bool killed = false;
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + setup.timeout;
    while (pid > 0) {
      if (setup.kill_after.count() > 0 && !killed &&
          std::chrono::steady_clock::now() > started + setup.kill_after) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        waited = true;
        break;
      }
      if (w < 0) break;
      if (setup.timeout.count() > 0 && std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end within " << setup.timeout.count() << " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (waited && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = slurp(out);
    r.err = slurp(err);
    if (waited && WIFSIGNALED(status) && !(killed && WTERMSIG(status) == SIGKILL)) {
      ADD_FAILURE() << "the program died of signal " << WTERMSIG(status) << "; stderr:\n" << r.err;
    }
    for (const char* report : {"runtime error: ", "AddressSanitizer", "LeakSanitizer",
                               "ThreadSanitizer", "UndefinedBehaviorSanitizer"}) {
      if (r.err.find(report) != std::string::npos) {
        ADD_FAILURE() << "sanitizer report from the program:\n" << r.err;
        break;
      }
    }
    return r;
  }

 private:
  fs::path root_;
};

/// The bytes of a bundled problem.
inline std::string bundled(const std::string& name) {
  return slurp(fs::path(GRIDEX_DATA_DIR) / name / "GRIDEX.DAT");
}

/// Records of a file written with CR LF; fails the test on a bare LF.
inline std::vector<std::string> crlf_records(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "record without CR LF at byte " << at;
      break;
    }
    const std::string rec = text.substr(at, end - at);
    EXPECT_EQ(rec.find('\n'), std::string::npos) << "bare LF in record " << out.size() + 1;
    out.push_back(rec);
    at = end + 2;
  }
  return out;
}

}  // namespace gridex::e2e
