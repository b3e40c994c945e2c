# Tests of the deep_links area: links on command lines, second launches, the scheme's desktop
# entry, and the microphone prompt.

add_executable(deep_links_unit_tests unit/deep_links_test.cpp)
target_link_libraries(deep_links_unit_tests PRIVATE vantrel_windows vantrel_test_support GTest::gtest_main vantrel_warnings)
gtest_discover_tests(deep_links_unit_tests)

if(NOT VANTREL_WINDOW_MODULE)
  return()
endif()

add_executable(permission_prompt_gui_tests gui/permission_prompt_test.cpp)
target_link_libraries(permission_prompt_gui_tests PRIVATE vantrel_app vantrel_gui_driver vantrel_warnings)
add_test(NAME gui.permission_prompt COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:permission_prompt_gui_tests>)
set_tests_properties(gui.permission_prompt PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)

add_executable(deep_links_gui_tests gui/deep_links_test.cpp)
target_link_libraries(deep_links_gui_tests PRIVATE vantrel_app vantrel_gui_driver vantrel_warnings)
add_test(NAME gui.deep_links COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:deep_links_gui_tests>)
set_tests_properties(gui.deep_links PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 300)

add_test(NAME gui.deep_links_desktop COMMAND ${VANTREL_GUI_RUNNER} /usr/bin/python3 -m unittest -v deep_links_desktop_test)
set_tests_properties(gui.deep_links_desktop PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BUILD_DIR=${CMAKE_BINARY_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 600)
add_test(NAME gui.deep_links_desktop_wayland
         COMMAND ${VANTREL_GUI_RUNNER} --wayland /usr/bin/python3 -m unittest -v deep_links_desktop_test)
set_tests_properties(gui.deep_links_desktop_wayland PROPERTIES
  ENVIRONMENT "VANTREL_EXECUTABLE=$<TARGET_FILE:vantrel>;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BUILD_DIR=${CMAKE_BINARY_DIR}"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/gui
  RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 600)
