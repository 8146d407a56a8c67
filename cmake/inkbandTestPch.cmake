# One precompiled header for every GoogleTest executable of the tree: the
# GoogleTest header and the standard headers the tests share, parsed once per
# build instead of once per test source (most of a small test file's
# compile). Every executable that links GoogleTest, wherever it is defined,
# takes it; a test added later takes it too. One that links an outside
# library with flags of its own gets a header of its own (below).
option(INKBAND_TEST_PCH "Precompile the headers the test executables share" ON)

# In Release builds the test executables' own sources (the test bodies and
# their helpers) compile at this level instead of -O3, in half the time;
# everything they test (the module, the test library, the halftoner, the
# job layer, the reader, the programs) is compiled as shipped. Empty: as the
# build type says.
set(INKBAND_TEST_CODE_OPTIMIZATION "-O1" CACHE STRING
  "Flags of the test executables' own sources in optimised builds (empty: the build type's)")
separate_arguments(_inkband_test_code_flags UNIX_COMMAND "${INKBAND_TEST_CODE_OPTIMIZATION}")
set(INKBAND_TEST_CODE_FLAGS "")
foreach(flag IN LISTS _inkband_test_code_flags)
  list(APPEND INKBAND_TEST_CODE_FLAGS "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>")
endforeach()

# ccache caches compiles that use a precompiled header only when told to
# overlook the header's macros and times.
function(_inkband_pch_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# The executables of DIR and of every directory below it that link
# GoogleTest (out), and the other targets marked as test code by the target
# property INKBAND_TEST_CODE (the fuzz replay binaries and their main;
# outMarked).
function(_inkband_gtest_executables dir out outMarked)
  set(found "")
  set(marked "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(testCode ${target} INKBAND_TEST_CODE)
    set(libraries "")
    if(type STREQUAL "EXECUTABLE")
      get_target_property(libraries ${target} LINK_LIBRARIES)
    endif()
    if(libraries MATCHES "GTest::")
      list(APPEND found ${target})
    elseif(testCode)
      list(APPEND marked ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _inkband_gtest_executables(${subdir} below belowMarked)
    list(APPEND found ${below})
    list(APPEND marked ${belowMarked})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
  set(${outMarked} ${marked} PARENT_SCOPE)
endfunction()

# Whether TARGET links, at any depth, a library from outside the tree (an
# imported target other than GoogleTest's) that brings compile options or
# definitions of its own, such as PAPPL's -D_REENTRANT: those may change
# what the standard headers declare, so the shared header would not fit.
function(_inkband_foreign_flags target out)
  set(queue ${target})
  set(seen "")
  set(foreign FALSE)
  while(queue)
    list(POP_FRONT queue current)
    # pkg-config's imported targets are seen only in the directory that
    # looked for them; the flags they carry are in the cache.
    if(current MATCHES "^PkgConfig::(.+)$")
      if(NOT "${${CMAKE_MATCH_1}_CFLAGS_OTHER}" STREQUAL "")
        set(foreign TRUE)
        break()
      endif()
    endif()
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported AND NOT current MATCHES "^GTest::")
      get_target_property(options ${current} INTERFACE_COMPILE_OPTIONS)
      get_target_property(definitions ${current} INTERFACE_COMPILE_DEFINITIONS)
      if(options OR definitions)
        set(foreign TRUE)
        break()
      endif()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "^\\$<")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${foreign} PARENT_SCOPE)
endfunction()

# Call once, after every test executable is defined.
function(inkband_precompile_test_headers)
  _inkband_gtest_executables(${PROJECT_SOURCE_DIR} executables marked)
  if(INKBAND_TEST_CODE_OPTIMIZATION)
    foreach(target IN LISTS executables marked)
      target_compile_options(${target} PRIVATE ${INKBAND_TEST_CODE_FLAGS})
    endforeach()
  endif()
  if(NOT executables)
    return()
  endif()
  if(NOT INKBAND_TEST_PCH)
    return()
  endif()
  # The header is built by an executable, so that it is compiled as the
  # tests are (position-independent executable code).
  find_package(GTest REQUIRED)
  set(source ${PROJECT_BINARY_DIR}/inkbandTestPch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the tests' precompiled header.\n")
  add_executable(inkband_test_pch EXCLUDE_FROM_ALL ${source})
  target_link_libraries(inkband_test_pch PRIVATE GTest::gtest GTest::gtest_main)
  set(headers
    <gtest/gtest.h> <algorithm> <array> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <set> <span> <sstream> <string> <string_view> <vector>)
  target_precompile_headers(inkband_test_pch PRIVATE ${headers})
  if(INKBAND_TEST_CODE_OPTIMIZATION)
    target_compile_options(inkband_test_pch PRIVATE ${INKBAND_TEST_CODE_FLAGS})
  endif()
  _inkband_pch_launcher(inkband_test_pch)
  foreach(target IN LISTS executables)
    _inkband_foreign_flags(${target} foreign)
    if(foreign)
      message(VERBOSE "${target}: a precompiled header of its own (flags of an outside library)")
      target_precompile_headers(${target} PRIVATE ${headers})
    else()
      target_precompile_headers(${target} REUSE_FROM inkband_test_pch)
    endif()
    _inkband_pch_launcher(${target})
    # With the header precompiled, GCC 12 also reports the standard
    # library's std::string operator+ (a literal prepended, at -O2 and above)
    # as an overflowing copy and an out-of-bounds access: the false positive
    # silenced as -Wrestrict at the top level (GCC bug 105651), in the tests'
    # own code only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow> $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds>)
    endif()
  endforeach()
endfunction()
