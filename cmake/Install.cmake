# cmake --install: every program and its manual page, in the GNU install directories
# (bin/ and share/man/man1/ under the prefix). Included once every program's target
# exists, so that programs added later are installed when they are built.
include(GNUInstallDirs)

set(QUELMO_PROGRAMS quelmo quelmo_ii make_acquisition)
if(TARGET quelmo_centre)
  list(APPEND QUELMO_PROGRAMS quelmo_centre)
endif()

install(TARGETS ${QUELMO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# One page per program, man/<program>.1; quelmo_ii.1 is a link to quelmo.1 and is
# installed as a link.
foreach(program IN LISTS QUELMO_PROGRAMS)
  install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# For the tests that hold each page to its program: the source files every installed
# program is built from, its own and those of the libraries it links, one
# "program<TAB>path" line each.
function(quelmo_program_sources program out)
  set(files)
  set(seen)
  set(queue ${program})
  while(queue)
    list(POP_FRONT queue target)
    if(target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source OR source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
      list(APPEND files ${source})
    endforeach()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    foreach(library IN LISTS libraries)
      if(TARGET ${library})
        get_target_property(imported ${library} IMPORTED)
        if(NOT imported)
          list(APPEND queue ${library})
        endif()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

if(QUELMO_TESTS)
  set(lines "")
  foreach(program IN LISTS QUELMO_PROGRAMS)
    quelmo_program_sources(${program} files)
    foreach(file IN LISTS files)
      string(APPEND lines "${program}\t${file}\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/program_sources.txt CONTENT "${lines}")
endif()
