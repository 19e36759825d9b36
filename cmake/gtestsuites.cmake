# qv_add_gtest_suites(<prefix> <target> [COMMAND <command>...])
# Adds one ctest entry per GoogleTest suite of <target>: <prefix>_<Suite>, running
# "<command> --gtest_filter=<Suite>.*" (the command defaults to the target itself). The
# suites are read from the target's sources in its own folder at configure time, from
# TEST(Suite, TEST_F(Suite, and INSTANTIATE_TEST_SUITE_P(Prefix, Suite, (an entry
# <prefix>_<Prefix>/<Suite>); editing one of those files configures again, so a new or
# renamed suite gets its entry. The entries' names go to <prefix>_suite_tests.
include_guard(GLOBAL)

function(qv_add_gtest_suites prefix target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMMAND")
  if(NOT arg_COMMAND)
    set(arg_COMMAND ${target})
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)

  set(name "[A-Za-z_][A-Za-z0-9_]*")
  set(blank "[ \t\r\n]*")
  set(suites)
  set(parameterised)
  set(instantiated)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
    cmake_path(IS_PREFIX dir "${source}" NORMALIZE own)
    if(NOT own OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    file(READ "${source}" text)
    # Macros at the start of a line only: not ones named in a comment.
    string(REGEX MATCHALL "\n[ \t]*TEST(_F|_P)?\\(${blank}${name}${blank}," hits "\n${text}")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE "^[^(]*\\(${blank}(${name})${blank},$" "\\1" suite "${hit}")
      if(hit MATCHES "TEST_P\\(")
        list(APPEND parameterised ${suite})
      else()
        list(APPEND suites ${suite})
      endif()
    endforeach()
    string(REGEX MATCHALL "\n[ \t]*INSTANTIATE_TEST_SUITE_P\\(${blank}${name}${blank},${blank}${name}${blank},"
           hits "\n${text}")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE "^[^(]*\\(${blank}(${name})${blank},${blank}(${name})${blank},$" "\\1/\\2" suite "${hit}")
      string(REGEX REPLACE "^.*/" "" base "${suite}")
      list(APPEND suites ${suite})
      list(APPEND instantiated ${base})
    endforeach()
  endforeach()

  # GoogleTest fails a run with a TEST_P suite nobody instantiates; no entry would run it.
  list(REMOVE_ITEM parameterised ${instantiated})
  if(parameterised)
    list(REMOVE_DUPLICATES parameterised)
    message(SEND_ERROR "${target}: TEST_P suites without INSTANTIATE_TEST_SUITE_P: ${parameterised}")
  endif()
  list(REMOVE_DUPLICATES suites)
  list(FILTER suites EXCLUDE REGEX "(^|/)DISABLED_")
  if(NOT suites)
    message(FATAL_ERROR "${target}: no GoogleTest suites in its sources")
  endif()

  set(tests)
  foreach(suite IN LISTS suites)
    add_test(NAME ${prefix}_${suite} COMMAND ${arg_COMMAND} --gtest_filter=${suite}.*)
    list(APPEND tests ${prefix}_${suite})
  endforeach()
  # An entry that runs no test at all (a name taken from code that is not compiled) fails
  # instead of passing.
  set_tests_properties(${tests} PROPERTIES FAIL_REGULAR_EXPRESSION "\\] 0 tests from 0 test suites ran")
  set(${prefix}_suite_tests ${tests} PARENT_SCOPE)
endfunction()
