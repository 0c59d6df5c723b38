// Runs under limits, with a console that cannot be written, and with files that are no
// regular files. Each starts from a folder holding the results of an earlier valid run (the
// zno problem's) and must either complete, with the files of a clean run of its own problem
// under the same names, or end with one diagnostic line and the folder exactly as it was: the
// earlier results byte for byte, no half-written file, no temporary left behind.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "control/driver.hpp"
#include "e2e_support.hpp"

namespace gridex::e2e {
namespace {

constexpr rlim_t kKiB = 1024;
const std::string kStop = " No INPUT data file !!!!!!!! \n";

struct Results {
  std::string listing, summary;
};

// The results of a clean stand-alone run of a bundled problem, made once per problem.
const Results& clean(const std::string& problem) {
  static std::map<std::string, Results> made;
  auto it = made.find(problem);
  if (it == made.end()) {
    Sandbox box;
    spit(box / "GRIDEX.DAT", bundled(problem));
    const RunResult r = box.run();
    EXPECT_EQ(r.status, 0) << problem << ": " << r.err;
    it = made.emplace(problem, Results{slurp(box / "GRIDEX.RES"), slurp(box / "gridex.sum")}).first;
  }
  return it->second;
}

// The earlier results in the folder: those of another problem, so that a rewrite shows.
void earlier(const Sandbox& box, const std::string& listing, const std::string& summary) {
  spit(box / listing, clean("zno").listing);
  spit(box / summary, clean("zno").summary);
}

std::function<void(const Sandbox&)> stand_alone(const std::string& problem) {
  return [problem](const Sandbox& box) {
    spit(box / "GRIDEX.DAT", bundled(problem));
    earlier(box, "GRIDEX.RES", "gridex.sum");
  };
}

void fifo(const Sandbox& box, const std::string& name) {
  ASSERT_EQ(::mkfifo((box / name).c_str(), 0644), 0);
}

enum class End {
  Completed,      // status 0, nothing on standard error
  Failed,         // status 3 before the banner, one diagnostic line, the folder as it was
  FailedMidRun,   // the same after the banner
  Stopped,        // status 1, the stop message and one diagnostic line, the folder as it was
  ConsoleFailed,  // status 3, one diagnostic line, the files complete
};

struct Case {
  const char* name;
  std::function<void(const Sandbox&)> lay_out;
  RunSetup setup;
  End end;
  std::string err = {};      // the diagnostic without "gridex: " and the end of line
  std::string problem = {};  // Completed, ConsoleFailed: whose clean results the files hold
  std::string listing = "GRIDEX.RES", summary = "gridex.sum";
  bool limits_memory = false;  // meaningless under a sanitizer
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

RunSetup limited(RunSetup::Resource resource, rlim_t bytes) {
  RunSetup s;
  s.limits = {{resource, bytes}};
  return s;
}

// A run that must end at once: the faults here had held it forever.
RunSetup prompt() {
  RunSetup s;
  s.timeout = std::chrono::seconds(30);
  return s;
}

RunSetup console(RunSetup::Console kind) {
  RunSetup s;
  s.console = kind;
  return s;
}

const std::string kConsoleLost =
    "; the results listing \"GRIDEX.RES\" and the summary file \"gridex.sum\" are complete";

const Case kCases[] = {
    // Memory. These heavy cases under ulimit -v 200000 (on 15 CPUs) had ended with
    // std::bad_alloc in a worker: fifteen threads reserved about 1 GB.
    {"HeavyCaseUnder200MB", stand_alone("disilane-p21c"), limited(RLIMIT_AS, 200000 * kKiB),
     End::Completed, "", "disilane-p21c", "GRIDEX.RES", "gridex.sum", true},
    {"WideCaseUnder200MB", stand_alone("jadeite-wide"), limited(RLIMIT_AS, 200000 * kKiB),
     End::Completed, "", "jadeite-wide", "GRIDEX.RES", "gridex.sum", true},
    {"HeavyCaseUnder60MBOnFewerThreads", stand_alone("disilane-p21c"),
     limited(RLIMIT_AS, 60000 * kKiB), End::Completed, "", "disilane-p21c", "GRIDEX.RES",
     "gridex.sum", true},
    {"HeavyCaseUnderADataLimit", stand_alone("disilane-p21c"), limited(RLIMIT_DATA, 100000 * kKiB),
     End::Completed, "", "disilane-p21c", "GRIDEX.RES", "gridex.sum", true},

    // The console: the files first, whatever becomes of it.
    {"ConsoleAPipeClosedByItsReader", stand_alone("nacl"), console(RunSetup::Console::ClosedPipe),
     End::ConsoleFailed, "cannot write the banner to the console: Broken pipe" + kConsoleLost,
     "nacl"},
    {"ConsoleClosed", stand_alone("nacl"), console(RunSetup::Console::Closed), End::ConsoleFailed,
     "cannot write the banner to the console: Bad file descriptor" + kConsoleLost, "nacl"},

    // Writes that fail on the way.
    {"ListingBeyondTheFileSizeLimit", stand_alone("nacl"), limited(RLIMIT_FSIZE, 4096),
     End::FailedMidRun, "cannot write results listing \"GRIDEX.RES\": File too large"},
    {"ListingAFifoWithoutReader",
     [](const Sandbox& box) {
       spit(box / "GRIDEX.DAT", bundled("nacl"));
       spit(box / "gridex.sum", clean("zno").summary);
       fifo(box, "GRIDEX.RES");
     },
     prompt(), End::Failed,
     "cannot rewrite results listing \"GRIDEX.RES\": No such device or address"},

    // Inputs that are no regular files are refused at once, never waited for.
    {"InputDataFileAFifo",
     [](const Sandbox& box) {
       earlier(box, "GRIDEX.RES", "gridex.sum");
       fifo(box, "GRIDEX.DAT");
     },
     prompt(), End::Failed,
     "cannot read input data file \"GRIDEX.DAT\": not a regular file (a FIFO)"},
    {"HandOverFileAFifo",
     [](const Sandbox& box) {
       spit(box / "p.gri", bundled("nacl"));
       earlier(box, "p.gro", "p.grr");
       fifo(box, "granula.mem");
     },
     prompt(), End::Stopped,
     "cannot read hand-over file \"granula.mem\": not a regular file (a FIFO)"},

    // The hand-over file.
    {"HandOverNameEndedByCarriageReturnAlone",
     [](const Sandbox& box) {
       spit(box / "granula.mem", "nacl\r");
       spit(box / "nacl.gri", bundled("nacl"));
       earlier(box, "nacl.gro", "nacl.grr");
     },
     {},
     End::Completed,
     "",
     "nacl",
     "nacl.gro",
     "nacl.grr"},
    {"HandOverFileUnderTwoOtherCases",
     [](const Sandbox& box) {
       spit(box / "GRANULA.MEM", "nacl\r\n");
       spit(box / "Granula.mem", "nacl\r\n");
       spit(box / "nacl.gri", bundled("nacl"));
       earlier(box, "nacl.gro", "nacl.grr");
     },
     {},
     End::Failed,
     "several files match \"granula.mem\" without regard to case (\"GRANULA.MEM\", "
     "\"Granula.mem\"); remove or rename all but one"},
};

// Every entry of the folder with the bytes of its regular files; FIFOs are not opened.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    s[name] = e.is_regular_file() ? slurp(e.path()) : std::string("(not a regular file)");
  }
  return s;
}

class Reliability : public ::testing::TestWithParam<Case> {};

TEST_P(Reliability, CompletesOrLeavesTheEarlierResults) {
  const Case& c = GetParam();
  if (c.limits_memory && kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory";
  if (c.end == End::Completed || c.end == End::ConsoleFailed) clean(c.problem);  // made first
  Sandbox box;
  c.lay_out(box);
  const auto before = snapshot(box.work());
  const RunResult r = box.run(c.setup);
  const auto after = snapshot(box.work());

  switch (c.end) {
    case End::Completed:
    case End::ConsoleFailed: {
      if (c.end == End::Completed) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "gridex: " + c.err + "\n");
      }
      EXPECT_TRUE(slurp(box / c.listing) == clean(c.problem).listing) << c.listing;
      EXPECT_TRUE(slurp(box / c.summary) == clean(c.problem).summary) << c.summary;
      // The outputs replaced the earlier ones: no other entry appeared, nor went.
      std::vector<std::string> names_before, names_after;
      for (const auto& [n, bytes] : before) names_before.push_back(n);
      for (const auto& [n, bytes] : after) names_after.push_back(n);
      EXPECT_EQ(names_after, names_before);
      break;
    }
    case End::Failed:
    case End::FailedMidRun:
    case End::Stopped:
      EXPECT_EQ(r.status, c.end == End::Stopped ? 1 : 3);
      if (c.end == End::FailedMidRun) {
        EXPECT_NE(r.out.find("problem name: "), std::string::npos) << "no banner";
      } else {
        EXPECT_EQ(r.out, c.end == End::Stopped ? kStop : "");
      }
      EXPECT_EQ(r.err, "gridex: " + c.err + "\n");
      EXPECT_TRUE(after == before) << "the folder changed";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Reliability, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// A run killed in the middle of its search (a batch system's time limit, the OOM killer)
// leaves the folder as it was: its outputs had no name yet. Where the file system makes no
// unnamed files they are named temporaries, which such a death leaves behind.
TEST(ReliabilityKilled, ARunKilledOnTheWayLeavesTheFolderAsItWas) {
  Sandbox box;
  stand_alone("disilane-p21c")(box);
#if defined(O_TMPFILE)
  const int fd = ::open(box.work().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system";
  ::close(fd);
#else
  GTEST_SKIP() << "no unnamed files on this system";
#endif
  const auto before = snapshot(box.work());
  RunSetup setup;
  setup.one_cpu = true;  // two seconds of search at least
  setup.kill_after = std::chrono::milliseconds(300);
  const RunResult r = box.run(setup);
  EXPECT_EQ(r.status, -1) << "the run ended before it was killed";
  EXPECT_TRUE(snapshot(box.work()) == before) << "the folder changed";
}

// The address space this process holds now (VmSize), in bytes.
rlim_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      rlim_t kib = 0;
      status >> kib;
      return kib * kKiB;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// Memory that runs out once the run is under way: in a child of this test, with the address
// space limited to what the child holds already, the driver runs the heavy case on 256
// threads. No thread stack fits, nor the ring of the first parallel scan (its slots grow with
// the threads): the std::bad_alloc must end the run with one line, the temporaries removed
// and the earlier results as they were.
TEST(ReliabilityMemory, RunningOutOfMemoryLeavesTheEarlierResults) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory";
  clean("zno");
  Sandbox box;
  stand_alone("disilane-p21c")(box);
  const auto before = snapshot(box.work());
  const fs::path out = box.work().parent_path() / "child-out";
  const fs::path err = box.work().parent_path() / "child-err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) ::_exit(126);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    DriverOptions opt;
    opt.directory = box.work();
    opt.threads = 256;
    const rlim_t limit = address_space_in_use();
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(125);
    ::_exit(run_driver(opt));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << slurp(err);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string line = slurp(err);
  EXPECT_EQ(line.rfind("gridex: not enough memory for the run (address space limited to ", 0), 0u)
      << line;
  const std::string tail =
      " MiB, 256 search threads); the results listing and the summary file are left as they "
      "were\n";
  ASSERT_GE(line.size(), tail.size()) << line;
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  // The banner was shown: the outputs were open (as temporaries) when memory ran out.
  EXPECT_NE(slurp(out).find("problem name: gridex"), std::string::npos);
  EXPECT_TRUE(snapshot(box.work()) == before) << "the folder changed";
}

}  // namespace
}  // namespace gridex::e2e
