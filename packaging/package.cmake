# What the Debian package holds beyond the shell's own install rules. scripts/package configures a
# build folder of its own with VANTREL_PACKAGE=ON, the prefix /usr and no source-tree root, and
# makes the package from its staged install with Debian's own tools (packaging/debian/). A developer's build only gets a `package` target that runs
# scripts/package.
option(VANTREL_PACKAGE "Configure this build folder for the Debian package (scripts/package does)" OFF)

if(NOT VANTREL_PACKAGE)
  # This build's shell runs the checkout's demo server: it must never be packaged.
  add_custom_target(package COMMAND "${CMAKE_SOURCE_DIR}/scripts/package"
                    COMMENT "Building the Debian package in a build folder of its own" USES_TERMINAL)
  return()
endif()

include(GNUInstallDirs)

# The packaged shell runs its payload only. A source tree keeps its data inside the tree, which would
# be among the installed files under /usr: without its payload the shell says what is missing.
if(NOT VANTREL_SOURCE_TREE_ROOT STREQUAL "")
  message(FATAL_ERROR "The packaged shell has no source tree to fall back to: configure with "
                      "-DVANTREL_SOURCE_TREE_ROOT= (it is ${VANTREL_SOURCE_TREE_ROOT})")
endif()

# The demo server, with its own copy of the window-action host (the repository's file stays the only
# source).
install(DIRECTORY demo/server/src demo/server/public DESTINATION share/vantrel/demo-server)
install(FILES resources/window-action-host DESTINATION share/vantrel/demo-server)

# The demo server as the installed payload that the shell finds at <bin>/../lib/Vantrel/payload:
# with it the shell keeps each user's data in that user's own data folder. The payload's Node.js is
# the system's /usr/bin/node, which the package depends on (nodejs); should it be gone all the
# same, the shell names the missing program.
install(CODE [[
  set(payload "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/Vantrel/payload")
  file(MAKE_DIRECTORY "${payload}/node")
  file(CREATE_LINK ../../../../bin/node "${payload}/node/node" SYMBOLIC)
  file(CREATE_LINK ../../../share/vantrel/demo-server "${payload}/app" SYMBOLIC)
]])

# Documents that Debian asks of every package, compressed the way it asks (no name, no time stamp).
set(vantrel_package_documents "${CMAKE_CURRENT_BINARY_DIR}/packaging")
foreach(document IN ITEMS debian/changelog vantrel.1)
  get_filename_component(name "${document}" NAME)
  add_custom_command(
    OUTPUT "${vantrel_package_documents}/${name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${vantrel_package_documents}"
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" "${CMAKE_SOURCE_DIR}/packaging/${document}"
            "${vantrel_package_documents}/${name}.gz"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/${document}"
    VERBATIM)
endforeach()
add_custom_target(vantrel_package_documents ALL
                  DEPENDS "${vantrel_package_documents}/changelog.gz" "${vantrel_package_documents}/vantrel.1.gz")
install(FILES packaging/debian/copyright "${vantrel_package_documents}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${vantrel_package_documents}/vantrel.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
