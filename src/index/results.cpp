#include "index/results.hpp"

namespace gridex::index {

const char* system_name(System s) noexcept {
  switch (s) {
    case System::Cubic:
      return "cubic";
    case System::Tetragonal:
      return "tetragonal";
    case System::Hexagonal:
      return "hexagonal";
    case System::Orthorhombic:
      return "orthorhombic";
    case System::Monoclinic:
      return "monoclinic";
    case System::Triclinic:
      return "triclinic";
  }
  return "?";
}

}  // namespace gridex::index
