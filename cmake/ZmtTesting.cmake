# zmt_add_test(<name> LABEL <area> SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s] [FIXTURES name])
# One GoogleTest executable, each of its tests registered with CTest under the area label.
include(GoogleTest)

# How many times longer than on a plain build the tests wait for the programs
# they start (tests/support/waitlimits.h), and how many times longer their
# CTest limits are: a sanitizer's programs start and run several times
# slower, the more so on a loaded machine.
set(ZMT_TEST_WAIT_SCALE "" CACHE STRING "Factor of the tests' waits for child programs and of their limits; empty: from ZMT_SANITIZE")
if(ZMT_TEST_WAIT_SCALE MATCHES "^[1-9][0-9]*$")
  set(ZMT_WAIT_SCALE ${ZMT_TEST_WAIT_SCALE})
elseif(ZMT_SANITIZE STREQUAL "thread")
  set(ZMT_WAIT_SCALE 4)
elseif(ZMT_SANITIZE)
  set(ZMT_WAIT_SCALE 2)
else()
  set(ZMT_WAIT_SCALE 1)
endif()

# zmt_test_timeout(<var> <seconds>): a test's CTest limit of a plain build, for this build.
function(zmt_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${ZMT_WAIT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

function(zmt_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;FIXTURES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  zmt_test_timeout(T_TIMEOUT ${T_TIMEOUT})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${ZMT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_ENV)
    # Through env(1), so any number of variables reach discovery and every test.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${T_ENV}")
  endif()
  set(fixtures)
  if(T_FIXTURES)
    # The setup tests every test of the program waits for (FIXTURES_SETUP).
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${fixtures})
endfunction()

# zmt_add_fuzz_target(<name> <source>): a program around the source's
# LLVMFuzzerTestOneInput. Built by clang with ZMT_FUZZ it is a libFuzzer
# program (coverage-guided); otherwise the plain driver in
# tests/support/fuzzmain.cc feeds it random and mutated inputs, which the
# AddressSanitizer build runs on any compiler.
function(zmt_add_fuzz_target name source)
  if(ZMT_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/tests/support/fuzzmain.cc)
  endif()
  target_compile_options(${name} PRIVATE ${ZMT_WARNINGS})
endfunction()
