# The shell executable app.pelorin.desktop: start-up, window `main` and page
# access, application events and second launches, overlay windows. Included
# from desktop/CMakeLists.txt once the core, context and framework exist.
find_package(X11 REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/notify/notify.cmake)

add_library(pelorin_desktop_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/windows/activation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/alert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/page_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/card_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/half_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/popup_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/popups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/status_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/tray_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/tray_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/desktop_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/main_window.cpp
  ${NOTIFY_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/windows/overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/page_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows/server_follower.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
target_link_libraries(pelorin_desktop_shell PUBLIC
  pelorin_desktop_core pelorin_desktop_context pelorin_desktop_framework pelorin_platform_x11_wm
  ${NOTIFY_LIBS})
include(${CMAKE_CURRENT_LIST_DIR}/placement/placement.cmake)

add_executable(app.pelorin.desktop ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(app.pelorin.desktop PRIVATE pelorin_desktop_shell)

pelorin_unit_test(desktop_shell_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/page_access_test.cpp ${CMAKE_CURRENT_LIST_DIR}/windows/main_window_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_events_test.cpp ${CMAKE_CURRENT_LIST_DIR}/windows/overlay_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_flags_test.cpp ${CMAKE_CURRENT_LIST_DIR}/windows/tray_logic_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/windows/card_logic_test.cpp ${CMAKE_CURRENT_LIST_DIR}/windows/popup_logic_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/windows/page_windows_test.cpp ${CMAKE_CURRENT_LIST_DIR}/windows/server_follower_test.cpp
  LIBS pelorin_desktop_shell)

# A development bundle of the shell that carries the Loomhall stand-in, for
# ./run.sh, the window tests and the benchmark.
pelorin_bundle(pelorin_shell_dev_bundle
  NAME Pelorin EXECUTABLE app.pelorin.desktop IDENTIFIER app.pelorin.desktop VERSION 0.3.409
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/dev-bundle
  DEVELOPMENT_SERVER)

# Window tests, run under Xvfb by tests/stages/60-desktop-gui.sh (not by CTest)
# from the build without sanitizers: WebKit's own C++ runtime trips the
# sanitizers' type checks in an instrumented process.
find_package(GTest QUIET)
if(GTest_FOUND)
  set(gui_dir ${PROJECT_SOURCE_DIR}/tests/e2e/desktop-gui)
  add_executable(desktop_gui_tests ${gui_dir}/framework_gui_test.cpp)
  target_link_libraries(desktop_gui_tests PRIVATE pelorin_desktop_shell GTest::gtest X11::X11)
endif()
add_executable(pelorin-x11-probe ${PROJECT_SOURCE_DIR}/tests/e2e/desktop-gui/x11_probe.cpp)
target_link_libraries(pelorin-x11-probe PRIVATE X11::X11)

# Probes for the popup window tests (tests/stages/61-desktop-popups.sh): a tray
# host on D-Bus and X11 queries (input shapes, monitors, a click catcher).
set(popups_dir ${PROJECT_SOURCE_DIR}/tests/e2e/desktop-popups)
pkg_check_modules(PELORIN_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(pelorin-sni-host ${popups_dir}/sni_host.cpp)
target_link_libraries(pelorin-sni-host PRIVATE PkgConfig::PELORIN_GIO)
add_executable(pelorin-x11-popups ${popups_dir}/x11_popups.cpp)
target_link_libraries(pelorin-x11-popups PRIVATE X11::X11 X11::Xrandr X11::Xext)
