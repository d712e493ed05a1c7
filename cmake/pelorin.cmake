# Shared build helpers.

# pelorin_unit_test(<name> SOURCES <files...> LIBS <libs...>)
# Builds a GoogleTest executable and registers it with CTest under its own name.
function(pelorin_unit_test name)
  if(NOT PELORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pelorin_testing GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
