# zmt_add_test(<name> LABEL <area> SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s] [FIXTURES name]
#              [MEETING filter])
# One GoogleTest executable, each of its tests registered with CTest under the area label.
# MEETING: the tests matching the GoogleTest filter ("*" for all) run a meeting
# of the deployment's programs and take ZMT_MEETING_TEST_PROPERTIES.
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

# A test that runs a meeting of the deployment's programs (the servers, the
# client, bots: each a process of many threads, started at once) keeps
# several processors busy: it says so, so that CTest does not start it
# beside as many others as its -j allows. Under a sanitizer each of those
# programs costs several times the CPU, and two such meetings side by side
# under load stall each other's processes for seconds at a time (long enough
# for a join's 10 s to run out), so there no two of them run at once.
math(EXPR ZMT_MEETING_PROCESSORS "2 * ${ZMT_WAIT_SCALE}")
set(ZMT_MEETING_TEST_PROPERTIES PROCESSORS ${ZMT_MEETING_PROCESSORS})
if(ZMT_SANITIZE)
  list(APPEND ZMT_MEETING_TEST_PROPERTIES RESOURCE_LOCK zmt_meeting)
endif()

# zmt_test_timeout(<var> <seconds>): a test's CTest limit of a plain build, for this build.
function(zmt_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${ZMT_WAIT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

function(zmt_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;MEETING" "SOURCES;LIBS;ENV;FIXTURES" ${ARGN})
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
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${fixtures})
  # Listing the tests runs the program too, as slowly as its tests.
  zmt_test_timeout(discovery 60)
  if(NOT T_MEETING)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} PROPERTIES ${properties})
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} TEST_FILTER "${T_MEETING}"
                       PROPERTIES ${properties} ${ZMT_MEETING_TEST_PROPERTIES})
  if(NOT T_MEETING STREQUAL "*")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} TEST_FILTER "-${T_MEETING}" PROPERTIES ${properties})
  endif()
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
