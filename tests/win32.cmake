# The Windows build, cross-compiled and tested under Wine as part of the Linux test run: one entry
# builds it into win32/ of this build folder (with MinGW-w64, cmake/mingw-w64-x86_64.cmake), the
# next runs its tests there (tests/win32_programs.cmake). The first Wine start of a fresh prefix
# takes a while, hence the generous limits. The Windows tests take the port lock for their whole
# run, since one of them binds 127.0.0.1:4317.
set(VANTREL_WIN32_BUILD "${CMAKE_BINARY_DIR}/win32")

# At a lower priority: it compiles while the other tests run, some of which watch the clock.
add_test(NAME win32.build
         COMMAND nice -n 10 "${CMAKE_SOURCE_DIR}/scripts/build-windows" "${VANTREL_WIN32_BUILD}")
set_tests_properties(win32.build PROPERTIES FIXTURES_SETUP win32_build TIMEOUT 3000
                     ENVIRONMENT "CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}")

add_test(NAME win32.tests
         COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${VANTREL_WIN32_BUILD}" --output-on-failure --timeout 300
                 --no-tests=error)
set_tests_properties(win32.tests PROPERTIES FIXTURES_REQUIRED win32_build RESOURCE_LOCK ${SERVER_PORT_LOCK}
                     TIMEOUT 1500)

# Stops the prefix's Wine server and whatever it still runs once the Windows tests are done.
add_test(NAME win32.cleanup COMMAND sh -c "/usr/lib/wine/wineserver -k 2>/dev/null; exit 0")
set_tests_properties(win32.cleanup PROPERTIES FIXTURES_CLEANUP win32_build
                     ENVIRONMENT "WINEPREFIX=${VANTREL_WIN32_BUILD}/wine-prefix")
