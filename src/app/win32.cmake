# The program of the Windows build: dispatch, the utility operations and the background start on
# the Win32 platform layer. The windowed start ends with a fatal error (no window layer); the
# configuration, page commands and run events belong to that layer and are left out.
add_library(vantrel_app STATIC
  background_start.cpp
  dispatch.cpp
  utility_operations.cpp
  windowed_shell_win32.cpp
)
target_include_directories(vantrel_app PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(vantrel_app PUBLIC vantrel_supervision vantrel_install vantrel_platform
                      PRIVATE vantrel_warnings)

# A GUI-subsystem program (no console window ever opens) with its icon, version block and
# manifest.
set(vantrel_resources "${CMAKE_SOURCE_DIR}/resources/windows/vantrel.rc")
add_executable(vantrel WIN32 main.cpp "${vantrel_resources}")
target_link_libraries(vantrel PRIVATE vantrel_app vantrel_warnings)
# The version block takes its numbers from the project's version through a generated header
# (windres mangles quoted definitions on its command line).
configure_file("${CMAKE_SOURCE_DIR}/resources/windows/vantrel_version.h.in"
               "${CMAKE_CURRENT_BINARY_DIR}/vantrel_version.h" @ONLY)
set_source_files_properties("${vantrel_resources}" PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/windows/vantrel.ico;${CMAKE_SOURCE_DIR}/resources/windows/vantrel.exe.manifest;${CMAKE_CURRENT_BINARY_DIR}/vantrel_version.h")
target_include_directories(vantrel PRIVATE "${CMAKE_SOURCE_DIR}/resources/windows" "${CMAKE_CURRENT_BINARY_DIR}")
