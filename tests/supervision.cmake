# Tests of the supervision area.
find_program(VANTREL_NODE node REQUIRED)

add_executable(supervision_unit_tests
  unit/supervision_watch_test.cpp
  unit/supervision_server_control_test.cpp
  unit/supervision_page_commands_test.cpp
  unit/supervision_background_start_test.cpp
  unit/supervision_program_name_test.cpp
  unit/app_windowed_exit_test.cpp
)
target_link_libraries(supervision_unit_tests PRIVATE vantrel_app vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
gtest_discover_tests(supervision_unit_tests TEST_PREFIX "supervision.")

# The probe against scripted listeners on free ports.
add_executable(supervision_probe_tests integration/supervision_probe_test.cpp)
target_link_libraries(supervision_probe_tests PRIVATE vantrel_supervision vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
gtest_discover_tests(supervision_probe_tests TEST_PREFIX "supervision.")

# The folder watch that wakes the start wait when the server writes its files.
add_executable(supervision_folder_watch_tests integration/platform_folder_watch_test.cpp)
target_link_libraries(supervision_folder_watch_tests PRIVATE vantrel_platform vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
gtest_discover_tests(supervision_folder_watch_tests TEST_PREFIX "supervision.")

# Real server processes on the server's own port 4317.
add_executable(supervision_port_tests
  integration/supervision_process_test.cpp
  integration/supervision_background_test.cpp
)
target_compile_definitions(supervision_port_tests PRIVATE
  VANTREL_EXECUTABLE="$<TARGET_FILE:vantrel>"
  VANTREL_SOURCE_TREE_ROOT="${VANTREL_SOURCE_TREE_ROOT}"
  NODE_EXECUTABLE="${VANTREL_NODE}"
  DEMO_SERVER_SCRIPT="${VANTREL_DEMO_SERVER}/src/server.js"
  SUPERVISION_TREE_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/integration/supervision_tree_server.js")
target_link_libraries(supervision_port_tests PRIVATE vantrel_app vantrel_test_support GTest::gtest_main
                      vantrel_warnings)
add_dependencies(supervision_port_tests vantrel)
gtest_discover_tests(supervision_port_tests TEST_PREFIX "supervision." PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 120)

if(NOT VANTREL_WINDOW_MODULE)
  return()
endif()

# The real supervisor against a real main window on the loading page and the demo server.
add_executable(supervision_gui_tests gui/supervision_supervisor_test.cpp)
target_compile_definitions(supervision_gui_tests PRIVATE DEMO_SERVER_SCRIPT="${VANTREL_DEMO_SERVER}/src/server.js")
target_link_libraries(supervision_gui_tests PRIVATE vantrel_app vantrel_gui_driver vantrel_warnings)
add_test(NAME gui.supervision_supervisor COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:supervision_gui_tests>)
set_tests_properties(gui.supervision_supervisor PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)

# The whole shell supervising the demo server.
add_test(NAME gui.supervision_shell
         COMMAND ${VANTREL_GUI_RUNNER} /usr/bin/python3 -m unittest -v supervision_shell_test)
set_tests_properties(gui.supervision_shell PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)
