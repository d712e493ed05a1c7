# Notifications of the shell (poller, answers, permissions, the notification
# service over GDBus, the self-test) and their tests. Included by shell.cmake,
# which builds the sources into the shell library.
find_package(OpenSSL REQUIRED)
pkg_check_modules(PELORIN_GIO REQUIRED IMPORTED_TARGET gio-2.0)

set(NOTIFY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ask_pacing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_delivered.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_notes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_self_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_presence.cpp)
set(NOTIFY_LIBS OpenSSL::Crypto PkgConfig::PELORIN_GIO pelorin_audio)

# Unit tests of the pure parts (the poller's cycle, categories, answers, words,
# the service's presence).
pelorin_unit_test(desktop_notify_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_notes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/notify_poller_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/notify_answer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ask_pacing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/service_presence_test.cpp
  LIBS pelorin_desktop_shell)

# A stand-in notification service for the end-to-end tests (never bundled), and
# a driver that runs the answer exchange and the poller without a window.
add_executable(pelorin-test-notification-server
  ${PROJECT_SOURCE_DIR}/tests/e2e/notify/test_notification_server.cpp)
target_link_libraries(pelorin-test-notification-server PRIVATE PkgConfig::PELORIN_GIO)
add_executable(pelorin-notify-driver ${CMAKE_CURRENT_LIST_DIR}/../testing/notify_driver.cpp)
target_link_libraries(pelorin-notify-driver PRIVATE pelorin_desktop_shell)
