// gridex-index run as its users run it: from a shell, on a terminal, under GNU parallel. Each
// run has a scratch directory of its own (the e2e sandbox) with its inputs copied in, so that
// the names it prints and writes are the short relative ones a user types.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>  // forkpty, in libutil
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/cells.hpp"
#include "e2e/e2e_support.hpp"

namespace gridex::index {
namespace {

namespace fs = std::filesystem;
using e2e::kSanitized;
using e2e::listing_of;
using e2e::RunResult;
using e2e::RunSetup;
using e2e::Sandbox;
using e2e::slurp;
using e2e::spit;
using Json = nlohmann::json;
using gridex::testing::Lattice;
using gridex::testing::same_lattice;

// Whole searches take from five to twenty times longer under a sanitizer, and the e2e suite
// runs them there already: the tests that run several of them are skipped there; those that
// are short everywhere (the refusals, --classic, Ctrl-C and its signal thread) are not.
constexpr const char* kSanitizedSkip =
    "sanitizer build: the whole searches of this test take 5 to 30 s there (the e2e suite "
    "runs the searches under the sanitizers); the release build runs it";

const fs::path kData = GRIDEX_DATA_DIR;
const fs::path kSource = GRIDEX_SOURCE_DIR;
const std::string kExe = GRIDEX_INDEX_EXE;
const std::string kErr = "gridex-index: ";  // the start of every diagnostic line

fs::path imperfect(const std::string& name) {
  return kData / "imperfect" / name / "peaks.csv";
}

// Writes bytes at a path of the sandbox, making its folders; a name ending in '/' is a folder.
void put(const Sandbox& box, const std::string& name, const std::string& bytes = "") {
  if (name.back() == '/') {
    fs::create_directories(box / name);
    return;
  }
  const fs::path p = box / name;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  spit(p, bytes);
}

RunResult run_index(const Sandbox& box, std::vector<std::string> args) {
  RunSetup setup;
  setup.program = kExe;
  setup.args = std::move(args);
  setup.timeout = std::chrono::seconds(120);
  return box.run(setup);
}

// Every file and folder under dir, by relative name: the bytes of a file, "/" for a folder.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    tree[name] = e.is_directory() ? "/" : slurp(e.path());
  }
  return tree;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Json json_file(const fs::path& p) {
  return Json::parse(slurp(p));
}

Lattice cell_of(const Json& j) {
  return {j["a"].get<double>(),     j["b"].get<double>(),    j["c"].get<double>(),
          j["alpha"].get<double>(), j["beta"].get<double>(), j["gamma"].get<double>()};
}

// The truth of a bundled problem: its Bravais type (as the program writes it) and its cell.
struct Truth {
  std::string bravais;
  Lattice cell;
};

Truth truth_of(const fs::path& problem_dir) {
  const Json t = json_file(problem_dir / "truth.json");
  static const std::map<std::string, char> kFamily = {{"cubic", 'c'},      {"tetragonal", 't'},
                                                      {"hexagonal", 'h'},  {"orthorhombic", 'o'},
                                                      {"monoclinic", 'm'}, {"triclinic", 'a'}};
  return {std::string(1, kFamily.at(t["crystal_system"].get<std::string>())) +
              t["lattice_centring"].get<std::string>(),
          cell_of(t["conventional_cell"])};
}

// The JSON of a complete run whose best lattice is the true one.
void expect_true_lattice_first(const Json& j, const fs::path& problem_dir) {
  EXPECT_EQ(j["complete"], true);
  ASSERT_FALSE(j["lattices"].empty());
  const Truth truth = truth_of(problem_dir);
  const Json& best = j["lattices"][0];
  EXPECT_EQ(best["bravais"], truth.bravais);
  EXPECT_TRUE(same_lattice(cell_of(best["conventional_cell"]), truth.cell))
      << best["conventional_cell"].dump();
}

bool have_jsonschema() {
  return std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

// The schema validator's exit status over files (0 valid, 1 invalid, 2 unusable).
int validate(const std::vector<fs::path>& files) {
  std::string cmd = "python3 '" + (kSource / "tests/index/validate_json.py").string() + "' '" +
                    (kSource / "docs/gridex-index.schema.json").string() + "'";
  for (const auto& f : files) cmd += " '" + f.string() + "'";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Refusals ----

// A refused input or option: status 2, one line on stderr that names the file and place or
// the option, nothing on stdout, and the directory as it was (an earlier result at the
// target, a classic input data file, no new file or folder).
struct Refusal {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // made before the run
  std::vector<std::string> args;                           // after --json and --html
  std::string diagnostic;                                  // after "gridex-index: "
  bool single = true;  // one input: --json earlier.json --html page.html go first
};

std::vector<Refusal> refusals() {
  const std::string nacl = slurp(imperfect("nacl-impurity1"));
  const std::string nacl_classic = slurp(kData / "imperfect/nacl-impurity1/GRIDEX.DAT");
  const std::string head = "two_theta,intensity\n27.37,8.3\n";
  return {
      {"field not a number",
       {{"peaks.csv", head + "31.71,1OO\n45.46,61.8\n53.88,1.8\n56.48,18.7\n"}},
       {"peaks.csv"},
       "peaks.csv: line 3, column 7: cannot read \"1OO\" as a number (intensity)"},
      {"too few lines",
       {{"peaks.csv", head + "31.71,100\n45.46,61.8\n53.88,1.8\n"}},
       {"peaks.csv"},
       "peaks.csv: 4 lines; at least 5 are needed for a search"},
      {"missing file", {}, {"absent.csv"}, "absent.csv: no such file"},
      {"directory", {{"peaks/", ""}}, {"peaks"}, "peaks: not a regular file"},
      {"--lines below 5",
       {{"peaks.csv", nacl}},
       {"--lines", "3", "peaks.csv"},
       "--lines: expected 5 to 50"},
      {"--lines not a number",
       {{"peaks.csv", nacl}},
       {"--lines", "x", "peaks.csv"},
       "Could not convert: --lines = x (see --help)"},
      {"--wavelength unknown",
       {{"peaks.csv", nacl}},
       {"--wavelength", "Xx", "peaks.csv"},
       "--wavelength: cannot read \"Xx\" as a wavelength: give it in A (0 < lambda < 10) or as "
       "an anode (Cu, Co, Mo, Cr, Fe, Ag; their Ka1 lines)"},
      {"--systems unknown",
       {{"peaks.csv", nacl}},
       {"--systems", "cubic,foo", "peaks.csv"},
       "--systems: no system \"foo\""},
      {"--max-unindexed above 3",
       {{"peaks.csv", nacl}},
       {"--max-unindexed", "5", "peaks.csv"},
       "--max-unindexed: expected 0 to 3, not 5"},
      {"--beta below 90",
       {{"peaks.csv", nacl}},
       {"--beta", "80,90", "peaks.csv"},
       "--beta: expected 90 <= min < max < 180, not 80.00,90.00"},
      {"--beta not a number",
       {{"peaks.csv", nacl}},
       {"--beta", "95x,110", "peaks.csv"},
       "--beta: cannot read \"95x\" as a number"},
      {"--threads negative",
       {{"peaks.csv", nacl}},
       {"--threads", "-1", "peaks.csv"},
       "--threads: expected 0 (every CPU allowed) to 1024, not -1"},
      {"--classic over another input data file",
       {{"GRIDEX.DAT", nacl_classic}, {"cl/GRIDEX.DAT", "another problem\r\n"}},
       {"--classic", "cl", "GRIDEX.DAT"},
       "cl/GRIDEX.DAT: exists and differs from the input; --classic would overwrite it"},
      {"an output that is the input",
       {{"peaks.csv", nacl}},
       {"--json", "peaks.csv", "peaks.csv"},
       "--json: peaks.csv is an input of this run; it would be overwritten",
       false},
      {"two outputs of one name",
       {{"peaks.csv", nacl}},
       {"--json", "r.out", "--html", "r.out", "peaks.csv"},
       "--json and --html would both write r.out",
       false},
      {"an empty output name",
       {{"peaks.csv", nacl}},
       {"--json", "", "peaks.csv"},
       "--json: an empty value; expected a name or a value",
       false},
      {"an empty thread count",
       {{"peaks.csv", nacl}},
       {"--threads", "", "peaks.csv"},
       "--threads: an empty value; expected a number"},
      {"an output named as a folder",
       {{"peaks.csv", nacl}, {"out/", ""}},
       {"--cif", "out/", "peaks.csv"},
       "--cif: out/ is a folder; a file name is expected",
       false},
      {"an output inside a file",
       {{"peaks.csv", nacl}},
       {"--json", "peaks.csv/r.json", "peaks.csv"},
       "--json: peaks.csv is a file, not a folder",
       false},
      {"an option given twice",
       {{"peaks.csv", nacl}},
       {"--json", "a.json", "--json", "b.json", "peaks.csv"},
       "--json: given more than once (see --help)",
       false},
      {"an edge beyond any crystal",
       {{"peaks.csv", nacl}},
       {"--max-edge", "1e308", "peaks.csv"},
       "--max-edge: expected 0.5 to 1000 A, not 1e+308"},
      {"a density of no solid",
       {{"peaks.csv", nacl}},
       {"--formula-weight", "58.4", "--density", "0.000004", "peaks.csv"},
       "--density: expected 0.05 to 30 g/cm^3, not 4e-06"},
      {"-o with two inputs of one stem",
       {{"a/peaks.csv", nacl}, {"b/peaks.csv", nacl}},
       {"-o", "out", "a/peaks.csv", "b/peaks.csv"},
       "-o: a/peaks.csv and b/peaks.csv would both write peaks.json",
       false},
  };
}

TEST(CliRefusals, OneLineStatus2AndNothingWritten) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    put(box, "earlier.json", "{\"from\": \"an earlier run\"}\n");
    for (const auto& [name, bytes] : c.files) put(box, name, bytes);
    const auto before = tree_of(box.work());
    std::vector<std::string> args;
    if (c.single) args = {"--json", "earlier.json", "--html", "page.html"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_index(box, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kErr + c.diagnostic + "\n");
    EXPECT_TRUE(r.out.empty()) << "stdout: " << r.out.substr(0, 300);
    const auto after = tree_of(box.work());
    EXPECT_TRUE(after == before) << "the directory changed; now: "
                                 << ::testing::PrintToString(listing_of(box.work()));
  }
}

// ---- Outputs ----

// A console that cannot be written is a failed output (status 3), not a result; the files are
// still written.
TEST(CliOutputs, AConsoleThatCannotBeWrittenIsStatus3) {
  for (const auto console : {RunSetup::Console::ClosedPipe, RunSetup::Console::Closed}) {
    Sandbox box;
    put(box, "peaks.csv", slurp(imperfect("nacl-impurity1")));
    RunSetup setup;
    setup.program = kExe;
    setup.args = {"-q", "--systems", "cubic", "--json", "r.json", "peaks.csv"};
    setup.console = console;
    setup.timeout = std::chrono::seconds(60);
    const RunResult r = box.run(setup);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kErr + "standard output: cannot write the results\n");
    EXPECT_TRUE(fs::exists(box / "r.json"));
  }
}

// An output folder that cannot be written is found before the search, not after it.
TEST(CliOutputs, AnUnwritableFolderFailsBeforeTheSearch) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in any folder";
  Sandbox box;
  put(box, "peaks.csv", slurp(imperfect("nacl-impurity1")));
  put(box, "ro/");
  fs::permissions(box / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const auto began = std::chrono::steady_clock::now();
  const RunResult r =
      run_index(box, {"-q", "--systems", "monoclinic", "--json", "ro/r.json", "peaks.csv"});
  fs::permissions(box / "ro", fs::perms::owner_all);
  EXPECT_EQ(r.status, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(r.err.rfind(kErr + "--json: ro/r.json: cannot write in ro: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Runs the front end in the sandbox, sends `sig` after `delay`, and gives its exit status
// and how long it took to end after the signal.
std::pair<int, double> signalled_run(const Sandbox& box, std::vector<std::string> args,
                                     std::chrono::milliseconds delay, int sig) {
  std::vector<std::string> words{kExe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = box.work().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(kExe.c_str(), argv.data());
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, sig);
  const auto sent = std::chrono::steady_clock::now();
  // A run that does not end within a minute of the signal fails the test, and is killed.
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(60)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {-1, 60.0};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
}

// A run ended by a signal writes what it found marked incomplete and exits with 128 + the
// signal's number; an earlier result of the same name stays, the incomplete one goes beside.
TEST(CliOutputs, ASignalEndsTheRunAndAnEarlierResultStays) {
  for (const int sig : {SIGTERM, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(sig);
    Sandbox box;
    put(box, "peaks.csv", slurp(imperfect("lifepo4-impurity2")));
    const std::string earlier = "{\"complete\": true}\n";
    put(box, "r.json", earlier);
    const auto [status, took] =
        signalled_run(box,
                      {"-q", "--systems", "monoclinic,triclinic", "--max-unindexed", "2", "--json",
                       "r.json", "peaks.csv"},
                      std::chrono::milliseconds(1500), sig);
    EXPECT_EQ(status, 128 + sig);
    EXPECT_EQ(slurp(box / "r.json"), earlier);
    ASSERT_TRUE(fs::exists(box / "r.json.incomplete"));
    EXPECT_FALSE(json_file(box / "r.json.incomplete")["complete"].get<bool>());
  }
}

// Lines at 170-175 degrees make every box of the triclinic search pass: one level-1 segment
// holds minutes of work, and the halving of one root of its grid minutes before it lists a
// box. A stop request is taken at the next box accepted or halved, not the next segment (the
// run ignored Ctrl-C there). Alone, the monoclinic step takes about 2.5 s and the triclinic
// one then runs for minutes: a signal after 1 s and after 4 s reaches each of them.
TEST(CliOutputs, CtrlCEndsASearchWithinItsSegment) {
  for (const int after_ms : {1000, 4000}) {
    SCOPED_TRACE(after_ms);
    Sandbox box;
    put(box, "hi.csv", "two_theta\n170\n171\n172\n173\n174\n175\n");
    const auto [status, took] =
        signalled_run(box, {"-q", "--threads", "6", "--json", "hi.json", "hi.csv"},
                      std::chrono::milliseconds(after_ms), SIGINT);
    EXPECT_EQ(status, 130);
    EXPECT_LT(took, kSanitized ? 30.0 : 5.0);  // about 0.1 s alone; the suite runs in parallel
    ASSERT_TRUE(fs::exists(box / "hi.json"));
    EXPECT_FALSE(json_file(box / "hi.json")["complete"].get<bool>());
  }
}

// A line error finer than any instrument's is taken, and said; the zero-shift search slices
// as if it were 0.002°, in bounded memory (1e-6° made 200,000 slices and took 12 GB).
TEST(CliOutputs, ALineErrorFinerThanAnyInstrumentIsSaidAndBounded) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory";
  Sandbox box;
  std::string list = "two_theta,error\n";
  bool first = true;
  std::istringstream in(slurp(imperfect("nacl-impurity1")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    list += line.substr(0, line.find(',')) + (first ? ",1e-6\n" : ",0.03\n");
    first = false;
  }
  put(box, "fine.csv", list);
  RunSetup setup;
  setup.program = kExe;
  setup.args = {"-q", "--threads", "2", "fine.csv"};
  setup.limits = {{RLIMIT_AS, rlim_t{400} << 20}};
  setup.timeout = std::chrono::seconds(60);
  const RunResult r = box.run(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 line has a 2theta error below 0.002 deg"), std::string::npos);
}

// An input that cannot be read says why, not "no such file".
TEST(CliRefusals, ALoopOfLinksIsSaidToBeOne) {
  Sandbox box;
  fs::create_symlink("loop2", box / "loop1");
  fs::create_symlink("loop1", box / "loop2");
  const RunResult r = run_index(box, {"loop1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kErr + "loop1: Too many levels of symbolic links\n");
}

// A stack limit too small for a run (both programs crashed under ulimit -s 64) is refused in
// one line, status 3.
TEST(CliRefusals, AStackTooSmallIsRefusedByBothPrograms) {
  for (const std::string& program : {kExe, std::string(GRIDEX_EXE)}) {
    SCOPED_TRACE(program);
    Sandbox box;
    put(box, "peaks.csv", slurp(imperfect("nacl-impurity1")));
    put(box, "GRIDEX.DAT", slurp(kData / "imperfect/nacl-impurity1/GRIDEX.DAT"));
    RunSetup setup;
    setup.program = program;
    if (program == kExe) setup.args = {"peaks.csv"};
    setup.limits = {{RLIMIT_STACK, rlim_t{64} << 10}};
    setup.timeout = std::chrono::seconds(60);
    const RunResult r = box.run(setup);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("the stack limit (ulimit -s) of 64 KiB is below the 512 KiB a run needs"),
              std::string::npos)
        << r.err;
  }
}

// Control characters of a file name reach neither the terminal nor the report raw.
TEST(CliOutputs, ControlCharactersOfANameAreEscaped) {
  Sandbox box;
  const std::string name = "a\x1b[31mb\x07.csv";
  put(box, name, slurp(imperfect("nacl-impurity1")));
  const RunResult r = run_index(box, {"-q", "--systems", "cubic", "--html", "r.html", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Input:      a\\x1B[31mb\\x07.csv\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  const std::string page = slurp(box / "r.html");
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find('\x07'), std::string::npos);
}

// The console says how many lines the file had when merging made fewer of them.
TEST(CliOutputs, LinesBeforeMergingAreCounted) {
  Sandbox box;
  put(box, "m.csv", "two_theta\n20\n20.01\n30\n40\n50\n60\n70\n");
  const RunResult r = run_index(box, {"-q", "--systems", "cubic", "m.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Lines:      6 read, 6 searched (7 in the file before merging)\n"),
            std::string::npos)
      << r.out.substr(0, 400);
}

// Names of systems are read as anodes and headers are: any case, blanks around them.
TEST(CliOutputs, SystemsInAnyCaseAndAPeakListOfThreeDigitAngles) {
  Sandbox box;
  put(box, "peaks.csv", slurp(imperfect("nacl-impurity1")));
  put(box, "high.csv", "two_theta\n120\n120.5\n121\n121.5\n122\n122.5\n");
  RunResult r = run_index(box, {"-q", "--systems", "Cubic, TETRAGONAL", "peaks.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A list whose second line is an integer of three digits has the look of a classic file.
  r = run_index(box, {"-q", "--systems", "cubic", "--max-volume", "100", "high.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Lines:      6 read"), std::string::npos) << r.out.substr(0, 400);
}

TEST(CliOutputs, JsonHtmlAndOutputDirectoryOfOneRun) {
  if (kSanitized) GTEST_SKIP() << kSanitizedSkip;
  Sandbox box;
  fs::copy_file(imperfect("nacl-impurity1"), box / "peaks.csv");
  // Not --quiet: with no terminal there is no progress line, stderr stays empty.
  const RunResult r = run_index(box, {"--threads", "2", "--json", "run.json", "--html", "run.html",
                                      "-o", "out", "peaks.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listing_of(box.work()),
            (std::vector<std::string>{"out", "peaks.csv", "run.html", "run.json"}));
  ASSERT_EQ(listing_of(box / "out"), (std::vector<std::string>{"peaks.html", "peaks.json"}));
  // One report, rendered for each target.
  EXPECT_TRUE(slurp(box / "run.json") == slurp(box / "out/peaks.json"));
  EXPECT_TRUE(slurp(box / "run.html") == slurp(box / "out/peaks.html"));
  const std::string html = slurp(box / "run.html");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_TRUE(html.size() > 8 && html.substr(html.size() - 8) == "</html>\n");

  const Json j = json_file(box / "run.json");
  EXPECT_EQ(j["input_file"], "peaks.csv");
  expect_true_lattice_first(j, kData / "imperfect/nacl-impurity1");

  // The console table: its first row is the true lattice, cF with a = 5.6393 A.
  const std::string header = "Lattices, best first:\n";
  const auto table = r.out.find(header);
  ASSERT_NE(table, std::string::npos) << r.out;
  const auto first_row = r.out.find('\n', table + header.size()) + 1;  // past the column heads
  std::istringstream row(r.out.substr(first_row, r.out.find('\n', first_row) - first_row));
  int rank = 0;
  std::string type, system;
  double a = 0;
  row >> rank >> type >> system >> a;
  EXPECT_EQ(rank, 1);
  EXPECT_EQ(type, "cF");
  EXPECT_EQ(system, "cubic");
  EXPECT_NEAR(a, truth_of(kData / "imperfect/nacl-impurity1").cell.a, 0.002);

  if (!have_jsonschema())
    GTEST_SKIP() << "python3 with jsonschema is not installed (Debian: python3-jsonschema): "
                    "the JSON was not validated against its schema";
  EXPECT_EQ(validate({box / "run.json"}), 0);
}

// Under a limit on the address space the run takes as many threads as fit: fifteen threads
// with the system's stacks and arenas had ended jadeite-wide under ulimit -v 300000 with
// status 134, and the classic program's measure of a thread had it run out of memory under
// ulimit -v 100000 with 7 threads (3 complete). Under a limit too small for one thread, one
// line and status 3, and the JSON of an earlier run stays as it was.
TEST(CliOutputs, UnderAMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory";
  struct Limited {
    rlim_t kib;
    int status;
  };
  for (const Limited& c : {Limited{200000, 0}, Limited{100000, 0}, Limited{26000, 3}}) {
    SCOPED_TRACE(c.kib);
    Sandbox box;
    fs::copy_file(kData / "jadeite-wide/GRIDEX.DAT", box / "GRIDEX.DAT");
    put(box, "run.json", "earlier");
    RunSetup setup;
    setup.program = kExe;
    setup.args = {"-q", "--json", "run.json", "GRIDEX.DAT"};
    setup.limits = {{RLIMIT_AS, c.kib * 1024}};
    setup.timeout = std::chrono::seconds(120);
    const RunResult r = box.run(setup);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Said: how many threads fit, and each search made again with fewer threads.
    std::istringstream err(r.err);
    std::string last;
    for (std::string line; std::getline(err, line);) {
      EXPECT_EQ(line.rfind(kErr, 0), 0u) << line;
      const bool said = line.find(" fit in the address space limit of ") != std::string::npos ||
                        line.find("; searching again with ") != std::string::npos;
      if (!said) last = line;
    }
    if (c.status == 0) {
      EXPECT_EQ(last, "") << r.err;
      expect_true_lattice_first(json_file(box / "run.json"), kData / "jadeite-wide");
    } else {
      EXPECT_EQ(last.rfind(kErr + "GRIDEX.DAT: not enough memory for the run (1 search thread", 0),
                0u)
          << r.err;
      EXPECT_EQ(slurp(box / "run.json"), "earlier");
    }
  }
}

TEST(CliOutputs, SeveralInputsEachDoneWhenOneIsRefused) {
  if (kSanitized) GTEST_SKIP() << kSanitizedSkip;
  Sandbox box;
  fs::copy_file(imperfect("nacl-impurity1"), box / "nacl.csv");
  fs::copy_file(imperfect("zno-zero-shift"), box / "zno.csv");
  put(box, "bad.csv", "two_theta\n27.37\n31.71\n45.46\n53.88\n56.48\n66.24\n75.3O\n");
  const RunResult r =
      run_index(box, {"-q", "--threads", "2", "-o", "out", "nacl.csv", "bad.csv", "zno.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kErr +
                       "bad.csv: line 8, column 1: cannot read \"75.3O\" as a number "
                       "(2theta, degrees)\n");
  EXPECT_EQ(listing_of(box / "out"),
            (std::vector<std::string>{"nacl.html", "nacl.json", "zno.html", "zno.json"}));
  // Each console report under its file's name, in the order given.
  const auto nacl = r.out.find("== nacl.csv\n"), zno = r.out.find("== zno.csv\n");
  EXPECT_NE(nacl, std::string::npos);
  EXPECT_NE(zno, std::string::npos);
  EXPECT_LT(nacl, zno);
  EXPECT_EQ(r.out.find("== bad.csv"), std::string::npos);
  EXPECT_EQ(count_of(r.out, "\nRun time: "), 2u);
  for (const auto& [stem, problem] :
       {std::pair{"nacl", "nacl-impurity1"}, std::pair{"zno", "zno-zero-shift"}}) {
    SCOPED_TRACE(stem);
    const Json j = json_file(box / "out" / (std::string(stem) + ".json"));
    EXPECT_EQ(j["input_file"], std::string(stem) + ".csv");
    expect_true_lattice_first(j, kData / "imperfect" / problem);
  }
}

// ---- The classic listing ----

const fs::path kGolden = kSource / "tests" / "golden";

std::vector<std::string> golden_with_input_data_file() {
  std::vector<std::string> names;
  for (const std::string& name : listing_of(kGolden)) {
    if (fs::exists(kGolden / name / "GRIDEX.DAT")) names.push_back(name);
  }
  return names;
}

class CliClassic : public ::testing::TestWithParam<std::string> {};

// --classic DIR writes what the classic program writes from the same input data file, byte
// for byte. The front end's own search is limited to cubic cells to keep the run short; the
// classic run takes every setting from the file, so no option of the front end shows in it.
TEST_P(CliClassic, ListingAndSummaryAsTheGoldenFiles) {
  const fs::path golden = kGolden / GetParam();
  Sandbox box;
  fs::copy_file(golden / "GRIDEX.DAT", box / "GRIDEX.DAT");
  const RunResult r = run_index(
      box, {"-q", "--threads", "2", "--systems", "cubic", "--classic", "cl", "GRIDEX.DAT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(listing_of(box / "cl"),
            (std::vector<std::string>{"GRIDEX.DAT", "GRIDEX.RES", "gridex.sum"}));
  EXPECT_TRUE(slurp(box / "cl/GRIDEX.DAT") == slurp(golden / "GRIDEX.DAT"));
  for (const char* name : {"GRIDEX.RES", "gridex.sum"}) {
    SCOPED_TRACE(name);
    const std::string want = slurp(golden / name), got = slurp(box / "cl" / name);
    const auto at = std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first;
    EXPECT_TRUE(want == got) << "first difference at byte " << (at - want.begin()) << " of "
                             << want.size() << " (" << got.size() << " written)";
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, CliClassic, ::testing::ValuesIn(golden_with_input_data_file()),
                         [](const auto& param) {
                           std::string n = param.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// ---- On a terminal ----

struct TerminalRun {
  int status = -1;
  std::string terminal;  // all the program wrote on its terminal, as the terminal shows it
  std::string err;       // its stderr, when a pipe
  std::chrono::milliseconds ctrl_c_to_exit{0};
};

// The progress line is drawn from the start of a line, "\r[step] ...": the terminal's own
// line ends (CR LF) never put a CR before '['.
std::size_t progress_draws(const std::string& text) {
  return count_of(text, "\r[");
}

// Runs gridex-index in dir on a new pseudo-terminal, its controlling terminal and its
// standard input, output and, unless err_to_pipe, error. With ctrl_c, types Ctrl-C on that
// terminal once a second has passed and the progress line has been drawn twice, as a user
// who watches it would.
TerminalRun run_on_terminal(const fs::path& dir, std::vector<std::string> args, bool err_to_pipe,
                            bool ctrl_c) {
  std::vector<std::string> env = {"LANG=C", "TERM=xterm"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  std::vector<char*> envp, argv = {const_cast<char*>(kExe.c_str())};
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string where = dir.string();

  TerminalRun run;
  int err_pipe[2] = {-1, -1};
  if (err_to_pipe && ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (pid == 0) {
    // The kernel's default terminal settings: ISIG makes the Ctrl-C typed a SIGINT of the
    // foreground group, which is the program's.
    if (err_to_pipe) {
      ::dup2(err_pipe[1], 2);
      ::close(err_pipe[0]);
      ::close(err_pipe[1]);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    ::execve(kExe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (err_to_pipe) ::close(err_pipe[1]);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto ctrl_c_at = Clock::time_point::max();
  bool terminal_open = true, err_open = err_to_pipe;
  while (terminal_open || err_open) {
    pollfd fds[2] = {{master, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    ::poll(fds, err_open ? 2 : 1, 20);
    char buf[4096];
    if (terminal_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        run.terminal.append(buf, static_cast<std::size_t>(n));
      } else {
        terminal_open = false;  // EIO: the program's side is closed
      }
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
      if (n > 0) {
        run.err.append(buf, static_cast<std::size_t>(n));
      } else {
        err_open = false;
      }
    }
    const auto now = Clock::now();
    if (ctrl_c && ctrl_c_at == Clock::time_point::max() &&
        now - started >= std::chrono::seconds(1) && progress_draws(run.terminal) >= 2) {
      EXPECT_EQ(::write(master, "\x03", 1), 1);
      ctrl_c_at = now;
    }
    if (now - started > std::chrono::seconds(120)) {
      ADD_FAILURE() << "the program did not end within 120 s";
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (ctrl_c_at != Clock::time_point::max()) {
    run.ctrl_c_to_exit =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ctrl_c_at);
  }
  ::close(master);
  if (err_to_pipe) ::close(err_pipe[0]);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ADD_FAILURE() << "the program died of signal " << WTERMSIG(status);
  for (const char* report : {"runtime error: ", "AddressSanitizer", "LeakSanitizer",
                             "ThreadSanitizer", "UndefinedBehaviorSanitizer"}) {
    if (run.terminal.find(report) != std::string::npos ||
        run.err.find(report) != std::string::npos) {
      ADD_FAILURE() << "sanitizer report from the program:\n" << run.terminal << run.err;
      break;
    }
  }
  return run;
}

// A run of some seconds (the monoclinic search of jadeite) shows its progress, redrawn in
// place; Ctrl-C ends it with status 130 and what it had found, on the console and in the
// JSON, marked incomplete. A second in, the search is still above monoclinic and has kept
// nothing yet: the interruption alone is checked.
TEST(CliTerminal, ProgressRedrawnThenCtrlCEndsTheRunIncomplete) {
  Sandbox box;
  fs::copy_file(kData / "jadeite/GRIDEX.DAT", box / "GRIDEX.DAT");
  const TerminalRun r = run_on_terminal(
      box.work(), {"--threads", "2", "--json", "run.json", "GRIDEX.DAT"}, false, true);
  ASSERT_GE(progress_draws(r.terminal), 2u) << r.terminal;
  EXPECT_EQ(r.status, 130) << r.terminal;
  EXPECT_LT(r.ctrl_c_to_exit, std::chrono::seconds(10));
  // The progress line is wiped before the report is written over it.
  const auto last_draw = r.terminal.rfind("\r[");
  const auto wiped = r.terminal.find("\r\033[K", last_draw);
  const auto report = r.terminal.find("gridex-index ");
  EXPECT_LT(last_draw, wiped);
  EXPECT_LT(wiped, report);
  EXPECT_NE(report, std::string::npos);
  EXPECT_NE(r.terminal.find("\r\nINCOMPLETE: interrupted; "), std::string::npos) << r.terminal;
  ASSERT_TRUE(fs::exists(box / "run.json"));
  const Json j = json_file(box / "run.json");
  EXPECT_EQ(j["complete"], false);
  if (have_jsonschema()) {
    EXPECT_EQ(validate({box / "run.json"}), 0);
  }
}

// The progress line goes to stderr when it is a terminal, and only then; --quiet drops it. The
// first segment of a scan draws it: the cubic search alone is enough.
TEST(CliTerminal, ProgressOnlyOnATerminalAndNotQuiet) {
  struct Case {
    const char* name;
    bool err_to_pipe, quiet, progress;
  };
  const Case cases[] = {
      {"stdout and stderr on the terminal", false, false, true},
      {"stderr a pipe", true, false, false},
      {"--quiet", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    fs::copy_file(imperfect("nacl-impurity1"), box / "peaks.csv");
    std::vector<std::string> args = {"--threads", "2", "--systems", "cubic", "peaks.csv"};
    if (c.quiet) args.insert(args.begin(), "--quiet");
    const TerminalRun r = run_on_terminal(box.work(), args, c.err_to_pipe, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.terminal.find("Lattices, best first:"), std::string::npos) << r.terminal;
    if (c.progress) {
      EXPECT_GE(progress_draws(r.terminal), 1u) << r.terminal;
    } else {
      EXPECT_EQ(progress_draws(r.terminal), 0u) << r.terminal;
      EXPECT_EQ(r.terminal.find("\033[K"), std::string::npos);
    }
    EXPECT_EQ(r.err, "");
  }
}

// ---- GNU parallel ----

// The directory on PATH that holds an executable of this name; empty when none does.
fs::path on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return dir;
  }
  return {};
}

// Many peak lists indexed side by side, one process each, as the README shows: -o out/{//}
// mirrors the input folders under out/, so that lists of one name do not collide.
TEST(CliParallel, ReadmeLineIndexesEveryList) {
  if (kSanitized) GTEST_SKIP() << kSanitizedSkip;
  if (on_path("parallel").empty())
    GTEST_SKIP() << "GNU parallel is not on PATH (Debian: parallel): the line is not tried";
  const std::vector<std::string> problems = {"catio3-impurity-zero", "lifepo4-impurity2",
                                             "nacl-impurity1", "rutile-lowstart", "zno-zero-shift"};
  Sandbox box;
  for (const std::string& p : problems) put(box, "data/" + p + "/peaks.csv", slurp(imperfect(p)));
  const std::string home = (box.work().parent_path() / "home").string();
  fs::create_directories(home);
  RunSetup setup;
  setup.program = "/bin/sh";
  setup.args = {"-c",
                "parallel --will-cite -j4 gridex-index -q --threads 2 -o out/{//} {} ::: "
                "data/*/peaks.csv"};
  setup.env = {"LANG=C", "HOME=" + home,
               "PATH=" + fs::path(kExe).parent_path().string() + ":" + std::getenv("PATH")};
  setup.timeout = std::chrono::seconds(120);
  const RunResult r = box.run(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(listing_of(box / "out/data"), problems);
  for (const std::string& p : problems) {
    SCOPED_TRACE(p);
    const std::string input = "data/" + p + "/peaks.csv";
    // Each report whole on the console (parallel holds a job's output until it ends).
    EXPECT_EQ(count_of(r.out, "\nInput:      " + input + "\n"), 1u);
    EXPECT_EQ(listing_of(box / "out" / "data" / p),
              (std::vector<std::string>{"peaks.html", "peaks.json"}));
    const Json j = json_file(box / "out" / "data" / p / "peaks.json");
    EXPECT_EQ(j["input_file"], input);
    EXPECT_EQ(j["complete"], true);
    EXPECT_FALSE(j["lattices"].empty());
  }
  EXPECT_EQ(count_of(r.out, "\nRun time: "), problems.size());
}

// ---- Profiles ----

// A measured-like profile (unstripped Cu doublets, Poisson noise) is told from a peak list by
// its content, searched for peaks and indexed: the true lattice first, the search in the
// console and the JSON, and the peaks found written as a list that reads back.
TEST(CliProfiles, AProfileIsSearchedForPeaksAndIndexed) {
  Sandbox box;
  const fs::path dir = kData / "profiles" / "zno-zero-shift";
  put(box, "zno.xye", slurp(dir / "profile.xye"));
  RunResult r = run_index(box, {"-q", "--json", "zno.json", "--peaks-out", "found.csv", "zno.xye"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Profile:    plain x-y text, 2337 points"), std::string::npos)
      << r.out.substr(0, 600);
  EXPECT_NE(r.out.find("default: Cu K-alpha1 + K-alpha2"), std::string::npos);
  EXPECT_NE(r.out.find("\nPeak search:\n"), std::string::npos);
  const Json j = json_file(box / "zno.json");
  expect_true_lattice_first(j, kData / "imperfect" / "zno-zero-shift");
  ASSERT_TRUE(j.contains("profile"));
  EXPECT_EQ(j["profile"]["radiation"]["ka2_ratio"], 0.5);
  int searched = 0;
  for (const Json& p : j["profile"]["peaks"]) searched += p["searched"].get<bool>() ? 1 : 0;
  EXPECT_EQ(searched, static_cast<int>(j["peaks"].size()));
  if (have_jsonschema()) {
    EXPECT_EQ(std::system(("python3 '" + (kSource / "tests/index/validate_json.py").string() +
                           "' '" + (kSource / "docs/gridex-index.schema.json").string() + "' '" +
                           (box / "zno.json").string() + "'")
                              .c_str()),
              0);
  }
  // The peaks found, read back as a peak list, give the same lines.
  r = run_index(box, {"-q", "--json", "again.json", "found.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json again = json_file(box / "again.json");
  ASSERT_EQ(again["peaks"].size(), j["peaks"].size());
  EXPECT_FALSE(again.contains("profile"));
  for (std::size_t i = 0; i < j["peaks"].size(); ++i) {
    EXPECT_NEAR(again["peaks"][i]["two_theta_deg"].get<double>(),
                j["peaks"][i]["two_theta_deg"].get<double>(), 1e-4);
  }
}

TEST(CliProfiles, WhatTheInputIsAndItsRadiationCanBeSaid) {
  Sandbox box;
  put(box, "zno.xye", slurp(kData / "profiles" / "zno-zero-shift" / "profile.xye"));
  put(box, "peaks.csv", slurp(imperfect("nacl-impurity1")));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* fragment;  // of the console (status 0) or of the diagnostic
  };
  const Case cases[] = {
      {{"--peaks-only", "zno.xye"}, 0, "Peak search:"},
      {{"--peaks-only", "-w", "Co", "--ka2-ratio", "0.45", "zno.xye"},
       0,
       "K-alpha2 1.79285 Å, ratio 0.450"},
      {{"--peaks-only", "-w", "1.5406", "zno.xye"}, 0, "none (monochromatic)"},
      {{"--peaks-only", "--wavelength", "1.5406", "--ka2-ratio", "0.5", "zno.xye"},
       2,
       "--ka2-ratio: the beam is monochromatic"},
      {{"--ka2-ratio", "0.5", "peaks.csv"}, 2, "is a peak list, not a profile"},
      {{"--peaks-only", "peaks.csv"}, 2, "is a peak list, not a profile"},
      {{"--profile", "peaks.csv"}, 2, "at least 20 are needed"},
      {{"--profile", "--peaks", "zno.xye"}, 2, "give one of them"},
      // Read as a peak list on purpose, a profile of three columns is refused as one.
      {{"--peaks", "zno.xye"}, 2, "zno.xye: line 3, column 13: a third field"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_index(box, args);
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text.substr(0, 800);
  }
}

}  // namespace
}  // namespace gridex::index
