# Tests of the utility area.
add_executable(utility_unit_tests
  unit/utility_arguments_test.cpp
  unit/utility_data_protection_test.cpp
  unit/utility_cgroup_test.cpp
)
target_link_libraries(utility_unit_tests PRIVATE vantrel_app vantrel_test_support GTest::gtest_main vantrel_warnings)
gtest_discover_tests(utility_unit_tests)

# The real executable run as a child with pipes.
add_executable(utility_integration_tests
  integration/utility_child.cpp
  integration/utility_streams_test.cpp
  integration/utility_process_test.cpp
  integration/utility_loaded_libraries_test.cpp
)
target_compile_definitions(utility_integration_tests PRIVATE
  VANTREL_EXECUTABLE="$<TARGET_FILE:vantrel>"
  VANTREL_LOGIND_STANDIN="${CMAKE_CURRENT_SOURCE_DIR}/integration/utility_logind_standin.py")
target_link_libraries(utility_integration_tests PRIVATE vantrel_test_support GTest::gtest_main vantrel_warnings)
add_dependencies(utility_integration_tests vantrel)
gtest_discover_tests(utility_integration_tests)
