# The Windows build's tests: cross-compiled test programs that CTest runs under Wine through the
# emulator set by the top-level CMakeLists (scripts/wine-run with a prefix in the build folder).
# The Linux build runs them all from tests/win32.cmake.

# GoogleTest from Debian's source package, compiled for Windows like the rest.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# The prefix of the tests that need a desktop (a display and a window manager), one at a time.
set(VANTREL_WINE_DESKTOP_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix-desktop")

add_library(vantrel_win32_test_support STATIC
  tests/support/temp_folder_win32.cpp
  tests/support/test_files.cpp
  tests/support/win32_child.cpp
)
target_include_directories(vantrel_win32_test_support PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(vantrel_win32_test_support PUBLIC gtest vantrel_platform PRIVATE vantrel_warnings)

# The stand-in server (run as <payload>\node\node.exe) and the helper for other processes.
foreach(program IN ITEMS win32_test_server win32_test_helper)
  add_executable(${program} tests/integration/${program}.cpp)
  target_include_directories(${program} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${program} PRIVATE ws2_32 vantrel_warnings)
  target_link_options(${program} PRIVATE -municode)
endforeach()

# Stand-ins of the system's tasklist.exe and taskkill.exe (Wine's print nothing and refuse /T),
# put into the prefixes of the tests that check or stop other processes in place of Wine's own;
# and of rundll32.exe, put into the window tests' prefix only, which records each address handed
# to the default program instead of opening it.
foreach(tool IN ITEMS tasklist taskkill rundll32)
  set(tools_folder "${CMAKE_BINARY_DIR}/system-tools")
  if(tool STREQUAL "rundll32")
    set(tools_folder "${CMAKE_BINARY_DIR}/window-tools")
  endif()
  add_executable(win32_system_tool_${tool} tests/integration/win32_system_tool.cpp)
  target_link_libraries(win32_system_tool_${tool} PRIVATE vantrel_warnings)
  target_link_options(win32_system_tool_${tool} PRIVATE -municode)
  set_target_properties(win32_system_tool_${tool} PROPERTIES OUTPUT_NAME ${tool}
                        RUNTIME_OUTPUT_DIRECTORY "${tools_folder}")
endforeach()
add_test(NAME win32.system_tools
  COMMAND "${CMAKE_SOURCE_DIR}/tests/support/wine-system-tools" "${CMAKE_BINARY_DIR}/system-tools"
          "${CMAKE_BINARY_DIR}/wine-prefix" "${VANTREL_WINE_DESKTOP_PREFIX}")
set_tests_properties(win32.system_tools PROPERTIES FIXTURES_SETUP system_tools TIMEOUT 600)

# The core's unit tests: the same sources as the Linux build's, compiled for Windows.
add_executable(win32_core_unit_tests
  tests/unit/builtin_page_server_test.cpp
  tests/unit/deep_links_test.cpp
  tests/unit/install_hint_test.cpp
  tests/unit/install_server_log_test.cpp
  tests/unit/script_literal_test.cpp
  tests/unit/supervision_background_start_test.cpp
  tests/unit/supervision_page_commands_test.cpp
  tests/unit/supervision_watch_test.cpp
  tests/unit/url_whatwg_test.cpp
  tests/unit/utility_arguments_test.cpp
  tests/unit/windows_badge_image_test.cpp
  tests/unit/windows_navigation_test.cpp
  tests/unit/windows_new_window_gate_test.cpp
  tests/unit/windows_tray_test.cpp
)
target_link_libraries(win32_core_unit_tests PRIVATE vantrel_app vantrel_webview_pages vantrel_win32_test_support
                      gtest_main vantrel_warnings)
add_test(NAME win32.core_unit COMMAND win32_core_unit_tests)

add_executable(win32_unit_tests tests/unit/win32_command_line_test.cpp)
target_link_libraries(win32_unit_tests PRIVATE vantrel_platform vantrel_win32_test_support gtest_main vantrel_warnings)
add_test(NAME win32.unit COMMAND win32_unit_tests)

add_executable(win32_platform_tests tests/integration/win32_platform_test.cpp
                                    tests/integration/platform_folder_watch_test.cpp)
target_link_libraries(win32_platform_tests PRIVATE vantrel_install vantrel_supervision vantrel_win32_test_support
                      gtest_main vantrel_warnings)
add_dependencies(win32_platform_tests win32_test_helper win32_system_tool_tasklist win32_system_tool_taskkill)
add_test(NAME win32.platform COMMAND win32_platform_tests)

add_executable(win32_shell_tests tests/integration/win32_shell_test.cpp)
target_link_libraries(win32_shell_tests PRIVATE vantrel_win32_test_support gtest_main version vantrel_warnings)
target_compile_definitions(win32_shell_tests PRIVATE VANTREL_VERSION_TEXT="${PROJECT_VERSION}")
add_dependencies(win32_shell_tests vantrel win32_test_helper)
# The fatal-error boxes need a display: that test runs on a desktop of its own.
set(_fatal_box_test "WindowsShellStart.AWindowedStartWithoutItsWindowModuleNamesItAndExits101")
add_test(NAME win32.shell COMMAND win32_shell_tests --gtest_filter=-${_fatal_box_test})
add_test(NAME win32.shell_box
  COMMAND "${CMAKE_SOURCE_DIR}/tests/support/wine-desktop-session" "${VANTREL_WINE_DESKTOP_PREFIX}"
          $<TARGET_FILE:win32_shell_tests> --gtest_filter=${_fatal_box_test})
set_tests_properties(win32.shell_box PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_desktop_prefix)

# The background start with the stand-in server on the fixed port 4317.
add_executable(win32_background_tests tests/integration/win32_background_test.cpp)
target_link_libraries(win32_background_tests PRIVATE vantrel_supervision vantrel_win32_test_support gtest_main
                      vantrel_warnings)
target_compile_definitions(win32_background_tests PRIVATE VANTREL_VERSION_TEXT="${PROJECT_VERSION}")
add_dependencies(win32_background_tests vantrel win32_test_server win32_system_tool_tasklist
                 win32_system_tool_taskkill)
add_test(NAME win32.background COMMAND win32_background_tests)

# Tests that take the payload-update mutex (a name shared by the whole session) never overlap,
# and the one that binds 4317 is labelled so that the Linux side can hold its port lock.
set_tests_properties(win32.platform win32.background PROPERTIES RESOURCE_LOCK payload_swap_mutex)
set_tests_properties(win32.background PROPERTIES LABELS port)
set_tests_properties(win32.core_unit win32.unit win32.platform win32.shell win32.background PROPERTIES TIMEOUT 600)

# The real demo server for the Windows tests: its files (with a stand-in browser installer and a
# recorder of how it was started) copied beside the tests, and the official Windows Node.js,
# fetched from the npm registry at test time (win32.node) into windows-node/. The prefixes it
# runs in are set to Windows 10 there too: Node.js refuses older versions.
set(_demo_payload "${CMAKE_BINARY_DIR}/demo-payload")
add_custom_target(win32_demo_payload
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_SOURCE_DIR}/demo/server/src" "${_demo_payload}/app/src"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_SOURCE_DIR}/demo/server/public" "${_demo_payload}/app/public"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/resources/window-action-host"
          "${_demo_payload}/app/window-action-host"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_demo_payload}/app/node_modules/playwright"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/tests/integration/win32_browser_installer.js"
          "${_demo_payload}/app/node_modules/playwright/cli.js"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/tests/integration/win32_server_recorder.js"
          "${_demo_payload}/win32_server_recorder.js"
  VERBATIM)
add_dependencies(win32_background_tests win32_demo_payload)
add_test(NAME win32.node
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/windows-node" "${CMAKE_BINARY_DIR}/windows-node"
          "${VANTREL_WINDOWS_NODE_VERSION}" "${CMAKE_BINARY_DIR}/wine-prefix" "${VANTREL_WINE_DESKTOP_PREFIX}")
set_tests_properties(win32.node PROPERTIES FIXTURES_SETUP windows_node TIMEOUT 600)
set_tests_properties(win32.background PROPERTIES FIXTURES_REQUIRED "windows_node;system_tools")
set_tests_properties(win32.platform PROPERTIES FIXTURES_REQUIRED system_tools)

# The whole program, windowed: vantrel.exe with its window module and the stand-in engine, the
# real demo server on Windows Node.js, on a desktop of its own (a display, a window manager and
# the desktop prefix). Binds 127.0.0.1:4317.
add_executable(win32_window_shell_tests tests/integration/win32_window_shell_test.cpp)
target_link_libraries(win32_window_shell_tests PRIVATE vantrel_supervision vantrel_windows webview2_standin_client
                      vantrel_win32_test_support gtest_main vantrel_warnings)
add_dependencies(win32_window_shell_tests vantrel vantrel-window webview2_standin win32_demo_payload
                 win32_system_tool_tasklist win32_system_tool_taskkill)
add_test(NAME win32.window_shell
  COMMAND "${CMAKE_SOURCE_DIR}/tests/support/wine-desktop-session" "${VANTREL_WINE_DESKTOP_PREFIX}"
          $<TARGET_FILE:win32_window_shell_tests>)
set_tests_properties(win32.window_shell PROPERTIES FIXTURES_REQUIRED "windows_node;system_tools" LABELS port TIMEOUT 900
                     RESOURCE_LOCK "payload_swap_mutex;wine_desktop_prefix")

# The window module driven directly: its windows, tray, message boxes and second launches, and
# against the stand-in engine (tests/webview2_standin, beside the program as its WebView2Loader.dll)
# what it asks of the engine and does with its events. Under Wine on a virtual display with a
# window manager (run-window-tests), in a Wine prefix of its own. Built into a folder of its own,
# away from the product's real loader; that one goes into real-loader/ for the test of a missing
# runtime.
add_executable(win32_window_tests
  tests/win32_window/application_test.cpp
  tests/win32_window/engine_test.cpp
  tests/win32_window/frame_window_test.cpp
  tests/win32_window/monitor_layout_test.cpp
  tests/win32_window/page_serving_test.cpp
  tests/win32_window/single_instance_test.cpp
  tests/win32_window/window_test_main.cpp
  tests/win32_window/window_tests.rc
)
target_include_directories(win32_window_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${VANTREL_ICON_DIR}")
target_link_libraries(win32_window_tests PRIVATE vantrel_window_objects vantrel_app vantrel_windows vantrel_config
                      webview2_standin_client vantrel_win32_test_support gtest ws2_32 vantrel_warnings)
set_target_properties(win32_window_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/win32-window-tests")
set_source_files_properties(tests/win32_window/window_tests.rc PROPERTIES
  OBJECT_DEPENDS "${VANTREL_ICON_DIR}/vantrel.ico")
add_dependencies(win32_window_tests webview2_standin vantrel_icons)
add_custom_command(TARGET win32_window_tests POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:webview2_standin>"
          "${CMAKE_BINARY_DIR}/win32-window-tests/WebView2Loader.dll"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${VANTREL_WEBVIEW2_LOADER}"
          "${CMAKE_BINARY_DIR}/win32-window-tests/real-loader/WebView2Loader.dll"
  VERBATIM)
add_dependencies(win32_window_tests win32_system_tool_rundll32)
add_test(NAME win32.window_tools
  COMMAND "${CMAKE_SOURCE_DIR}/tests/support/wine-system-tools" "${CMAKE_BINARY_DIR}/window-tools"
          "${CMAKE_BINARY_DIR}/wine-prefix-window")
set_tests_properties(win32.window_tools PROPERTIES FIXTURES_SETUP window_tools TIMEOUT 600)
add_test(NAME win32.window
  COMMAND "${CMAKE_SOURCE_DIR}/tests/win32_window/run-window-tests" "${CMAKE_SOURCE_DIR}/scripts/wine-run"
          "${CMAKE_BINARY_DIR}/wine-prefix-window" $<TARGET_FILE:win32_window_tests>)
set_tests_properties(win32.window PROPERTIES FIXTURES_REQUIRED window_tools TIMEOUT 600)

# The stand-in WebView2 engine, its client for tests, and its own test.
add_subdirectory(tests/webview2_standin)
