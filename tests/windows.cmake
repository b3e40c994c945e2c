# Tests of the windows area.
add_executable(windows_unit_tests
  unit/windows_badge_image_test.cpp
  unit/windows_navigation_test.cpp
  unit/windows_navigation_policy_test.cpp
  unit/windows_new_window_gate_test.cpp
  unit/windows_page_recovery_test.cpp
  unit/windows_tray_test.cpp
)
target_link_libraries(windows_unit_tests PRIVATE vantrel_app vantrel_test_support GTest::gtest_main vantrel_warnings)
gtest_discover_tests(windows_unit_tests TEST_PREFIX "windows.")

# The Windows module's page-command bridge script, run under Node.js against both sides of the
# module's own code (plain C++, compiled here too). It starts no threads: no test of the thread
# sanitizer's run, which builds only the programs that do.
if(NOT VANTREL_SANITIZE STREQUAL "thread")
  find_program(VANTREL_NODE node REQUIRED)
  add_executable(windows_bridge_script_tool unit/windows_bridge_script_tool.cpp
                                            "${CMAKE_SOURCE_DIR}/src/webview/win32/page_command_bridge.cpp")
  target_include_directories(windows_bridge_script_tool PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(windows_bridge_script_tool PRIVATE vantrel_warnings)
  add_test(NAME windows.bridge_script
           COMMAND "${VANTREL_NODE}" "${CMAKE_CURRENT_SOURCE_DIR}/unit/windows_bridge_script_test.js"
                   $<TARGET_FILE:windows_bridge_script_tool>)
endif()

if(NOT VANTREL_WINDOW_MODULE)
  return()
endif()

# In the real engine under a window manager: window actions, page windows, links handed on.
pkg_check_modules(WINDOWS_TEST_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(windows_gate_gui_tests gui/windows_gate_test.cpp)
target_link_libraries(windows_gate_gui_tests PRIVATE vantrel_app vantrel_gui_driver PkgConfig::WINDOWS_TEST_X11
                      vantrel_warnings)
add_test(NAME gui.windows_gate COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:windows_gate_gui_tests>)
set_tests_properties(gui.windows_gate PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)
# The same under a Wayland compositor (Weston's headless backend): its scene graph and screen.
add_test(NAME gui.windows_gate_wayland COMMAND ${VANTREL_GUI_RUNNER} --wayland $<TARGET_FILE:windows_gate_gui_tests>)
set_tests_properties(gui.windows_gate_wayland PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)

# The whole shell: closing only hides, and the tray, driven over D-Bus as a panel drives it,
# brings the window back, restarts and quits with or without the demo server.
add_test(NAME gui.windows_shell
         COMMAND ${VANTREL_GUI_RUNNER} /usr/bin/python3 -m unittest -v test_windows_shell)
set_tests_properties(gui.windows_shell PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 400)
# Under Wayland, the parts that need no keyboard or pointer of the test's.
add_test(NAME gui.windows_shell_wayland
         COMMAND ${VANTREL_GUI_RUNNER} --wayland /usr/bin/python3 -m unittest -v test_windows_shell.TrayOnEitherDisplay
                 test_windows_shell.MainWindowStaysOnItsPages)
set_tests_properties(gui.windows_shell_wayland PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 400)

# The window module's own duties in the real engine: the initialisation script in frames, page
# command replies, the engine's default course for requests the shell does not answer.
add_executable(window_module_gui_tests gui/window_module_test.cpp)
target_link_libraries(window_module_gui_tests PRIVATE vantrel_app vantrel_gui_driver vantrel_warnings)
add_test(NAME gui.window_module COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:window_module_gui_tests>)
set_tests_properties(gui.window_module PROPERTIES TIMEOUT 300)
add_test(NAME gui.window_module_wayland COMMAND ${VANTREL_GUI_RUNNER} --wayland $<TARGET_FILE:window_module_gui_tests>)
set_tests_properties(gui.window_module_wayland PROPERTIES TIMEOUT 300)

# The windows outlive the engine's web processes: killed under the main window and a page
# window, and a page that kills its process at every load.
foreach(_session x11 wayland)
  set(_name gui.page_recovery)
  set(_runner ${VANTREL_GUI_RUNNER})
  if(_session STREQUAL "wayland")
    set(_name gui.page_recovery_wayland)
    set(_runner ${VANTREL_GUI_RUNNER} --wayland)
  endif()
  add_test(NAME ${_name} COMMAND ${_runner} /usr/bin/python3 -m unittest -v page_recovery_test)
  set_tests_properties(${_name} PROPERTIES
    ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
    RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 600)
endforeach()
