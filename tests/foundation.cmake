add_executable(foundation_unit_tests
  unit/builtin_page_server_test.cpp
  unit/script_literal_test.cpp
  unit/url_whatwg_test.cpp
)
target_link_libraries(foundation_unit_tests PRIVATE vantrel_app vantrel_webview_pages
                      vantrel_test_support GTest::gtest_main vantrel_warnings)
# The cases that check the core against the window module's pages and GLib's Unicode tables.
if(VANTREL_WINDOW_MODULE)
  target_sources(foundation_unit_tests PRIVATE unit/builtin_pages_test.cpp unit/script_literal_glib_test.cpp)
  target_link_libraries(foundation_unit_tests PRIVATE vantrel_gtk_objects PkgConfig::GLIB)
endif()
gtest_discover_tests(foundation_unit_tests)

if(NOT VANTREL_WINDOW_MODULE)
  return()
endif()

# GUI tests run on their own virtual display with a window manager and a private session bus.
add_library(vantrel_gui_driver STATIC gui/desktop_view.cpp gui/engine_driver.cpp gui/page_server.cpp)
pkg_check_modules(GUI_DRIVER_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(vantrel_gui_driver PUBLIC vantrel_app vantrel_gtk_objects vantrel_test_support GTest::gtest
                      PRIVATE PkgConfig::GUI_DRIVER_X11 vantrel_warnings)

add_executable(loading_page_gui_tests gui/loading_page_test.cpp)
target_link_libraries(loading_page_gui_tests PRIVATE vantrel_app vantrel_gui_driver vantrel_warnings)
add_test(NAME gui.loading_page COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:loading_page_gui_tests>)
set_tests_properties(gui.loading_page PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)
# The same under a Wayland compositor (Weston's headless backend).
add_test(NAME gui.loading_page_wayland
         COMMAND ${VANTREL_GUI_RUNNER} --wayland $<TARGET_FILE:loading_page_gui_tests>)
set_tests_properties(gui.loading_page_wayland PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)

add_test(NAME gui.windowed_start
         COMMAND ${VANTREL_GUI_RUNNER} /usr/bin/python3 -m unittest -v test_windowed_start)
set_tests_properties(gui.windowed_start PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)
add_test(NAME gui.windowed_start_wayland
         COMMAND ${VANTREL_GUI_RUNNER} --wayland /usr/bin/python3 -m unittest -v test_windowed_start)
set_tests_properties(gui.windowed_start_wayland PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)

# The user's web profile across runs of the shell.
add_test(NAME gui.web_profile COMMAND ${VANTREL_GUI_RUNNER} /usr/bin/python3 -m unittest -v test_web_profile)
set_tests_properties(gui.web_profile PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)
