// _gridex: the front end's library for Python, under the gridex package (python/gridex). The
// search runs on a thread of its own while the calling thread waits without the GIL, waking
// often to pass the progress on and to take Ctrl-C: the interpreter runs signal handlers on
// its main thread only, so that is where an interrupt is noticed and turned into a stop.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/cli.hpp"
#include "index/input_error.hpp"
#include "index/render_cif.hpp"
#include "index/render_html.hpp"
#include "index/render_json.hpp"
#include "index/run.hpp"

namespace py = pybind11;
namespace gi = gridex::index;

namespace {

// A finished run: the report, rendered on request.
struct Report {
  gi::RunReport report;
  std::string json() const { return gi::render_json(report); }
  std::string html() const { return gi::render_html(report); }
  std::string cif(std::size_t index) const {
    if (index >= report.lattices.size()) throw py::index_error("no lattice of that rank");
    return gi::render_cif(report, index);
  }
};

// What the search thread shares with the waiting one.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::optional<gi::RunProgress> progress;  // the latest, not yet passed on
  std::exception_ptr error;
};

py::dict progress_dict(const gi::RunProgress& p) {
  py::dict d;
  d["step"] = p.step;
  d["system"] = gi::system_name(p.system);
  d["volume_range"] = py::make_tuple(p.vmin, p.vmax);
  d["share"] = p.share;
  d["cells"] = p.settings;
  d["seconds"] = p.seconds;
  return d;
}

Report run(const std::vector<std::string>& options, const std::string& input,
           const std::optional<std::string>& text, const py::object& progress) {
  gi::PreparedRun prepared;
  try {
    prepared = gi::prepare_run(options, input, text ? &*text : nullptr);
  } catch (const gi::InputError& e) {
    throw py::value_error(e.what());
  }
  std::atomic<bool> stop{false};
  Shared shared;
  Report out;
  gi::RunControl control;
  control.threads = prepared.threads;
  control.stop = &stop;
  if (!progress.is_none()) {
    control.progress = [&shared](const gi::RunProgress& p) {
      const std::lock_guard lock(shared.m);
      shared.progress = p;
    };
  }
  // The search and its workers never take Ctrl-C: the interpreter's own threads do, and its
  // main thread turns it into KeyboardInterrupt below. (Threads inherit the mask.)
  struct Masked {  // the caller's mask comes back however the thread's start ends
    sigset_t before;
    Masked() {
      sigset_t interrupts;
      sigemptyset(&interrupts);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&interrupts, sig);
      }
      pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    }
    ~Masked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  };
  std::optional<Masked> masked(std::in_place);
  std::thread search([&] {
    try {
      out.report = gi::run_index(prepared.problem, control);
      out.report.program_version = gi::program_version();
    } catch (...) {
      const std::lock_guard lock(shared.m);
      shared.error = std::current_exception();
    }
    {
      const std::lock_guard lock(shared.m);
      shared.finished = true;
    }
    shared.cv.notify_all();
  });
  masked.reset();
  // Ends the search and waits for it, without the GIL (its last cells may take a moment).
  const auto finish = [&] {
    stop.store(true);
    const py::gil_scoped_release released;
    search.join();
  };
  for (;;) {
    std::optional<gi::RunProgress> latest;
    bool finished = false;
    {
      const py::gil_scoped_release released;
      std::unique_lock lock(shared.m);
      shared.cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared.finished; });
      finished = shared.finished;
      latest.swap(shared.progress);
    }
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (latest) progress(progress_dict(*latest));
    } catch (...) {
      finish();
      throw;
    }
    if (finished) break;
  }
  search.join();
  if (shared.error) std::rethrow_exception(shared.error);
  return out;
}

}  // namespace

PYBIND11_MODULE(_gridex, m) {
  m.doc() = "The gridex front end's library: index a powder pattern's peak positions.";
  m.attr("__version__") = gi::program_version();
  py::class_<Report>(m, "_Report")
      .def("json", &Report::json, "The report as the command line's JSON.")
      .def("html", &Report::html, "The report as the command line's HTML page.")
      .def("cif", &Report::cif, py::arg("index"), "One lattice (0: the best) as a CIF file.");
  m.def("run", &run, py::arg("options"), py::arg("input"), py::arg("text") = py::none(),
        py::arg("progress") = py::none(),
        "Indexes one input with the command line's options (words, without the input). "
        "Raises ValueError with the command line's message on a refused option or input.");
  m.def(
      "option_help",
      [] {
        std::vector<py::tuple> out;
        for (const gi::OptionHelp& o : gi::option_help()) {
          out.push_back(py::make_tuple(o.name, o.text, o.default_value, o.flag));
        }
        return out;
      },
      "The command line's options: (name, help, default, is_flag) each.");
}
