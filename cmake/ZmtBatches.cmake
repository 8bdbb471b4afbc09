# The libraries and servers compile their sources in batches (a unity
# build): a source of theirs spends most of its compile time on the inline
# functions and templates of the headers it shares with its neighbours (the
# standard library's, asio's, the protocol's classes), and a batch makes
# that code once. ZMT_BATCH_SIZE=1 compiles every source alone, which also
# shows a source that leans on a neighbour's includes.
#
# A batch is one translation unit, so its sources share what a source keeps
# to itself: helpers in an anonymous namespace or static, the macros of the
# headers it includes, and the names it brings into a namespace. A source
# whose helpers (or the names of its using-declarations, "using N::Name;")
# have the names of a neighbour's, or that includes a header defining macros
# with common names (Xlib's), or whose classes keep members of its own
# anonymous namespace's types (GCC's -Wsubobject-linkage takes a batched
# source for a header), is named ALONE and compiles by itself: a clash is a
# compile error at best, and a call that quietly takes a neighbour's
# overload at worst. Of each group of sources that share such a name, all
# but one are alone, so that batches may shift as sources come and go.
#
# A using-directive ("using namespace N;") reaches every line after it, the
# neighbours' included, and brings in names nobody reads in the source: a
# batched source says one only inside a function body. It names what it
# takes instead (using N::Name;, in its own namespace), or writes N::.
# cmake/ZmtBatchRule.cmake checks that: the configure stops at a batched
# source that breaks the rule, and the test BatchRule.TreeSources (label
# build) reads the sources again, so a source changed since the configure
# is checked too.
#
# A new source joins a batch by being added to its target (target_sources
# in its folder's CMakeLists.txt) and keeping the rules above; one that
# cannot is named in the target's ALONE list.
set(ZMT_BATCH_SIZE 8 CACHE STRING "Sources of a library or server compiled as one (unity build); 1: each alone")

include(${CMAKE_CURRENT_LIST_DIR}/ZmtBatchRule.cmake)

# zmt_compile_in_batches(<target> [ALONE <source>...]): the target's C++
# sources compile in batches of ZMT_BATCH_SIZE, but the ones given. Once
# the whole tree is read, its batched sources are checked for using-directives
# and listed in batches/sources.txt of the build (whatever the batch size:
# the rule is the tree's).
function(zmt_compile_in_batches target)
  cmake_parse_arguments(B "" "" "ALONE" ${ARGN})
  if(ZMT_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZMT_BATCH_SIZE})
    if(B_ALONE)
      set_source_files_properties(${B_ALONE} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  set_property(TARGET ${target} PROPERTY ZMT_ALONE_SOURCES ${B_ALONE})
  get_property(targets GLOBAL PROPERTY ZMT_BATCHED_TARGETS)
  if(NOT targets)
    # The folders add the targets' sources after this call.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zmt_check_batched_sources)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZMT_BATCHED_TARGETS ${target})
endfunction()

# The sources of every target compiled in batches, but its ALONE ones.
function(zmt_check_batched_sources)
  get_property(targets GLOBAL PROPERTY ZMT_BATCHED_TARGETS)
  set(batched)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(directory ${target} SOURCE_DIR)
    get_target_property(given ${target} ZMT_ALONE_SOURCES)
    set(alone)
    foreach(source IN LISTS given)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${directory})
      list(APPEND alone ${source})
    endforeach()
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cc|cpp|cxx)$")
        continue()
      endif()
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${directory})
      if(NOT source IN_LIST alone)
        list(APPEND batched ${source})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES batched)
  list(JOIN batched "\n" lines)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/batches/sources.txt CONTENT "${lines}\n" @ONLY)
  zmt_batch_rule_breaches(breaches ${batched})
  if(breaches)
    list(TRANSFORM breaches REPLACE "^${PROJECT_SOURCE_DIR}/" "")
    list(JOIN breaches "\n  " lines)
    message(FATAL_ERROR "Batched sources say \"using namespace\" outside a function body (cmake/ZmtBatches.cmake):\n"
      "  ${lines}\nSay it inside the functions that need it, name what the source takes (using N::Name;), or name "
      "the source ALONE in its zmt_compile_in_batches.")
  endif()
endfunction()
