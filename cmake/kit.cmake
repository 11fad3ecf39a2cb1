# kit_subdirs(): add every direct subfolder that has a CMakeLists.txt.
macro(kit_subdirs)
  file(GLOB _kit_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _kit_children)
  foreach(_child ${_kit_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# kit_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [NO_PCH]): one GoogleTest
# executable registered with CTest. Tests run from a fresh temporary folder of
# their own where they write files; KIT_DATA points at tests/data. A source
# that a kit_test_library compiles already is linked from it, not compiled
# again. The sources get GoogleTest's header precompiled (kit_test_pch)
# unless NO_PCH: programs whose sources do not include it skip the cost of
# loading it.
function(kit_test name)
  cmake_parse_arguments(T "NO_PCH" "" "SOURCES;LIBS" ${ARGN})
  set(_sources)
  set(_shared)
  foreach(_src ${T_SOURCES})
    get_filename_component(_abs ${_src} ABSOLUTE)
    get_property(_lib GLOBAL PROPERTY KIT_TEST_LIBRARY_OF_${_abs})
    if(_lib)
      list(APPEND _shared ${_lib})
    else()
      list(APPEND _sources ${_src})
    endif()
  endforeach()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${_shared} ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  kit_test_definitions(${name})
  if(NOT T_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM kit_test_pch)
    if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
      # g++ 12 loses the system-header mark of what a precompiled header
      # holds, and then reports its own inlined std::string code as out of
      # bounds (known false positives) in every test that joins strings.
      target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
  endif()
  # Label kit_test: .ci/run-programs runs these tests program by program,
  # CTest the others (ctest -LE kit_test). A suite named ...Child is the part
  # of a test that its parent runs in a child process: not a test of its own.
  # Parameterised tests are named by their name generators alone, not by
  # their parameters' printed bytes (which change from build to build).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "-*Child.*"
                       PROPERTIES TIMEOUT 300 LABELS kit_test)
  # The list .ci/run-programs reads: each program and the folder CTest runs
  # it in (kit_test_programs writes it).
  set_property(GLOBAL APPEND PROPERTY KIT_TEST_PROGRAMS "$<TARGET_FILE:${name}>\t${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# Writes <build>/test-programs.txt: one line per test program, its path and
# the folder its tests run in, tab-separated. Called once, after every test.
function(kit_test_programs)
  get_property(_programs GLOBAL PROPERTY KIT_TEST_PROGRAMS)
  string(REPLACE ";" "\n" _lines "${_programs}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/test-programs.txt CONTENT "${_lines}\n")
endfunction()

find_package(Threads REQUIRED)

# kit_test_definitions(target): what every test source is compiled with, the
# test data's folder and the build's (the same for all, so one precompiled
# header and one helper library serve every test program).
function(kit_test_definitions target)
  target_compile_definitions(${target} PRIVATE KIT_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                               KIT_BIN="${PROJECT_BINARY_DIR}")
  # Test code unoptimised in every build (tests/CMakeLists.txt), after the
  # folder's level.
  target_compile_options(${target} PRIVATE -O0)
  # The fuzzers' coverage counters are for the code a fuzz program runs: the
  # tests' own code is no part of it (the fuzz entries are compiled apart,
  # kit_fuzz).
  if(KIT_FUZZ AND KIT_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=inline-8bit-counters,pc-table)
  elseif(KIT_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  # Under the sanitizers the tests' own code keeps AddressSanitizer (the
  # redzones of the buffers it hands the kit's code) but not the undefined-
  # behaviour checks, which look at the test code itself: in GoogleTest's
  # templates they were a third of each test source's compile. The kit's code
  # keeps every check.
  if(KIT_SANITIZE OR KIT_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# kit_test_pch(): GoogleTest's header (a hundred thousand lines, a third of
# each test source's compile) precompiled once for every kit_test. A
# precompiled header is only taken with the flags it was made with: the
# owner is compiled as the test programs are (position-independent
# executable code, the tests' definitions), and -Winvalid-pch with
# KIT_WERROR fails the build when they drift apart.
function(kit_test_pch)
  kit_library(kit_test_pch OBJECT VISIBLE ${PROJECT_SOURCE_DIR}/tests/support/pch.cpp)
  set_target_properties(kit_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(kit_test_pch PRIVATE -fPIE)
  target_link_libraries(kit_test_pch PRIVATE GTest::gtest Threads::Threads)
  kit_test_definitions(kit_test_pch)
  target_precompile_headers(kit_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

# kit_test_library(name SOURCES a.cpp LIBS lib1): test helper sources that
# many test programs name in their kit_test SOURCES, compiled once into a
# static library those programs link instead. The sources must not depend on
# a program's own definitions (KIT_DATA and KIT_BIN are the same for all).
# Declared before the tests that name them (tests/CMakeLists.txt).
function(kit_test_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  kit_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_LIBS} GTest::gtest Threads::Threads)
  kit_test_definitions(${name})
  foreach(_src ${L_SOURCES})
    get_filename_component(_abs ${_src} ABSOLUTE)
    set_property(GLOBAL PROPERTY KIT_TEST_LIBRARY_OF_${_abs} ${name})
  endforeach()
endfunction()

# kit_library(name KIND [EXCLUDE_FROM_ALL] [VISIBLE] sources...): every
# library target of the kit is made here (KIND as add_library takes it:
# STATIC, SHARED, OBJECT, INTERFACE or ALIAS). The code is compiled with
# hidden visibility: what a shared library exports is marked in its source
# (KIT_EXPORT, DRIVER_EXPORT), and a filter file carries no symbol of the
# libraries inside it. VISIBLE keeps the default: for a platform module that
# the programs loading filter and driver libraries lend to them (-rdynamic:
# kit_filter_host, kit_driver_host), and for code compiled as the programs
# are (the tests' precompiled header).
function(kit_library name kind)
  cmake_parse_arguments(L "EXCLUDE_FROM_ALL;VISIBLE" "" "" ${ARGN})
  set(_exclude)
  if(L_EXCLUDE_FROM_ALL)
    set(_exclude EXCLUDE_FROM_ALL)
  endif()
  add_library(${name} ${kind} ${_exclude} ${L_UNPARSED_ARGUMENTS})
  if(kind STREQUAL "INTERFACE" OR kind STREQUAL "ALIAS" OR L_VISIBLE)
    return()
  endif()
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kit_module(name DEPS a b [VISIBLE]): a static library of every .cpp in this
# folder, whose headers are reached as "folder/header.h" from the source root
# and as "header.h" from inside the folder; hidden visibility unless VISIBLE
# (kit_library).
function(kit_module name)
  cmake_parse_arguments(M "VISIBLE" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)  # headers only, so far
    kit_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    return()
  endif()
  set(_visible)
  if(M_VISIBLE)
    set(_visible VISIBLE)
  endif()
  kit_library(${name} STATIC ${_visible} ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# kit_program_objects(target objects SOURCES src... LIBS lib...): sources that must be
# part of every program linking <target> (start-up registrations, the symbol
# lists a program lends to the libraries it loads), compiled once into the
# object library <objects> and added to each such program as objects. LIBS give
# the sources their headers.
function(kit_program_objects target objects)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  # What the program lends keeps its visibility.
  kit_library(${objects} OBJECT VISIBLE ${P_SOURCES})
  target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${objects} PRIVATE ${P_LIBS})
  target_sources(${target} INTERFACE $<TARGET_OBJECTS:${objects}>)
endfunction()
