# zmt_add_test(<name> LABEL <area> SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s] [FIXTURES name]
#              [MEETING filter | WAITING filter] [NO_PCH])
# One GoogleTest executable, each of its tests registered with CTest under the area label.
# MEETING: the tests matching the GoogleTest filter ("*" for all) run a meeting
# of the deployment's programs and take ZMT_MEETING_TEST_PROPERTIES.
# WAITING: the tests matching the filter spend most of their time waiting on
# media in real time, and take ZMT_WAITING_TEST_PROPERTIES.
# NO_PCH: without the shared precompiled header (zmt_test_compile).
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
#
# Such a test starts only when that many slots are free at one moment, and
# CTest gives a slot that frees to the next test in its order that fits in
# it: left in its place, a meeting test waits behind every single-slot test
# and the run ends on it alone, long meetings mostly waiting out a server's
# outage while the cores idle (on two cores, the last 40 s of each stage).
# So the meetings come first in CTest's order (COST; once a build directory
# has run its tests, CTest orders them by the times it measured instead),
# and each one that ends hands its slots to the next.
math(EXPR ZMT_MEETING_PROCESSORS "2 * ${ZMT_WAIT_SCALE}")
set(ZMT_MEETING_TEST_PROPERTIES PROCESSORS ${ZMT_MEETING_PROCESSORS} COST 1000)
if(ZMT_SANITIZE)
  list(APPEND ZMT_MEETING_TEST_PROPERTIES RESOURCE_LOCK zmt_meeting)
endif()

# Tests that spend most of their time waiting on media in real time (a table
# of rows that each toggle a stream and watch it stop and start at the other
# participant for seconds) keep a core busy a small part of that time. Run
# side by side, as CTest runs a program's tests in its order, they fill
# every slot at once and leave the cores idle for a minute on two cores.
# Each holds a slot of the CTest resource "waiting"; scripts/test gives the
# run a resource file with a few such slots (a third of its tests at once),
# so that the others wait their turn while the tests behind them take the
# remaining slots. Without a resource file, CTest runs them as any other.
set(ZMT_WAITING_TEST_PROPERTIES RESOURCE_GROUPS "waiting:1")

# zmt_test_timeout(<var> <seconds>): a test's CTest limit of a plain build, for this build.
function(zmt_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${ZMT_WAIT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# Precompiled headers of the test programs. A test source read the same
# headers again and again: GoogleTest, the standard library and the room
# protocol's generated classes. Those are compiled once per build into the
# header of zmt_test_pch (zmt_test_pch_qt for the programs on Qt: other
# flags, and Qt's headers besides), and every test source starts from it.
# None of the tree's own written headers is in it, so no test sees one it
# does not include itself. GCC takes a precompiled header only when the
# flags that shape it match (-fPIE or -fPIC, the macros the headers read);
# otherwise -Winvalid-pch, an error under -Werror, says so.
set(ZMT_TEST_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <random> <set> <sstream> <string> <thread> <vector>
  <gtest/gtest.h>)
set(ZMT_TEST_PCH_QT_HEADERS
  <QApplication> <QDir> <QFile> <QLabel> <QLineEdit> <QPointer> <QPushButton> <QSignalSpy> <QTemporaryDir> <QTimer>
  <QWidget>)

# zmt_test_pch_donor(<name> <libs>...): a program that only builds the
# precompiled header the others reuse (with the flags those libraries give).
function(zmt_test_pch_donor name)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc)
  file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
  add_executable(${name} EXCLUDE_FROM_ALL ${source})
  target_compile_options(${name} PRIVATE ${ZMT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest Threads::Threads)
  set(headers ${ZMT_TEST_PCH_STD_HEADERS})
  if(name STREQUAL "zmt_test_pch_qt")
    list(APPEND headers ${ZMT_TEST_PCH_QT_HEADERS})
  else()
    # The room protocol's classes (through the room server, the sessions
    # and the tests of the wire).
    list(APPEND headers <room_cmd.pb.h>)
  endif()
  # C sources take none.
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Test sources compiled as one translation unit (a unity build): a test
# source spends most of its time on the code of the inline functions and
# templates it uses (GoogleTest's, the standard library's, the fixtures'),
# the same in every source of a program, and a batch makes that code once.
# A source whose helpers have the names of a neighbour's keeps all its code,
# fixtures and tests included, in a namespace named after the file
# (room_join_test.cc: namespace room_join_test), and batches with the rest.
set(ZMT_TEST_BATCH_SIZE 8 CACHE STRING "Sources of a test program compiled as one (unity build); 1: each alone")

# zmt_test_compile(<target> [NO_PCH]): how a test program's C++ sources
# compile: in batches of ZMT_TEST_BATCH_SIZE, from the shared precompiled
# header (the Qt one when it links Qt). NO_PCH: without it, for a target
# whose flags change what the headers say (such as NDEBUG or a sanitizer);
# a header of its own would cost more than its one or two batches save.
# C sources compile alone and without it: a C source
# of a test checks a header as C sees it. A source with options of its own
# (COMPILE_OPTIONS) stays out of the batches too, and so does one marked
# SKIP_UNITY_BUILD_INCLUSION.
function(zmt_test_compile target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(ZMT_TEST_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZMT_TEST_BATCH_SIZE})
  endif()
  if(ARGV1 STREQUAL "NO_PCH")
    return()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs MATCHES "Qt5::|vindoroclient|zmtkit")
    target_precompile_headers(${target} REUSE_FROM zmt_test_pch_qt)
  else()
    target_precompile_headers(${target} REUSE_FROM zmt_test_pch)
  endif()
endfunction()

function(zmt_add_test name)
  cmake_parse_arguments(T "NO_PCH" "LABEL;TIMEOUT;MEETING;WAITING" "SOURCES;LIBS;ENV;FIXTURES" ${ARGN})
  if(T_MEETING AND T_WAITING)
    message(FATAL_ERROR "zmt_add_test(${name}): MEETING and WAITING together are not supported")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  zmt_test_timeout(T_TIMEOUT ${T_TIMEOUT})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${ZMT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_NO_PCH)
    zmt_test_compile(${name} NO_PCH)
  else()
    zmt_test_compile(${name})
  endif()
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
  if(T_MEETING)
    set(filter "${T_MEETING}")
    set(own ${ZMT_MEETING_TEST_PROPERTIES})
  elseif(T_WAITING)
    set(filter "${T_WAITING}")
    set(own ${ZMT_WAITING_TEST_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} PROPERTIES ${properties})
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} TEST_FILTER "${filter}" PROPERTIES ${properties} ${own})
  if(NOT filter STREQUAL "*")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} TEST_FILTER "-${filter}" PROPERTIES ${properties})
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
