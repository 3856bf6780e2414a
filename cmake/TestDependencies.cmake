# Decides QUELMO_TESTS. The programs need neither GoogleTest nor libtiff; the tests need
# both. Left to itself the option follows what is installed: on when both are found, off
# otherwise, with one configure message naming the packages that bring them. A value the
# user sets is kept, and ON without the packages is a configure error naming them.
#
# QUELMO_TIFF_TESTS=OFF leaves out the tests that read slice files back with libtiff
# (output, whole runs, centre search), and libtiff with them: for a cross build whose
# target has GoogleTest but no libtiff (.ci/cross-aarch64).
option(QUELMO_TIFF_TESTS "Build the tests that read slice files with libtiff" ON)
find_package(GTest QUIET)
if(QUELMO_TIFF_TESTS)
  find_package(TIFF QUIET)
else()
  set(TIFF_FOUND ON)
endif()

set(quelmo_missing_names)
set(quelmo_missing_packages)
if(NOT GTest_FOUND)
  list(APPEND quelmo_missing_names GoogleTest)
  list(APPEND quelmo_missing_packages libgtest-dev)
endif()
if(NOT TIFF_FOUND)
  list(APPEND quelmo_missing_names libtiff)
  list(APPEND quelmo_missing_packages libtiff-dev)
endif()
if(quelmo_missing_names)
  set(quelmo_tests_possible OFF)
else()
  set(quelmo_tests_possible ON)
endif()

# QUELMO_TESTS_AUTO remembers the value last chosen here. While the option still holds
# it, the user has not decided, and the choice follows the packages (installing them
# later turns the tests on at the next configure).
set(quelmo_tests_chosen_by_user ON)
if(NOT DEFINED CACHE{QUELMO_TESTS})
  set(quelmo_tests_chosen_by_user OFF)
elseif(DEFINED CACHE{QUELMO_TESTS_AUTO})
  if((QUELMO_TESTS AND QUELMO_TESTS_AUTO) OR (NOT QUELMO_TESTS AND NOT QUELMO_TESTS_AUTO))
    set(quelmo_tests_chosen_by_user OFF)
  endif()
endif()

if(quelmo_tests_chosen_by_user)
  unset(QUELMO_TESTS_AUTO CACHE)
  option(QUELMO_TESTS "Build the tests (needs GoogleTest and libtiff)" ON)
  if(QUELMO_TESTS AND NOT quelmo_tests_possible)
    list(JOIN quelmo_missing_names " and " names)
    list(JOIN quelmo_missing_packages " " packages)
    message(FATAL_ERROR "QUELMO_TESTS is ON but ${names} not found: install the Debian "
                        "package(s) ${packages}, or configure with -DQUELMO_TESTS=OFF.")
  endif()
else()
  set(QUELMO_TESTS ${quelmo_tests_possible} CACHE BOOL
      "Build the tests (default: on when GoogleTest and libtiff are found)" FORCE)
  set(QUELMO_TESTS_AUTO ${quelmo_tests_possible} CACHE INTERNAL "QUELMO_TESTS as last chosen")
  if(NOT quelmo_tests_possible)
    list(JOIN quelmo_missing_names " and " names)
    list(JOIN quelmo_missing_packages " " packages)
    message(NOTICE "Tests are off: ${names} not found (Debian: apt-get install ${packages}); "
                   "the programs build without them.")
  endif()
endif()
