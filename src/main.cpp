// gridex: indexing of X-ray powder diffraction patterns by successive dichotomy.
#include "control/driver.hpp"

int main() { return gridex::run_driver(gridex::DriverOptions{}); }
