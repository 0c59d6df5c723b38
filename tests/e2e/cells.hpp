#pragma once
// Test helpers for whole runs: reduced cells (Krivy-Gruber reduction on the G6 vector, with
// a tolerance), the summary records and the report blocks of the listing, the truth files.
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace gridex::testing {

struct Lattice {
  double a, b, c, alpha, beta, gamma;  // Å, degrees
};

inline double volume(const Lattice& x) {
  const double d = M_PI / 180;
  const double ca = std::cos(x.alpha * d), cb = std::cos(x.beta * d), cg = std::cos(x.gamma * d);
  return x.a * x.b * x.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

/// The Niggli-reduced form of the lattice spanned by the cell taken as primitive.
inline Lattice reduce(const Lattice& x) {
  const double d = M_PI / 180;
  double A = x.a * x.a, B = x.b * x.b, C = x.c * x.c;
  double xi = 2 * x.b * x.c * std::cos(x.alpha * d), eta = 2 * x.a * x.c * std::cos(x.beta * d),
         zeta = 2 * x.a * x.b * std::cos(x.gamma * d);
  const double e = 1e-5 * std::cbrt(volume(x) * volume(x));
  auto sgn = [](double v) { return v < 0 ? -1.0 : 1.0; };
  for (int iter = 0; iter < 1000; ++iter) {
    if (A > B + e || (std::fabs(A - B) <= e && std::fabs(xi) > std::fabs(eta) + e)) {
      std::swap(A, B);
      std::swap(xi, eta);
    }
    if (B > C + e || (std::fabs(B - C) <= e && std::fabs(eta) > std::fabs(zeta) + e)) {
      std::swap(B, C);
      std::swap(eta, zeta);
      continue;
    }
    // ξηζ > 0: no element zero and an even number of negative ones.
    const int neg = (xi < -e) + (eta < -e) + (zeta < -e);
    const int zero = (std::fabs(xi) <= e) + (std::fabs(eta) <= e) + (std::fabs(zeta) <= e);
    if (zero == 0 && neg % 2 == 0) {
      xi = std::fabs(xi);
      eta = std::fabs(eta);
      zeta = std::fabs(zeta);
    } else {
      xi = -std::fabs(xi);
      eta = -std::fabs(eta);
      zeta = -std::fabs(zeta);
    }
    if (std::fabs(xi) > B + e || (std::fabs(xi - B) <= e && 2 * eta < zeta - e) ||
        (std::fabs(xi + B) <= e && zeta < -e)) {
      C = B + C - xi * sgn(xi);
      eta = eta - zeta * sgn(xi);
      xi = xi - 2 * B * sgn(xi);
      continue;
    }
    if (std::fabs(eta) > A + e || (std::fabs(eta - A) <= e && 2 * xi < zeta - e) ||
        (std::fabs(eta + A) <= e && zeta < -e)) {
      C = A + C - eta * sgn(eta);
      xi = xi - zeta * sgn(eta);
      eta = eta - 2 * A * sgn(eta);
      continue;
    }
    if (std::fabs(zeta) > A + e || (std::fabs(zeta - A) <= e && 2 * xi < eta - e) ||
        (std::fabs(zeta + A) <= e && eta < -e)) {
      B = A + B - zeta * sgn(zeta);
      xi = xi - eta * sgn(zeta);
      zeta = zeta - 2 * A * sgn(zeta);
      continue;
    }
    const double s = xi + eta + zeta + A + B;
    if (s < -e || (std::fabs(s) <= e && 2 * (A + eta) + zeta > e)) {
      C = A + B + C + xi + eta + zeta;
      xi = 2 * B + xi + zeta;
      eta = 2 * A + eta + zeta;
      continue;
    }
    break;
  }
  const double a = std::sqrt(A), b = std::sqrt(B), c = std::sqrt(C);
  return {a,
          b,
          c,
          std::acos(std::clamp(xi / (2 * b * c), -1.0, 1.0)) / d,
          std::acos(std::clamp(eta / (2 * a * c), -1.0, 1.0)) / d,
          std::acos(std::clamp(zeta / (2 * a * b), -1.0, 1.0)) / d};
}

/// Same lattice: reduced cells within rel on the lengths and deg on the angles (an angle
/// near 90° may come out on either side of it).
inline bool same_lattice(const Lattice& x, const Lattice& y, double rel = 0.003, double deg = 0.3) {
  const Lattice p = reduce(x), q = reduce(y);
  auto len = [&](double u, double v) { return std::fabs(u - v) <= rel * v; };
  auto ang = [&](double u, double v) {
    return std::fabs(u - v) <= deg || (std::fabs(u - 90) < 1 && std::fabs(180 - u - v) <= deg);
  };
  return len(p.a, q.a) && len(p.b, q.b) && len(p.c, q.c) && ang(p.alpha, q.alpha) &&
         ang(p.beta, q.beta) && ang(p.gamma, q.gamma);
}

/// One record of the summary file: ' ', 6F9.4, F10.2, F6.1, I6.
struct SummaryRecord {
  Lattice cell;
  double volume, M;
  int lines;
};

inline std::optional<SummaryRecord> parse_summary_record(const std::string& r) {
  if (r.size() < 1 + 54 + 10 + 6 + 6) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t w, double& out) {
    const std::string f = r.substr(at, w);
    if (f.find('*') != std::string::npos) {
      out = HUGE_VAL;
      return true;
    }
    std::istringstream in(f);
    return static_cast<bool>(in >> out);
  };
  SummaryRecord s{};
  double v[6], n = 0;
  for (int i = 0; i < 6; ++i) {
    if (!num(1 + 9 * static_cast<std::size_t>(i), 9, v[i])) return std::nullopt;
  }
  if (!num(55, 10, s.volume) || !num(65, 6, s.M) || !num(71, 6, n)) return std::nullopt;
  s.cell = {v[0], v[1], v[2], v[3], v[4], v[5]};
  s.lines = static_cast<int>(n);
  return s;
}

/// The cell reports of a listing in order: whether each one is a refined cell ("ECARTS-TYPES")
/// that the acceptance test kept (no "SOLUTION NON AFFINE" after it).
inline std::vector<bool> accepted_reports(const std::vector<std::string>& listing) {
  std::vector<bool> out;
  bool refined = false, open = false;
  const std::string separator = "0" + std::string(50, ' ') + "---------";
  for (const auto& r : listing) {
    if (r.find("S Y S T E M E") != std::string::npos) {
      if (open) out.push_back(refined);
      open = true;
      refined = false;
    } else if (r.find("ECARTS-TYPES") != std::string::npos) {
      refined = true;
    } else if (open && r.find("SOLUTION NON AFFINE") != std::string::npos) {
      refined = false;
    } else if (open && r == separator) {
      out.push_back(refined);
      open = false;
    }
  }
  if (open) out.push_back(refined);
  return out;
}

/// A number field of a flat JSON object, e.g. json_cell(text, "niggli_primitive").
inline std::optional<Lattice> json_cell(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  const auto open = json.find('{', at), close = json.find('}', at);
  const std::string body = json.substr(open, close - open);
  auto field = [&](const char* name) {
    const auto p = body.find(std::string("\"") + name + "\"");
    return std::stod(body.substr(body.find(':', p) + 1));
  };
  return Lattice{field("a"), field("b"), field("c"), field("alpha"), field("beta"), field("gamma")};
}

}  // namespace gridex::testing
