# The batches' rule on using-directives (cmake/ZmtBatchRule.cmake), run by
# CTest: cmake -DCASE=<case> -DZMT_SOURCE_DIR=<tree> -DWORK=<folder> -P batchrule_test.cmake
#   cases:     the fixtures' table: every line of refused.cc marked "refused"
#              is reported, and nothing else; allowed.cc has no breach.
#   configure: a library compiled in batches of the two fixtures does not
#              configure, naming refused.cc's lines; with refused.cc ALONE it
#              does, and lists allowed.cc alone as batched.
cmake_minimum_required(VERSION 3.25)
include(${ZMT_SOURCE_DIR}/cmake/ZmtBatchRule.cmake)
set(fixtures ${CMAKE_CURRENT_LIST_DIR}/batchrule)

# "refused.cc:<line>" for each line of refused.cc marked "refused".
file(STRINGS ${fixtures}/refused.cc lines)
set(expected)
set(number 0)
foreach(text IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(text MATCHES "// refused$")
    list(APPEND expected "refused.cc:${number}")
  endif()
endforeach()

if(CASE STREQUAL "cases")
  zmt_batch_rule_breaches(breaches ${fixtures}/refused.cc ${fixtures}/allowed.cc)
  set(reported)
  foreach(breach IN LISTS breaches)
    string(REGEX REPLACE "^.*/([a-z]+\\.cc:[0-9]+):.*" "\\1" where "${breach}")
    list(APPEND reported ${where})
  endforeach()
  if(NOT reported STREQUAL expected)
    list(JOIN breaches "\n  " got)
    message(FATAL_ERROR "expected the breaches ${expected}, got:\n  ${got}")
  endif()
  list(LENGTH expected count)
  message(STATUS "${count} breaches of refused.cc reported, none of allowed.cc")
elseif(CASE STREQUAL "configure")
  if(NOT WORK)
    message(FATAL_ERROR "WORK is not set")
  endif()
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${fixtures} -B ${WORK}/batched -DZMT_SOURCE_DIR=${ZMT_SOURCE_DIR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(FATAL_ERROR "the fixture configured with refused.cc batched:\n${out}${err}")
  endif()
  # The message wraps its lines; each breach is named on one, by its path in
  # the project.
  foreach(where IN LISTS expected)
    string(FIND "${err}" " ${where}: using namespace" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the configure did not name ${where}:\n${err}")
    endif()
  endforeach()
  if(err MATCHES "allowed\\.cc:")
    message(FATAL_ERROR "the configure named allowed.cc:\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${fixtures} -B ${WORK}/alone -DZMT_SOURCE_DIR=${ZMT_SOURCE_DIR}
                  -DFIXTURE_ALONE=ON RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the fixture did not configure with refused.cc ALONE:\n${out}${err}")
  endif()
  file(STRINGS ${WORK}/alone/batches/sources.txt batched)
  if(NOT batched STREQUAL "${fixtures}/allowed.cc")
    message(FATAL_ERROR "batches/sources.txt lists \"${batched}\", not allowed.cc alone")
  endif()
  file(REMOVE_RECURSE ${WORK})
  message(STATUS "refused.cc stops the configure when batched, not when ALONE")
else()
  message(FATAL_ERROR "unknown CASE \"${CASE}\"")
endif()
