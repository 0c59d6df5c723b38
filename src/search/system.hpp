#pragma once
// The crystal systems the searches scan, and one table of what each of them has: the cell
// parameters it frees and ties, the form of its Q, the angles it reports. A system is an
// entry of this table; the searches, the refinement and the report read it instead of
// switching on a code.

#include <array>
#include <cstdint>

#include "search/numeric.hpp"

namespace gridex {

/// The system codes of the hand-over: 1 cubic, 2 tetragonal, 3 hexagonal, 4 orthorhombic,
/// 5 monoclinic (b unique), 6 triclinic (front end only).
enum class CrystalSystem : std::int32_t {
  Cubic = 1,
  Tetragonal = 2,
  Hexagonal = 3,
  Orthorhombic = 4,
  Monoclinic = 5,
  Triclinic = 6,
};

/// The shape of Q(hkl) for a cell of the system, in the reciprocal terms RA2 = a*², RB2 = b*²,
/// RC2 = c*² and RAC = 2·a*·c*·cos β*.
enum class QForm : std::uint8_t {
  Orthogonal,  // h²·a*² + k²·b*² + l²·c*²
  Hexagonal,   // a*²·(h² + k² + hk) + c*²·l²
  Monoclinic,  // the orthogonal terms + hl·2a*c*·cos β*
  General,     // all six terms of the reciprocal metric
};

/// What a system has. The refinement works in the monoclinic frame (a*, b*, c*, β*): `tie`
/// gives for each frame parameter the parameter whose correction it takes (itself when free,
/// 0 when fixed); `frame` maps the frame axes to the usual ones (the hexagonal cell enters as
/// (a, c, a) at 120°).
struct SystemTraits {
  CrystalSystem system;
  INTEGER NPARAM;            // free cell parameters
  std::array<int, 4> tie;    // frame parameter -> the free parameter it follows, 0 fixed
  std::array<int, 3> frame;  // frame axis j holds usual axis frame[j]; a frame whose
                             // second axis is c comes back with axes 2 and 3 exchanged
  bool fixed_angle_120;      // the frame angle is 120°, not the cell's β
  QForm form;
  bool equal_ab, equal_bc;  // b = a, c = b in the reported cell
  bool reports_beta;        // β from the cell; otherwise 90
  bool reports_gamma_120;   // γ = 120; otherwise 90
  int deviations;           // standard deviations shown: 1..4, or 2 for (a, c)
  bool deviations_a_c;      // the two deviations shown are those of a and c
};

inline constexpr std::array<SystemTraits, 5> kClassicSystems{{
    {CrystalSystem::Cubic,
     1,
     {1, 1, 1, 0},
     {1, 2, 3},
     false,
     QForm::Orthogonal,
     true,
     true,
     false,
     false,
     1,
     false},
    {CrystalSystem::Tetragonal,
     2,
     {1, 1, 3, 0},
     {1, 2, 3},
     false,
     QForm::Orthogonal,
     true,
     false,
     false,
     false,
     2,
     true},
    {CrystalSystem::Hexagonal,
     2,
     {1, 2, 1, 0},
     {1, 3, 1},
     true,
     QForm::Hexagonal,
     true,
     false,
     false,
     true,
     2,
     true},
    {CrystalSystem::Orthorhombic,
     3,
     {1, 2, 3, 0},
     {1, 2, 3},
     false,
     QForm::Orthogonal,
     false,
     false,
     false,
     false,
     3,
     false},
    {CrystalSystem::Monoclinic,
     4,
     {1, 2, 3, 4},
     {1, 2, 3},
     false,
     QForm::Monoclinic,
     false,
     false,
     true,
     false,
     4,
     false},
}};

/// The traits of a system refined in the monoclinic frame (cubic .. monoclinic).
constexpr const SystemTraits& traits(CrystalSystem s) noexcept {
  return kClassicSystems[static_cast<std::size_t>(static_cast<std::int32_t>(s) - 1)];
}

constexpr INTEGER code(CrystalSystem s) noexcept {
  return static_cast<INTEGER>(s);
}

/// What every caller knows of a system, cubic to triclinic, in the order of increasing
/// freedom.
struct SystemFacts {
  CrystalSystem system;
  const char* name;  // lowercase English: "cubic" ... "triclinic"
  char letter;       // of its Bravais symbols: c t h o m a
  // The order of its lattice's point group (the holohedry) over two: the multiplicity of a
  // general reflection of a powder pattern, Friedel pairs as one.
  int multiplicity;
};

inline constexpr std::array<SystemFacts, 6> kSystems{{
    {CrystalSystem::Cubic, "cubic", 'c', 24},
    {CrystalSystem::Tetragonal, "tetragonal", 't', 8},
    {CrystalSystem::Hexagonal, "hexagonal", 'h', 12},
    {CrystalSystem::Orthorhombic, "orthorhombic", 'o', 4},
    {CrystalSystem::Monoclinic, "monoclinic", 'm', 2},
    {CrystalSystem::Triclinic, "triclinic", 'a', 1},
}};

/// The place of a system in kSystems (0 cubic ... 5 triclinic).
constexpr std::size_t index_of(CrystalSystem s) noexcept {
  return static_cast<std::size_t>(code(s) - 1);
}
constexpr const SystemFacts& facts(CrystalSystem s) noexcept {
  return kSystems[index_of(s)];
}

}  // namespace gridex
