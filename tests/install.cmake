# Tests of the install area.

# Plays the server runtime, the browser installer, a lock holder, a settler that dies between
# two steps, and a launcher that can be killed; see its header comment.
add_executable(install_test_helper support/install_test_helper.cpp)
target_link_libraries(install_test_helper PRIVATE vantrel_install vantrel_warnings)

add_executable(install_unit_tests
  unit/install_hint_test.cpp
  unit/install_server_log_test.cpp
)
target_link_libraries(install_unit_tests PRIVATE vantrel_install vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
gtest_discover_tests(install_unit_tests TEST_PREFIX "install.")

set(INSTALL_TEST_DEFINITIONS
  INSTALL_TEST_HELPER="$<TARGET_FILE:install_test_helper>"
  DEMO_SERVER_ROOT="${VANTREL_DEMO_SERVER}"
  WINDOW_ACTION_HOST_FILE="${CMAKE_SOURCE_DIR}/resources/window-action-host")

add_executable(install_integration_tests
  integration/install_payload_update_test.cpp
  integration/install_layout_test.cpp
  integration/install_server_launch_test.cpp
  integration/install_browser_install_test.cpp
  integration/install_process_test.cpp
  integration/install_demo_server_test.cpp
)
target_compile_definitions(install_integration_tests PRIVATE ${INSTALL_TEST_DEFINITIONS})
target_link_libraries(install_integration_tests PRIVATE vantrel_install vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
add_dependencies(install_integration_tests install_test_helper)
gtest_discover_tests(install_integration_tests TEST_PREFIX "install.")

# The signals of a tree kill, recorded at the system calls by the test program's own kill() and
# pidfd_send_signal(); a program of its own, since the recorders replace them for all its code.
add_executable(install_signal_tests integration/install_process_signals_test.cpp)
target_link_libraries(install_signal_tests PRIVATE vantrel_platform vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
gtest_discover_tests(install_signal_tests TEST_PREFIX "install.")

# These bind the server's fixed port.
add_executable(install_port_tests
  integration/install_port_test.cpp
)
target_compile_definitions(install_port_tests PRIVATE ${INSTALL_TEST_DEFINITIONS})
target_link_libraries(install_port_tests PRIVATE vantrel_install vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
add_dependencies(install_port_tests install_test_helper)
gtest_discover_tests(install_port_tests TEST_PREFIX "install." PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK})
