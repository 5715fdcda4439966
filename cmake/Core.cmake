# The pixel core's sources, listed once; each library built from them picks its own flags.
set(MORVATH_CORE_SOURCES "" CACHE INTERNAL "")

function(morvath_core_sources)
  set(list ${MORVATH_CORE_SOURCES})
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    list(APPEND list "${path}")
  endforeach()
  set(MORVATH_CORE_SOURCES "${list}" CACHE INTERNAL "")
endfunction()

# morvath_core_library(<name> [SANITIZED]): a static library of the pixel core.
function(morvath_core_library name)
  cmake_parse_arguments(ARG "SANITIZED" "" "" ${ARGN})
  add_library(${name} STATIC ${MORVATH_CORE_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(MORVATH_WIN64)
    # x86-64 has SSE2 in its baseline, and the compiler would vectorise the plain routines and
    # the set-up code with it. Level 0 stays the scalar byte code it is on i686; the SIMD
    # variants are written with intrinsics and need no vectoriser.
    target_compile_options(${name} PRIVATE -fno-tree-vectorize -fno-tree-slp-vectorize)
  endif()
  if(ARG_SANITIZED)
    target_compile_options(${name} PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all
                                          -fno-omit-frame-pointer)
    target_link_options(${name} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()
