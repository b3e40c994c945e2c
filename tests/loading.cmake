# Tests of the loading page's look: the product mark in the real engine under the page's policy.
add_executable(loading_mark_gui_tests gui/loading_mark_test.cpp)
target_link_libraries(loading_mark_gui_tests PRIVATE vantrel_app vantrel_gui_driver vantrel_warnings)
# The page polls the server's port: keep other tests' listeners on it from taking the page away.
add_test(NAME gui.loading_mark COMMAND ${VANTREL_GUI_RUNNER} $<TARGET_FILE:loading_mark_gui_tests>)
set_tests_properties(gui.loading_mark PROPERTIES RESOURCE_LOCK ${SERVER_PORT_LOCK} TIMEOUT 120)
