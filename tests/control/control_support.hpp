#pragma once
// Helpers of the control tests: input data files built from records, read and prepared in
// memory.

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "control/input.hpp"
#include "records/writer.hpp"
#include "search/search_state.hpp"

namespace gridex::test {

/// An input data file: the records joined by CR LF, with a final CR LF.
inline std::string data_file(std::initializer_list<std::string> records) {
  std::string text;
  for (const std::string& r : records) text += r + "\r\n";
  return text;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Records of a text file, LF or CR LF separated; no record after a final terminator.
inline std::vector<std::string> records_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string rec = text.substr(at, end - at);
    if (!rec.empty() && rec.back() == '\r') rec.pop_back();
    out.push_back(rec);
    at = end + 1;
  }
  return out;
}

/// A run prepared from an input text: what prepare_input leaves behind.
struct Prepared {
  RunInput in;
  SearchState S;
  PlanLimits lim;
  StringSink listing, summary;
};

/// Reads (the checks must pass) and prepares the input text.
inline void prepare(const std::string& text, Prepared& p) {
  InputOutcome o = read_input("GRIDEX.DAT", text);
  ASSERT_TRUE(o.input.has_value()) << o.diagnostic;
  p.in = *o.input;
  prepare_input(p.in, p.S, p.lim, p.listing, p.summary);
}

}  // namespace gridex::test

namespace gridex::test {

/// The fields of an input data file, written into their columns.
struct InputText {
  std::string title = "test";
  int NRAIES = 5, ITYPE = 3, ICUB = 1, ITET = 0, IHEX = 0, IORTH = 0, IMONO = 0;
  double AMAX = 10, BMAX = 10, CMAX = 10, VMIN = 0, VMAX = 400, BETMIN = 0, BETMAX = 0;
  double ALAMB = 1.5406, POIDS = 0, DENS = 0, EDENS = 0;
  std::vector<std::pair<double, double>> lines = {
      {5.0, 0.01}, {4.0, 0.01}, {3.0, 0.01}, {2.5, 0.01}, {2.0, 0.01}};

  std::string text() const {
    char buf[128];
    std::string t = title + "\r\n";
    std::snprintf(buf, sizeof buf, "%2d%2d%2d%2d%2d%2d%2d\r\n", NRAIES, ITYPE, ICUB, ITET, IHEX,
                  IORTH, IMONO);
    t += buf;
    std::snprintf(buf, sizeof buf, "%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f\r\n", AMAX, BMAX,
                  CMAX, VMIN, VMAX, BETMIN, BETMAX);
    t += buf;
    std::snprintf(buf, sizeof buf, "%10.5f%10.5f%10.5f%10.5f\r\n", ALAMB, POIDS, DENS, EDENS);
    t += buf;
    for (const auto& [x, e] : lines) {
      std::snprintf(buf, sizeof buf, "%10.4f%10.4f\r\n", x, e);
      t += buf;
    }
    return t;
  }
};

}  // namespace gridex::test
