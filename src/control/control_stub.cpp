// Placeholder until the driver lands.
#include "control/driver.hpp"
#include "control/input.hpp"
namespace gridex {
int run_driver(const DriverOptions&) { return 0; }
}  // namespace gridex
