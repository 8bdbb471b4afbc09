# The libraries and servers compile their sources in batches (a unity
# build): a source of theirs spends most of its compile time on the inline
# functions and templates of the headers it shares with its neighbours (the
# standard library's, asio's, the protocol's classes), and a batch makes
# that code once. ZMT_BATCH_SIZE=1 compiles every source alone, which also
# shows a source that leans on a neighbour's includes.
#
# A batch is one translation unit, so its sources share what a source keeps
# to itself: helpers in an anonymous namespace or static, and the macros of
# the headers it includes. A source whose helpers have the names of a
# neighbour's, or that includes a header defining macros with common names
# (Xlib's), or that says "using namespace", or whose classes keep members of
# its own anonymous namespace's types (GCC's -Wsubobject-linkage takes a
# batched source for a header), is named ALONE and compiles by itself: a
# clash is a compile error at best, and a call that quietly takes a
# neighbour's overload at worst. Of each group of sources that share such a
# name, all but one are alone, so that batches may shift as sources come and
# go.
set(ZMT_BATCH_SIZE 8 CACHE STRING "Sources of a library or server compiled as one (unity build); 1: each alone")

# zmt_compile_in_batches(<target> [ALONE <source>...]): the target's C++
# sources compile in batches of ZMT_BATCH_SIZE, but the ones given.
function(zmt_compile_in_batches target)
  cmake_parse_arguments(B "" "" "ALONE" ${ARGN})
  if(ZMT_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZMT_BATCH_SIZE})
    if(B_ALONE)
      set_source_files_properties(${B_ALONE} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()
