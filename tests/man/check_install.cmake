# cmake --install into a fresh prefix, then the tree it made: every program listed in
# PROGRAM_SOURCES under BINDIR, runnable, its page under MANDIR/man1 (links resolved),
# and nothing else but the files BUILD_DIR/installed_extras.txt names (the Python
# module and its stub, where it is built).
# cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM_SOURCES=... -DBINDIR=... -DMANDIR=... -P
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

file(STRINGS ${PROGRAM_SOURCES} lines)
set(expected)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "\t.*" "" program "${line}")
  list(APPEND expected ${BINDIR}/${program} ${MANDIR}/man1/${program}.1)
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(everything ${expected})
if(EXISTS ${BUILD_DIR}/installed_extras.txt)
  file(STRINGS ${BUILD_DIR}/installed_extras.txt extras)
  list(APPEND everything ${extras})
  list(SORT everything)
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
if(NOT installed STREQUAL everything)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${everything}")
endif()

foreach(file IN LISTS expected)
  if(file MATCHES "\\.1$")
    file(READ ${PREFIX}/${file} page)  # through a link, the page it points to
    if(NOT page MATCHES "^\\.TH |\n\\.TH ")
      message(FATAL_ERROR "${file} is not a manual page")
    endif()
  else()
    execute_process(COMMAND ${PREFIX}/${file} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status MATCHES "^[0-9]+$" OR status EQUAL 0)
      message(FATAL_ERROR "${file} without arguments: ${status} (expected a usage failure)")
    endif()
  endif()
endforeach()
message(STATUS "installed: ${installed}")
