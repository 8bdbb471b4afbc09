# The using-directives a batch would share. A using-directive ("using
# namespace N;") outside a function body reaches every line after it in its
# translation unit, so in a batch (cmake/ZmtBatches.cmake) it reaches the
# neighbours' sources too, and may quietly change which overload their calls
# take. A batched source says one only inside a function body.
#
# zmt_batch_rule_breaches(<out> <source>...): for each such directive of the
# sources, "<source>:<line>: using namespace <name>" into the list <out>.
# Comments and string literals do not count. Braces count as a namespace's
# (namespace N {, namespace {, extern "C" {) or as anything else's (a
# function, a class, an initialiser); a directive inside only namespaces'
# braces is a breach.
#
# As a script: cmake -DSOURCES_FILE=<file> -P ZmtBatchRule.cmake checks the
# sources listed in the file, one per line; it prints each breach and fails
# when there is one.

cmake_policy(VERSION 3.25)

function(zmt_batch_rule_breaches out)
  string(ASCII 1 semi)
  string(ASCII 2 bracket)
  set(breaches)
  foreach(source IN LISTS ARGN)
    file(READ "${source}" text)
    # Most sources say no such thing: they are not read further.
    if(NOT text MATCHES "using[ \t\r\n]+namespace")
      continue()
    endif()
    # A list's items are separated by semicolons, except inside square
    # brackets: the text's semicolons and brackets go out of the way.
    string(REPLACE ";" "${semi}" text "${text}")
    string(REPLACE "[" "${bracket}" text "${text}")
    string(REPLACE "]" "${bracket}" text "${text}")
    # Tokens, left to right: a comment, a string or character literal, a
    # word, a scope's "::", a brace, a statement's end, a line's end. What lies between
    # tokens (operators, numbers, blanks) does not matter here.
    string(REGEX MATCHALL
      "//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/|\"([^\"\\\\\n]|\\\\.)*\"|'([^'\\\\\n]|\\\\.)*'|[A-Za-z_][A-Za-z0-9_]*|::|[{}\n${semi}]"
      tokens "${text}")
    set(line 1)
    set(scopes)           # namespace for a namespace's brace, block for any other's
    set(opens "")         # ns or linkage: the next brace may be a namespace's
    set(previous "")
    set(directive)        # the words after "using namespace", up to its end
    set(directive_line 0)
    set(using_line 0)
    set(in_directive 0)
    foreach(token IN LISTS tokens)
      if(token STREQUAL "\n")
        math(EXPR line "${line} + 1")
        continue()
      endif()
      if(token MATCHES "^/\\*")
        string(REGEX MATCHALL "\n" ends "${token}")
        list(LENGTH ends count)
        math(EXPR line "${line} + ${count}")
        continue()
      endif()
      if(token MATCHES "^//")
        continue()
      endif()
      if(in_directive)
        if(token STREQUAL "${semi}")
          list(FIND scopes block inside_block)
          if(inside_block EQUAL -1)
            list(APPEND breaches "${source}:${directive_line}: using namespace ${directive}")
          endif()
          set(in_directive 0)
        else()
          string(APPEND directive "${token}")
        endif()
        set(previous "${token}")
        continue()
      endif()
      if(token STREQUAL "using")
        set(using_line ${line})
      elseif(token STREQUAL "namespace")
        if("${previous}" STREQUAL "using")
          set(in_directive 1)
          set(directive "")
          set(directive_line ${using_line})
        else()
          # namespace N {, namespace N::M {, namespace {
          set(opens ns)
        endif()
      elseif(token MATCHES "^\"" AND "${previous}" STREQUAL "extern")
        # extern "C" {, but not extern "C" int f() {
        set(opens linkage)
      elseif(token STREQUAL "{")
        if("${opens}" STREQUAL "")
          list(APPEND scopes block)
        else()
          list(APPEND scopes namespace)
        endif()
        set(opens "")
      elseif(token STREQUAL "}")
        list(LENGTH scopes depth)
        if(depth GREATER 0)
          list(POP_BACK scopes)
        endif()
        set(opens "")
      elseif(NOT ("${opens}" STREQUAL "ns" AND token MATCHES "^[A-Za-z_:]"))
        # namespace N = M; extern "C" int f();
        set(opens "")
      endif()
      set(previous "${token}")
    endforeach()
  endforeach()
  set(${out} "${breaches}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCES_FILE)
    message(FATAL_ERROR "usage: cmake -DSOURCES_FILE=<file of sources, one per line> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  file(STRINGS "${SOURCES_FILE}" sources)
  if(NOT sources)
    message(FATAL_ERROR "${SOURCES_FILE} lists no source")
  endif()
  zmt_batch_rule_breaches(breaches ${sources})
  list(LENGTH sources count)
  if(breaches)
    list(JOIN breaches "\n  " lines)
    message(FATAL_ERROR "Batched sources say \"using namespace\" outside a function body:\n  ${lines}\n"
      "Say it inside the functions that need it, name what the source takes (using N::Name;), or name the source "
      "ALONE in its zmt_compile_in_batches (cmake/ZmtBatches.cmake).")
  endif()
  message(STATUS "${count} batched sources: none says \"using namespace\" outside a function body")
endif()
