#pragma once
// Where the tests find the checkout and the build folder they were configured
// from (fixtures, the fakes' scripts, the built executables). The paths are
// compiled into one generated file only, so that the other units of the tests
// do not depend on the checkout's location and a compiler cache shared by two
// checkouts serves both.
#include <string>

namespace kelo::test {

// The checkout's root folder.
const std::string& source_dir();
// The build folder's root (CMake's binary folder).
const std::string& binary_dir();

}  // namespace kelo::test
