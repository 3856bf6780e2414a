# The Debian package: cpack -G DEB in a release build (or cpack --preset release) packs
# what cmake --install puts in place under /usr, the programs stripped, its dependencies
# worked out from the programs by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quelmo)
set(CPACK_PACKAGE_VENDOR quelmo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "slices of parallel-beam CT scans by filtered back projection")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "quelmo and quelmo_ii reconstruct slices of a sample from one acquisition\n"
       "directory of 16-bit HiPic images by filtered back projection, writing one\n"
       "32-bit float TIFF file per slice. make_acquisition writes acquisition\n"
       "directories of analytic phantoms.")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "quelmo maintainers")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# With QUELMO_PYTHON the package also holds the Python module, under
# /usr/lib/python3/dist-packages; the programs need nothing of Python.
if(QUELMO_PYTHON)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\nThe Python module quelmo reconstructs numpy sinograms with the same engine.")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy")
endif()
include(CPack)
