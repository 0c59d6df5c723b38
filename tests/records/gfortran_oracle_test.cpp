// gfortran as an independent implementation of the record notation.
//
// The test writes case files and one Fortran program into a temporary directory, compiles
// it with gfortran, runs it, and compares its output byte for byte with what the writer and
// the reader make of the same cases (gfortran ends records with LF; the records themselves
// must be equal). Cases: thousands of seeded random single fields written by Iw, Fw.d and
// Ew.d and read by Iw and Fw.d, random layouts walked with REAL or INTEGER lists (records,
// slashes, trailing nX, groups, reversion, lists shorter than the layout), hand-written
// layouts with mixed lists, and multi-record reads from CR LF files.
//
// gfortran is required: the test fails, not skips, when it is missing.
//
// Known differences, where this program follows its own rules and gfortran does otherwise;
// each is pinned by kWriteDifferences / kReadDifferences below, on both sides:
//   writing  -0.0 has no minus sign here (it is no negative value); gfortran writes -0.00.
//   writing  a zero integer part gives up its 0 when no column is free, even with d = 0:
//            F1.0 of 0 is "." here; gfortran fills such fields with asterisks.
//   writing  Infinity and NaN fill the field with asterisks; gfortran spells them out.
//   walking  r('text') is a repeated literal, not a group, so reversion passes over it:
//            'x', 2('ab'), F5.1 with two items writes xabab  1.0 and xabab  2.0 here;
//            gfortran takes 2('ab') as the last outermost group and writes abab  2.0.
//   reading  a field with a sign or a point but no digit ("-", ".", "E5") is refused here;
//            gfortran reads 0.
//   reading  a value beyond the REAL range is refused here; gfortran reads Infinity, and
//            also accepts the words INF and NAN and a Q exponent, which are refused here.
//   reading  an exponent of five digits or more reads like any other here (1E-19999 is 0);
//            gfortran refuses it.

#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "records/reader.hpp"
#include "records/writer.hpp"

namespace gridex {
namespace {

namespace fs = std::filesystem;

std::uint32_t bits_of(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

float float_of(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::string hex8(std::uint32_t b) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X", b);
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// A Fortran character expression for any bytes: printable ASCII in double quotes, other
// bytes through achar().
std::string fortran_string(std::string_view s) {
  if (s.empty()) return "\"\"";
  std::string out;
  bool open = false;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127) {
      if (!open) {
        if (!out.empty()) out += "//";
        out += '"';
        open = true;
      }
      if (c == '"') out += '"';
      out += c;
    } else {
      if (open) out += '"';
      open = false;
      if (!out.empty()) out += "//";
      out += "achar(" + std::to_string(b) + ")";
    }
  }
  if (open) out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------
// The Fortran side. Sections 1 to 4 are driven by case files; section 5 (mixed lists) is
// generated into the source.

const char* const kProgramHead = R"(program oracle
  implicit none
  integer :: ios, w, d, bits, n, i, k, nreads, r, flag, lenrec
  character(len=1) :: kc
  character(len=64) :: fmt
  character(len=4000) :: lay
  character(len=70000) :: buf
  character(len=256) :: fname
  character(len=4) :: ca(64)
  integer :: iv(5000), ia(200)
  real :: rv(200), x

  ! 1. single fields written
  open(10, file='wfield.txt', status='old')
  open(20, file='wfield.out', status='replace')
  do
    read(10, '(A1,1X,I3,1X,I3,1X,Z8)', iostat=ios) kc, w, d, bits
    if (ios /= 0) exit
    if (kc == 'I') then
      write(fmt, '(A,I0,A)') '(I', w, ')'
      write(20, fmt) bits
    else
      write(fmt, '(A,A,I0,A,I0,A)') '(', kc, w, '.', d, ')'
      write(20, fmt) transfer(bits, 1.0)
    end if
  end do
  close(10)
  close(20)

  ! 2. single fields read from a record of its own (an internal file of the record's length)
  open(11, file='rfield.txt', status='old')
  open(21, file='rfield.out', status='replace')
  do
    read(11, '(A1,1X,I3,1X,I3,1X,I6)', iostat=ios) kc, w, d, lenrec
    if (ios /= 0) exit
    read(11, '(A)') buf
    if (kc == 'I') then
      write(fmt, '(A,I0,A)') '(I', w, ')'
      ia(1) = -999
      read(buf(1:lenrec), fmt, iostat=ios) ia(1)
      bits = ia(1)
    else
      write(fmt, '(A,I0,A,I0,A)') '(F', w, '.', d, ')'
      x = -999.0
      read(buf(1:lenrec), fmt, iostat=ios) x
      bits = transfer(x, 0)
    end if
    flag = 0
    if (ios > 0) flag = 1
    if (ios < 0) flag = -1
    if (flag /= 0) bits = 0
    write(21, '(I2,1X,Z8.8)') flag, bits
  end do
  close(11)
  close(21)

  ! 3. layouts walked with a list of INTEGER or REAL items
  open(12, file='wwalk.txt', status='old')
  open(22, file='wwalk.out', status='replace')
  k = 0
  do
    read(12, '(A1,1X,I6)', iostat=ios) kc, n
    if (ios /= 0) exit
    read(12, '(A)') lay
    do i = 1, n
      read(12, '(Z8)') iv(i)
    end do
    k = k + 1
    if (kc == 'I') then
      write(22, '(' // trim(lay) // ')') (iv(i), i = 1, n)
    else
      write(22, '(' // trim(lay) // ')') (transfer(iv(i), 1.0), i = 1, n)
    end if
    write(22, '(A,I0)') '#', k
  end do
  close(12)
  close(22)

  ! 4. reads from files of several records, in sequence
  open(13, file='rwalk.txt', status='old')
  open(23, file='rwalk.out', status='replace')
  do
    read(13, '(I6,1X,A)', iostat=ios) nreads, fname
    if (ios /= 0) exit
    open(30, file=trim(fname), status='old')
    do r = 1, nreads
      read(13, '(A1,1X,I6)') kc, n
      read(13, '(A)') lay
      rv = -999.0
      ia = -999
      ca = '????'
      if (kc == 'I') then
        read(30, '(' // trim(lay) // ')', iostat=ios) (ia(i), i = 1, n)
      else if (kc == 'F') then
        read(30, '(' // trim(lay) // ')', iostat=ios) (rv(i), i = 1, n)
      else
        read(30, '(' // trim(lay) // ')', iostat=ios) (ca(i), i = 1, n)
      end if
      flag = 0
      if (ios > 0) flag = 1
      if (ios < 0) flag = -1
      if (kc == 'I') then
        write(23, '(I2,*(1X,Z8.8))') flag, (ia(i), i = 1, n)
      else if (kc == 'F') then
        write(23, '(I2,*(1X,Z8.8))') flag, (transfer(rv(i), 0), i = 1, n)
      else
        write(23, '(I2,*(1X,A))') flag, ('[' // ca(i) // ']', i = 1, n)
      end if
    end do
    close(30)
  end do
  close(13)
  close(23)

  ! 5. mixed lists
  open(24, file='mixed.out', status='replace')
)";

const char* const kProgramTail = R"(  close(24)
end program oracle
)";

// ---------------------------------------------------------------------------------------
// Cases.

struct WriteField {
  char kind;  // 'I', 'F', 'E'
  int w, d;
  std::uint32_t bits;  // the REAL's bits, or the INTEGER
};

struct ReadField {
  char kind;  // 'I', 'F'
  int w, d;
  std::string record;
};

struct Walk {
  char kind;  // 'I' or 'F' (REAL items)
  std::string layout;
  std::vector<std::uint32_t> items;
};

struct ReadStep {
  char kind;  // 'I', 'F', 'A' (A4 items)
  std::string layout;
  int n;
};

struct ReadWalk {
  std::string file;  // records, CR LF
  std::vector<ReadStep> steps;
};

struct Mixed {
  std::string layout;
  std::vector<Item> items;
};

std::string ours_field(const WriteField& c) {
  if (c.kind == 'I') return format_int(static_cast<std::int32_t>(c.bits), c.w);
  if (c.kind == 'F') return format_fixed(float_of(c.bits), c.w, c.d);
  return format_exp(float_of(c.bits), c.w, c.d);
}

std::string ours_read(const ReadField& c) {
  std::string layout(1, c.kind == 'I' ? 'I' : 'F');
  layout.append(std::to_string(c.w));
  if (c.kind != 'I') layout.append(".").append(std::to_string(c.d));
  RecordReader reader(c.record);
  std::int32_t i = -999;
  float x = -999.0f;
  ReadOutcome o;
  if (c.kind == 'I') {
    o = reader.read(Layout(layout), {&i});
  } else {
    o = reader.read(Layout(layout), {&x});
  }
  // An empty text has no record at all; a record of length 0 inside a file reads as
  // blanks. The cases hold no empty record.
  const int flag = o.status == ReadStatus::Done ? 0 : o.status == ReadStatus::BadField ? 1 : -1;
  const std::uint32_t b = flag != 0       ? 0
                          : c.kind == 'I' ? static_cast<std::uint32_t>(i)
                                          : bits_of(x);
  char s[32];
  std::snprintf(s, sizeof s, "%2d %08X", flag, b);
  return s;
}

// Writing differences, documented above: our text, then gfortran's.
struct WriteDifference {
  WriteField field;
  const char* ours;
  const char* gfortran;
};
const WriteDifference kWriteDifferences[] = {
    {{'F', 6, 2, 0x80000000u}, "  0.00", " -0.00"},
    {{'E', 11, 4, 0x80000000u}, " 0.0000E+00", "-0.0000E+00"},
    {{'F', 1, 0, 0x00000000u}, ".", "*"},
    {{'F', 2, 0, 0xBE4CCCCDu}, "-.", "**"},  // -0.2
    {{'F', 4, 0, 0x7F800000u}, "****", " Inf"},
    {{'F', 10, 2, 0xFF800000u}, "**********", " -Infinity"},
    {{'E', 10, 3, 0x7FC00000u}, "**********", "       NaN"},
};

// Reading differences: the field, our outcome, gfortran's (flag and bits, as printed).
struct ReadDifference {
  ReadField field;
  const char* ours;
  const char* gfortran;
};
const ReadDifference kReadDifferences[] = {
    {{'F', 5, 2, "  -  "}, " 1 00000000", " 0 00000000"},
    {{'F', 5, 2, "  .  "}, " 1 00000000", " 0 00000000"},
    {{'F', 5, 2, "  E5 "}, " 1 00000000", " 0 00000000"},
    {{'F', 9, 0, "1E-19999"}, " 0 00000000", " 1 00000000"},
    {{'F', 9, 0, "0E99999"}, " 0 00000000", " 1 00000000"},
    {{'F', 8, 0, "1E99"}, " 1 00000000", " 0 7F800000"},
    {{'F', 14, 0, "-3.4028236E38"}, " 1 00000000", " 0 FF800000"},
    {{'F', 5, 0, "inf"}, " 1 00000000", " 0 7F800000"},
    {{'F', 5, 0, "1.5Q2"}, " 1 00000000", " 0 43160000"},
};

// Whether our field is one of the documented writing differences by its kind: a zero
// integer part that left no digit at all.
bool no_digit(const std::string& s) {
  return s.find_first_of("0123456789") == std::string::npos && s.find('.') != std::string::npos;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : g_(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g_); }
  bool chance(double p) { return real(0, 1) < p; }

  // A REAL that exercises Fw.d: around the rounding place, across the width, ties.
  float fixed_value(int w, int d) {
    float x = 0.0f;
    switch (uniform(0, 5)) {
      case 0:  // any magnitude from below the last place to beyond the width
        x = static_cast<float>(std::pow(10.0, real(-d - 2, w)) * real(0.1, 1.0));
        break;
      case 1: {  // an exact binary tie at some decimal place
        const int k = uniform(1, 12);
        x = static_cast<float>(std::ldexp(static_cast<double>(uniform(0, 1 << 20)) + 0.5, -k));
        break;
      }
      case 2: {  // next to a rounding boundary at d places
        const double unit = std::pow(10.0, -d);
        const double m = std::floor(real(0, std::pow(10.0, std::min(w, 7)))) * unit + unit / 2;
        x = static_cast<float>(m);
        for (int s = uniform(-2, 2); s != 0; s += s > 0 ? -1 : 1) {
          x = std::nextafter(x, s > 0 ? 1e30f : -1e30f);
        }
        break;
      }
      case 3:  // just below a power of ten
        x = std::nextafter(static_cast<float>(std::pow(10.0, uniform(-3, 8))), 0.0f);
        break;
      case 4:  // small values that round to zero or to the last place
        x = static_cast<float>(real(0, 2) * std::pow(10.0, -d));
        break;
      default:
        x = static_cast<float>(uniform(0, 100000)) / static_cast<float>(uniform(1, 64));
        break;
    }
    if (chance(0.4)) x = -x;
    if (x == 0.0f) x = 0.0f;  // no negative zero: a documented difference
    return x;
  }

  float exp_value() {
    switch (uniform(0, 3)) {
      case 0:
        return 0.0f;
      case 1: {  // anywhere, denormals included
        const float x = static_cast<float>(std::pow(10.0, real(-45.5, 38.5)));
        return std::isfinite(x) && x > 0 ? (chance(0.5) ? -x : x) : 1.0f;
      }
      case 2: {  // mantissa about to carry into the next power: 0.99995 and the like
        const double m = 1.0 - std::pow(10.0, -uniform(1, 8)) * real(0.3, 0.7);
        const float x = static_cast<float>(m * std::pow(10.0, uniform(-30, 30)));
        return chance(0.5) ? -x : x;
      }
      default:
        return static_cast<float>(real(-1000, 1000));
    }
  }

  std::int32_t int_value() {
    if (chance(0.02)) return chance(0.5) ? 2147483647 : -2147483647 - 1;
    const double m = std::pow(10.0, real(0, 9.3));
    const auto v = static_cast<std::int32_t>(m);
    return chance(0.4) ? -v : v;
  }

  // Sprinkles blanks into a field text.
  std::string blanks_inside(std::string s) {
    const int n = uniform(0, 3);
    for (int i = 0; i < n; ++i) {
      s.insert(static_cast<std::size_t>(uniform(0, static_cast<int>(s.size()))), 1, ' ');
    }
    return s;
  }

  // Places a field text in w columns (leading and trailing blanks), sometimes as a record
  // that ends inside the field.
  std::string place(const std::string& text, int& w) {
    const int lead = uniform(0, 3), trail = uniform(0, 3);
    w = static_cast<int>(text.size()) + lead + trail;
    std::string rec = std::string(static_cast<std::size_t>(lead), ' ') + text;
    if (chance(0.7)) {
      rec += std::string(static_cast<std::size_t>(trail), ' ');
      if (chance(0.3)) rec += "999";  // beyond the field: must not be read
    }
    return rec;
  }

  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + uniform(0, 9));
    return s;
  }

  ReadField real_field() {
    std::string t;
    if (chance(0.3)) t += chance(0.5) ? '-' : '+';
    const int int_digits = uniform(0, 6);
    const int frac_digits = uniform(0, 6);
    const bool point = chance(0.6);
    t += digits(int_digits);
    if (point) t += '.';
    t += digits(frac_digits);
    if (int_digits + frac_digits == 0) t += digits(1 + uniform(0, 2));
    if (chance(0.4)) {
      const char* forms[] = {"E", "e", "D", "d", "E+", "E-", "D-", "+", "-"};
      t += forms[uniform(0, 8)];
      t += std::to_string(uniform(0, 25));
    }
    ReadField f{'F', 0, uniform(0, 6), ""};
    f.record = place(blanks_inside(t), f.w);
    return f;
  }

  ReadField int_field() {
    std::string t;
    if (chance(0.3)) t += chance(0.5) ? '-' : '+';
    t += digits(uniform(1, 11));
    ReadField f{'I', 0, 0, ""};
    f.record = place(blanks_inside(t), f.w);
    return f;
  }

  // A random layout of literals, nX, slashes, groups and data descriptors of one kind.
  std::string layout(char kind, int depth = 0) {
    std::string s;
    const int n = uniform(1, 5);
    for (int i = 0; i < n; ++i) {
      if (!s.empty()) s += chance(0.8) ? ", " : ",";
      switch (uniform(0, depth < 2 ? 6 : 5)) {
        case 0: {
          // r('text') only inside groups: at the outer level it is a documented difference.
          const char* lits[] = {"'a'", "'='", "' '", "'x y'", "'it''s'", "'--'", "2('ab')"};
          s += lits[uniform(0, depth > 0 ? 6 : 5)];
          break;
        }
        case 1:
          s += std::to_string(uniform(1, 6)) + "X";
          break;
        case 2:
          s += chance(0.5) ? "/" : "2/";
          break;
        case 6: {
          std::string inner = layout(kind, depth + 1);
          // A group of one literal alone is a repeated literal: a second item keeps it a
          // group for both sides.
          if (Layout(inner).program().size() == 1) inner += ", 'z'";
          s += std::to_string(uniform(1, 3)) + "(" + inner + ")";
          break;
        }
        default:
          s += data(kind);
          break;
      }
    }
    return s;
  }

  std::string data(char kind) {
    const std::string r = chance(0.2) ? std::to_string(uniform(2, 3)) : "";
    if (kind == 'I') return r + "I" + std::to_string(uniform(1, 8));
    if (chance(0.7)) {
      const int w = uniform(3, 12);
      return r + "F" + std::to_string(w) + "." + std::to_string(uniform(0, std::min(w - 1, 5)));
    }
    const int w = uniform(7, 14);
    return r + "E" + std::to_string(w) + "." + std::to_string(uniform(1, w - 6));
  }

 private:
  std::mt19937 g_;
};

std::size_t data_count(const Layout& l) {
  std::size_t n = 0;
  for (const auto& d : l.program()) {
    if (d.op == Layout::Op::Int || d.op == Layout::Op::Fixed || d.op == Layout::Op::Exp ||
        d.op == Layout::Op::Chars) {
      ++n;
    }
  }
  return n;
}

bool reversion_has_data(const Layout& l) {
  for (std::size_t i = l.reversion_point(); i < l.program().size(); ++i) {
    const auto op = l.program()[i].op;
    if (op == Layout::Op::Int || op == Layout::Op::Fixed || op == Layout::Op::Exp) return true;
  }
  return false;
}

struct Oracle {
  fs::path dir;
  std::string log;  // compiler and run diagnostics
  bool ran = false;
};

// Compiles and runs the program in dir; returns false (with the log) when either fails.
bool compile_and_run(Oracle& o, const std::string& source) {
  write_file(o.dir / "oracle.f90", source);
  std::string q = "'";  // appended: GCC 12 warns falsely (-Wrestrict) on "x" + std::string
  q.append(o.dir.string()).append("'");
  const std::string compile =
      "cd " + q +
      " && gfortran -O0 -ffree-line-length-none -o oracle oracle.f90 > compile.log 2>&1";
  const int rc = std::system(compile.c_str());
  if (rc != 0) {
    o.log = "gfortran failed (exit " + std::to_string(WEXITSTATUS(rc)) +
            "; is gfortran installed? scripts/install-deps.sh installs it):\n" +
            read_file(o.dir / "compile.log");
    return false;
  }
  const int run = std::system(("cd " + q + " && ./oracle > run.log 2>&1").c_str());
  if (run != 0) {
    o.log = "the Fortran program failed:\n" + read_file(o.dir / "run.log");
    return false;
  }
  o.ran = true;
  return true;
}

class GfortranOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "gridex-fortran-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure())
      fs::remove_all(dir_, ec);
    else
      std::fprintf(stderr, "Fortran case files kept in %s\n", dir_.c_str());
  }
  fs::path dir_;
};

TEST_F(GfortranOracle, WritesAndReadsLikeGfortran) {
  Generator gen(0x5EEDu);

  // --- 1. single fields written
  std::vector<WriteField> wfields;
  for (int n = 0; n < 7000; ++n) {
    const int w = gen.uniform(1, 16);
    const int d = gen.uniform(0, std::min(w, 9));
    wfields.push_back({'F', w, d, bits_of(gen.fixed_value(w, d))});
  }
  for (int n = 0; n < 3000; ++n) {
    const int w = gen.uniform(5, 18);
    const int d = gen.uniform(1, std::min(w, 9));
    wfields.push_back({'E', w, d, bits_of(gen.exp_value())});
  }
  for (int n = 0; n < 1500; ++n) {
    wfields.push_back({'I', gen.uniform(1, 12), 0, static_cast<std::uint32_t>(gen.int_value())});
  }
  const std::size_t n_sweep = wfields.size();
  for (const auto& c : kWriteDifferences) wfields.push_back(c.field);
  {
    std::string t;
    char line[64];
    for (const auto& c : wfields) {
      std::snprintf(line, sizeof line, "%c %3d %3d %08X\n", c.kind, c.w, c.d, c.bits);
      t += line;
    }
    write_file(dir_ / "wfield.txt", t);
  }

  // --- 2. single fields read
  std::vector<ReadField> rfields = {
      {'F', 10, 2, "12345"},
      {'F', 10, 4, "123"},
      {'F', 10, 2, "1234"},
      {'F', 10, 2, "1234."},
      {'F', 10, 5, "1.5406"},
      {'F', 10, 2, "    1 2 3"},
      {'F', 8, 1, "1.5+3"},
      {'F', 8, 1, "1.5-3"},
      {'F', 8, 1, "1.5D2"},
      {'F', 8, 1, "1.5d-2"},
      {'F', 8, 1, "15E2"},
      {'F', 8, 3, " 1 5 E 2"},
      {'F', 9, 0, "-1.5 e +2"},
      {'F', 6, 2, "  "},
      {'F', 6, 2, " "},
      {'F', 5, 0, "-0"},
      {'F', 5, 0, "+.5"},
      {'F', 5, 0, "1.5E "},
      {'F', 5, 0, "1.5x"},
      {'F', 5, 0, "1..5"},
      {'F', 5, 0, "1,5"},
      {'F', 5, 0, "1.5-"},
      {'F', 4, 0, "1\t2"},
      {'F', 3, 0, std::string("1\0", 2)},
      {'F', 3, 0, "1\xB5"},
      {'F', 12, 0, "1E-40"},
      {'F', 12, 0, "1.4E-45"},
      {'F', 12, 0, "1E-60"},
      {'F', 14, 0, "3.4028235E38"},
      {'F', 14, 0, "3.4028234E38"},
      {'F', 40, 0, "123456789012345678901234567890E-30"},
      {'F', 40, 0, "0.000000000000000000000000000000000000000000001"},
      {'F', 12, 0, "16777217"},
      {'F', 12, 0, "0.1"},
      {'F', 20, 9, "1"},
      {'I', 2, 0, "4 1"},
      {'I', 3, 0, "  "},
      {'I', 4, 0, " -12"},
      {'I', 4, 0, "+ 1"},
      {'I', 5, 0, "1 2 3"},
      {'I', 11, 0, "2147483647"},
      {'I', 11, 0, "-2147483648"},
      {'I', 11, 0, "2147483648"},
      {'I', 12, 0, "-2147483649"},
      {'I', 3, 0, "1.0"},
      {'I', 3, 0, "1E2"},
      {'I', 3, 0, "x"},
      {'I', 3, 0, "1-"},
      {'I', 3, 0, " - "},
      {'I', 3, 0, "+"},
  };
  for (int n = 0; n < 6000; ++n) rfields.push_back(gen.real_field());
  for (int n = 0; n < 1000; ++n) rfields.push_back(gen.int_field());
  const std::size_t n_reads = rfields.size();
  for (const auto& c : kReadDifferences) rfields.push_back(c.field);
  {
    std::string t;
    char line[64];
    for (const auto& c : rfields) {
      std::snprintf(line, sizeof line, "%c %3d %3d %6zu\n", c.kind, c.w, c.d, c.record.size());
      t += line + c.record + "\n";
    }
    write_file(dir_ / "rfield.txt", t);
  }

  // --- 3. walks with one kind of item
  std::vector<Walk> walks;
  const auto add_walk = [&](char kind, std::string layout, std::vector<std::uint32_t> items) {
    walks.push_back({kind, std::move(layout), std::move(items)});
  };
  const auto reals = [](std::initializer_list<float> v) {
    std::vector<std::uint32_t> b;
    for (const float x : v) b.push_back(bits_of(x));
    return b;
  };
  const auto ints = [](std::initializer_list<std::int32_t> v) {
    std::vector<std::uint32_t> b;
    for (const std::int32_t x : v) b.push_back(static_cast<std::uint32_t>(x));
    return b;
  };
  add_walk('F', "//10X, 'A'//", {});
  add_walk('F', "5X, 'B', 10X", {});
  add_walk('F', "20X", {});
  add_walk('F', "'a'///'b'", {});
  add_walk('F', "' ', 10X, 30('\xDC\xDF')", {});
  add_walk('F', "33X, F10.3, 36X, F10.3", reals({1.5f, -2.25f, 1000000.0f, 0.0005f, 7.0f}));
  add_walk('F', "' ', 33X, F10.4, 36X, F10.4", reals({1.5406f, 0.0002f, 2.2897f}));
  add_walk('F', "2F10.4", reals({1, 2, 3, 4, 5}));
  add_walk('F', "10X, 'ECARTS-TYPES', 20X, 3(F9.5, 7X), 3X, F7.3/", reals({0.001f, 0.002f}));
  add_walk('F', "10X, 'ECARTS-TYPES', 20X, 3(F9.5, 7X), 3X, F7.3/",
           reals({0.001f, 0.002f, 0.003f}));
  add_walk('F', "10X, 'ECARTS-TYPES', 20X, 3(F9.5, 7X), 3X, F7.3/",
           reals({0.001f, 0.002f, 0.003f, 0.05f}));
  add_walk(
      'F', "3X, 3(F5.0), 5X, 4(F10.5), 3X, 2(F10.5), 3X, 3(F9.3)",
      reals({1, 1, 0, 2.5f, 2.4999f, 0.0001f, 0.002f, 0.16f, 0.16001f, 35.87f, 35.869f, 0.001f}));
  add_walk('F',
           "//10X, '* ECARTS MOYENS'/25X, '<Q> =', E10.4/19X, '<2-THETA> =', E10.4/10X, "
           "'ERREUR MAX. TOLERE =', E10.4",
           reals({1.234e-5f, 0.0123f, 0.03f}));
  add_walk('F', "//10X, '* ECARTS MOYENS'/25X, '<Q> =', E10.4/19X, '<2-THETA> =', E10.4",
           reals({1e-30f}));
  add_walk('F', "(F6.2)", reals({1234.5f, -99.995f, 99.995f}));
  add_walk('F', "I5/", {});
  add_walk('I', "I5/", ints({1, 2}));
  add_walk('I', "' ', 10X, 7(3X, I10)", ints({1, -22, 333, 4444, 55555, -666666, 7777777}));
  add_walk('I', "' ', 10X, 7(3X, I10)", ints({1, 2}));
  add_walk('I', "'0', 10X, 'N'/' ', 10X, 7(3X, I10)", {});
  add_walk('I', "I3,2(I2,1X)", ints({1, 2, 3, 4, 5}));
  add_walk('I', "'h', 2(I1, 2(I2)), 'e'", ints({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  add_walk('I', "'t',(I2,'|'),'e'", ints({1, 2, 3}));
  add_walk('I', "'x', I2, 'y'/'z', I2, 'w'/", ints({1}));
  add_walk('I', "'x', I2, 'y'/'z', I2, 'w'/", ints({1, 2}));
  add_walk('I', "'a', 5X, /, 3X, I3, 4X", ints({5}));
  add_walk('I', "I3", ints({1000, -99, -100}));
  // The documented difference: reversion and r('text').
  const std::size_t reversion_case = walks.size();
  add_walk('F', "'x', 2('ab'), F5.1", reals({1, 2}));
  const std::vector<std::string> reversion_ours = {"xabab  1.0", "xabab  2.0"};
  const std::vector<std::string> reversion_gfortran = {"xabab  1.0", "abab  2.0"};
  for (int n = 0; n < 1500; ++n) {
    const char kind = gen.chance(0.7) ? 'F' : 'I';
    const std::string text = gen.layout(kind);
    const Layout l(text);
    if (!l.has_data() || !reversion_has_data(l)) continue;
    const int count = gen.uniform(0, static_cast<int>(2 * data_count(l) + 2));
    std::vector<std::uint32_t> items;
    for (int i = 0; i < count; ++i) {
      items.push_back(kind == 'I'
                          ? static_cast<std::uint32_t>(gen.int_value() / gen.uniform(1, 100000))
                          : bits_of(gen.fixed_value(8, 2)));
    }
    add_walk(kind, text, items);
  }
  {
    std::string t;
    char line[64];
    for (const auto& w : walks) {
      std::snprintf(line, sizeof line, "%c %6zu\n", w.kind, w.items.size());
      t += line + w.layout + "\n";
      for (const auto b : w.items) t += hex8(b) + "\n";
    }
    write_file(dir_ / "wwalk.txt", t);
  }

  // --- 4. reads over files of several records
  const std::vector<ReadWalk> rwalks = {
      {"4 1\r\n1.5406\r\n", {{'I', "(7I2)", 7}, {'F', "(4F10.5)", 4}, {'F', "F5.0", 1}}},
      {"    1.0000    0.0100\r\n    2.0000    0.0200\r\n    3.0000    0.0300\r\nrest\r\n",
       {{'F', "(2F10.4)", 6}, {'I', "I5", 0}, {'I', "I5", 1}}},
      {"   12\r\nskip\r\n   34   56\r\n\r\n7\r\n",
       {{'I', "I5/", 1}, {'I', "2I5", 2}, {'I', "I5, /, I1", 2}, {'I', "I5", 1}}},
      {"   12\r\n", {{'I', "I5/", 1}}},
      {"1 2 3 4 5 6\r\n7 8\r\n", {{'I', "I2, 2(I2)", 5}, {'I', "2(I2)", 2}}},
      {"TITLE OF THE PROBLEM\r\nlast", {{'A', "16A4", 16}, {'A', "2A4", 2}, {'A', "A4", 1}}},
      {"123\r\n456", {{'F', "F3.1/F3.2", 2}, {'F', "F3.0", 1}}},
  };
  {
    std::string t;
    for (std::size_t k = 0; k < rwalks.size(); ++k) {
      const std::string name = "rw" + std::to_string(k) + ".txt";
      write_file(dir_ / name, rwalks[k].file);
      char line[300];
      std::snprintf(line, sizeof line, "%6zu %s\n", rwalks[k].steps.size(), name.c_str());
      t += line;
      for (const auto& s : rwalks[k].steps) {
        std::snprintf(line, sizeof line, "%c %6d\n", s.kind, s.n);
        t += line + s.layout + "\n";
      }
    }
    write_file(dir_ / "rwalk.txt", t);
  }

  // --- 5. mixed lists, generated into the program
  const std::vector<Mixed> mixed = {
      {"' ', 16A4",
       {"ABCD", "EF  ", "    ", "  GH", "IJKL", "MNOP", "QRST", "UVWX", "YZ01", "2345", "6789",
        "abcd", "efgh", "ijkl", "mnop", "qr  "}},
      {"'1'/'0', 26X, 68('-')/' ', 26X, '\\ ', 16A4, ' \\'/' ', 26X, 68('-')",
       {"NACL", " TES", "T   ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ",
        "    ", "    ", "    ", "    ", "    "}},
      {"A3, '|', A5, '|'", {"abcdef", "ab"}},
      {"A40", {"problem"}},
      {"' ', A1, 2X, A2", {"\xDB", "\xDC\xDF"}},
      {"I3, F8.3, A4, E10.3", {7, -1.25f, "ab", 12345.678f}},
      {"'1.- M(', I3, ') =', F7.1, 25X, '(REF. 4)'/'2.- F(', I3, ') =', F7.1, '(', F6.4, ',', I4, "
       "')'",
       {20, 35.5f, 20, 120.25f, 0.0123f, 45}},
      {"6X, 'NOMBRE DE MOTIFS PAR MAILLE', 7X, 'Z=', I3/", {4}},
  };
  std::string source = kProgramHead;
  for (std::size_t k = 0; k < mixed.size(); ++k) {
    std::string stmt = "  write(24, " + fortran_string("(" + mixed[k].layout + ")") + ")";
    bool first = true;
    for (const auto& it : mixed[k].items) {
      stmt += first ? " " : ", ";
      first = false;
      if (const auto* i = std::get_if<std::int32_t>(&it)) {
        stmt += std::to_string(*i);
      } else if (const auto* x = std::get_if<float>(&it)) {
        const std::uint32_t b = bits_of(std::fabs(*x));
        stmt += std::string(*x < 0 ? "-" : "") + "transfer(" + std::to_string(b) + ", 1.0)";
      } else {
        stmt += fortran_string(std::get<std::string_view>(it));
      }
    }
    source += stmt + "\n  write(24, '(A,I0)') '#', " + std::to_string(k + 1) + "\n";
  }
  source += kProgramTail;

  Oracle oracle{dir_, {}, false};
  ASSERT_TRUE(compile_and_run(oracle, source)) << oracle.log;

  // --- compare 1
  {
    const auto got = split_lines(read_file(dir_ / "wfield.out"));
    ASSERT_EQ(got.size(), wfields.size());
    int shown = 0, no_digit_cases = 0;
    for (std::size_t k = 0; k < n_sweep; ++k) {
      const auto& c = wfields[k];
      const std::string ours = ours_field(c);
      if (ours == got[k]) continue;
      if (c.kind == 'F' && no_digit(ours) &&
          got[k] == std::string(static_cast<std::size_t>(c.w), '*')) {
        ++no_digit_cases;  // documented: the 0 gives way, gfortran gives asterisks
        continue;
      }
      ADD_FAILURE() << c.kind << c.w << "." << c.d << " of " << hex8(c.bits) << " ("
                    << float_of(c.bits) << "): ours [" << ours << "] gfortran [" << got[k] << "]";
      if (++shown == 20) break;
    }
    for (std::size_t k = 0; k < std::size(kWriteDifferences); ++k) {
      const auto& c = kWriteDifferences[k];
      SCOPED_TRACE(std::string("documented difference ") + c.ours);
      EXPECT_EQ(ours_field(c.field), c.ours);
      EXPECT_EQ(got[n_sweep + k], c.gfortran);
    }
    RecordProperty("no_digit_cases", no_digit_cases);
  }

  // --- compare 2
  {
    const auto got = split_lines(read_file(dir_ / "rfield.out"));
    ASSERT_EQ(got.size(), rfields.size());
    int shown = 0;
    for (std::size_t k = 0; k < n_reads && shown < 20; ++k) {
      const std::string ours = ours_read(rfields[k]);
      if (ours != got[k]) {
        ADD_FAILURE() << rfields[k].kind << rfields[k].w << "." << rfields[k].d << " of ["
                      << rfields[k].record << "]: ours [" << ours << "] gfortran [" << got[k]
                      << "]";
        ++shown;
      }
    }
    for (std::size_t k = 0; k < std::size(kReadDifferences); ++k) {
      const auto& c = kReadDifferences[k];
      SCOPED_TRACE("documented difference [" + c.field.record + "]");
      EXPECT_EQ(ours_read(c.field), c.ours);
      EXPECT_EQ(got[n_reads + k], c.gfortran);
    }
  }

  // --- compare 3
  {
    std::vector<std::string> ours;
    for (std::size_t k = 0; k < walks.size(); ++k) {
      StringSink sink;
      std::vector<Item> items;
      for (const auto b : walks[k].items) {
        if (walks[k].kind == 'I')
          items.emplace_back(static_cast<std::int32_t>(b));
        else
          items.emplace_back(float_of(b));
      }
      write(sink, Layout(walks[k].layout), items);
      for (auto& r : sink.records) ours.push_back(std::move(r));
      ours.push_back("#" + std::to_string(k + 1));
    }
    const auto got = split_lines(read_file(dir_ / "wwalk.out"));
    // Compare case by case so that a failure names its layout.
    std::size_t a = 0, b = 0;
    int shown = 0;
    for (std::size_t k = 0; k < walks.size() && shown < 10; ++k) {
      const std::string mark = "#" + std::to_string(k + 1);
      std::vector<std::string> x, y;
      while (a < ours.size() && ours[a] != mark) x.push_back(ours[a++]);
      while (b < got.size() && got[b] != mark) y.push_back(got[b++]);
      ++a;
      ++b;
      if (k == reversion_case) {  // documented difference
        EXPECT_EQ(x, reversion_ours);
        EXPECT_EQ(y, reversion_gfortran);
        continue;
      }
      if (x != y) {
        std::string msg = "layout (" + walks[k].layout + ") with " +
                          std::to_string(walks[k].items.size()) + " items:\n";
        for (const auto& s : x) msg += "  ours     [" + s + "]\n";
        for (const auto& s : y) msg += "  gfortran [" + s + "]\n";
        ADD_FAILURE() << msg;
        ++shown;
      }
    }
    EXPECT_EQ(b, got.size());
  }

  // --- compare 4
  {
    std::vector<std::string> ours;
    for (const auto& rw : rwalks) {
      RecordReader reader(rw.file);
      for (const auto& s : rw.steps) {
        std::vector<std::int32_t> iv(static_cast<std::size_t>(s.n), -999);
        std::vector<float> rv(static_cast<std::size_t>(s.n), -999.0f);
        std::vector<std::string> cv(static_cast<std::size_t>(s.n), "????");
        std::vector<Target> targets;
        for (int i = 0; i < s.n; ++i) {
          const auto u = static_cast<std::size_t>(i);
          if (s.kind == 'I')
            targets.emplace_back(&iv[u]);
          else if (s.kind == 'F')
            targets.emplace_back(&rv[u]);
          else
            targets.emplace_back(&cv[u]);
        }
        const ReadOutcome o = reader.read(Layout(s.layout), targets);
        const int flag = o.status == ReadStatus::Done       ? 0
                         : o.status == ReadStatus::BadField ? 1
                                                            : -1;
        char head[8];
        std::snprintf(head, sizeof head, "%2d", flag);
        std::string line = head;
        for (int i = 0; i < s.n; ++i) {
          const auto u = static_cast<std::size_t>(i);
          if (s.kind == 'I')
            line.append(" ").append(hex8(static_cast<std::uint32_t>(iv[u])));
          else if (s.kind == 'F')
            line.append(" ").append(hex8(bits_of(rv[u])));
          else
            line.append(" [").append(cv[u]).append("]");
        }
        ours.push_back(line);
      }
    }
    EXPECT_EQ(ours, split_lines(read_file(dir_ / "rwalk.out")));
  }

  // --- compare 5
  {
    std::vector<std::string> ours;
    for (std::size_t k = 0; k < mixed.size(); ++k) {
      StringSink sink;
      write(sink, Layout(mixed[k].layout), mixed[k].items);
      for (auto& r : sink.records) ours.push_back(std::move(r));
      ours.push_back("#" + std::to_string(k + 1));
    }
    EXPECT_EQ(ours, split_lines(read_file(dir_ / "mixed.out")));
  }
}

}  // namespace
}  // namespace gridex
