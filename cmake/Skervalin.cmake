# SPDX-License-Identifier: GPL-3.0-or-later
# Build helpers shared by every module.
find_package(PkgConfig REQUIRED)

# Warnings apply to our own targets only, not to the libraries' headers.
# Under clang (the fuzz build) -Wall also flags the kernel classes' init
# overloads, which keep the platform's own set on purpose.
function(skervalin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:Clang>:-Wno-overloaded-virtual>)
endfunction()

# skervalin_test(NAME name MODULE label SOURCES ... [LIBS ...] [PROPERTIES ...])
# One GoogleTest executable per module; every test it holds carries the module's
# label, so `./test -L label` runs just that module.
function(skervalin_test)
  cmake_parse_arguments(T "" "NAME;MODULE" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(SKERVALIN_SANITIZE MATCHES "address")
    target_sources(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/keep_libraries_loaded.cpp)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    SKERVALIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SKERVALIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # What a sanitizer's allocator keeps back makes resident memory no measure.
  if(SKERVALIN_SANITIZE)
    target_compile_definitions(${T_NAME} PRIVATE SKERVALIN_SANITIZED=1)
  endif()
  skervalin_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    # Listing a sanitized program's tests on a loaded machine can take more
    # than the default 5 s, and a listing cut off leaves its tests out of the run.
    DISCOVERY_TIMEOUT 300
    # Parameters print as raw bytes (pointers among them): names come from
    # the tests' own name generators, else the index.
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_MODULE} ${T_PROPERTIES})
endfunction()
