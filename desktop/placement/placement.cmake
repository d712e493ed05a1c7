# Self-placement and the move into the applications folder: part of the shell
# library. Included from desktop/shell.cmake.
pkg_check_modules(PELORIN_LIBXML REQUIRED IMPORTED_TARGET libxml-2.0)

target_sources(pelorin_desktop_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/move_to_applications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_run.cpp)
target_link_libraries(pelorin_desktop_shell PUBLIC PkgConfig::PELORIN_LIBXML)

pelorin_unit_test(desktop_placement_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/placement_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/move_to_applications_test.cpp
  LIBS pelorin_desktop_shell pelorin_testing)

# The disk-image stage's bundle: Pelorin.app around a windowless driver of the
# placement decision and the move; never a release bundle.
set(placement_e2e ${PROJECT_SOURCE_DIR}/tests/e2e/placement)
add_executable(pelorin-placement-driver ${placement_e2e}/placement_driver.cpp)
target_link_libraries(pelorin-placement-driver PRIVATE pelorin_desktop_shell)
pelorin_bundle(pelorin_placement_test_bundle
  NAME Pelorin EXECUTABLE pelorin-placement-driver IDENTIFIER app.pelorin.placementtest VERSION 0.3.409
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/placement-bundle)

# The placement page in the placement window, run under Xvfb by its stage.
find_package(GTest QUIET)
if(GTest_FOUND)
  add_executable(desktop_placement_gui_tests ${placement_e2e}/placement_page_gui_test.cpp)
  target_link_libraries(desktop_placement_gui_tests PRIVATE pelorin_desktop_shell GTest::gtest)
endif()
