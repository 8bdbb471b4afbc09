# zmt_add_test(<name> LABEL <area> SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s] [FIXTURES name])
# One GoogleTest executable, each of its tests registered with CTest under the area label.
include(GoogleTest)

function(zmt_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;FIXTURES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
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
