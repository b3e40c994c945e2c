# The application icon in every form that the builds and the packages need, rendered at build time
# from the one source image, resources/icons/vantrel.svg (rsvg-convert, from librsvg2-bin);
# nothing of it is committed. Into icons/ of the build folder:
#   hicolor/<size>x<size>/apps/vantrel.png   the desktop's theme sizes (and the window icon, 256)
#   vantrel.ico                              the executable's icon group: 16, 24, 32, 48, 64, 256
#   packaging/                               the installers' icons: 32x32.png, 64x64.png,
#                                            128x128.png, 128x128@2x.png, icon.png (512), icon.ico
# The target vantrel_icons makes them all.
find_program(VANTREL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VANTREL_PYTHON3 python3 REQUIRED)

set(VANTREL_ICON_SOURCE "${CMAKE_SOURCE_DIR}/resources/icons/vantrel.svg")
set(VANTREL_ICON_DIR "${CMAKE_BINARY_DIR}/icons")
set(VANTREL_ICON_SIZES 16 24 32 48 64 128 256 512)

set(_vantrel_icon_files)
foreach(size IN LISTS VANTREL_ICON_SIZES)
  set(_png "${VANTREL_ICON_DIR}/hicolor/${size}x${size}/apps/vantrel.png")
  add_custom_command(
    OUTPUT "${_png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VANTREL_ICON_DIR}/hicolor/${size}x${size}/apps"
    COMMAND "${VANTREL_RSVG_CONVERT}" --width ${size} --height ${size} --format png --output "${_png}"
            "${VANTREL_ICON_SOURCE}"
    DEPENDS "${VANTREL_ICON_SOURCE}"
    VERBATIM)
  list(APPEND _vantrel_icon_files "${_png}")
endforeach()

set(_make_icon "${CMAKE_SOURCE_DIR}/resources/windows/make-icon")
add_custom_command(
  OUTPUT "${VANTREL_ICON_DIR}/vantrel.ico"
  COMMAND "${VANTREL_PYTHON3}" "${_make_icon}" "${VANTREL_ICON_DIR}/hicolor" "${VANTREL_ICON_DIR}/vantrel.ico"
  DEPENDS ${_vantrel_icon_files} "${_make_icon}"
  VERBATIM)
list(APPEND _vantrel_icon_files "${VANTREL_ICON_DIR}/vantrel.ico")

# The installers' names for the same images.
set(_packaging "${VANTREL_ICON_DIR}/packaging")
set(_packaging_copies 32x32/32x32.png 64x64/64x64.png 128x128/128x128.png 256x256/128x128@2x.png 512x512/icon.png)
set(_packaging_files)
set(_packaging_commands)
foreach(copy IN LISTS _packaging_copies)
  string(REPLACE "/" ";" _parts "${copy}")
  list(GET _parts 0 _size)
  list(GET _parts 1 _name)
  list(APPEND _packaging_commands COMMAND "${CMAKE_COMMAND}" -E copy
       "${VANTREL_ICON_DIR}/hicolor/${_size}/apps/vantrel.png" "${_packaging}/${_name}")
  list(APPEND _packaging_files "${_packaging}/${_name}")
endforeach()
add_custom_command(
  OUTPUT ${_packaging_files} "${_packaging}/icon.ico"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_packaging}"
  ${_packaging_commands}
  COMMAND "${CMAKE_COMMAND}" -E copy "${VANTREL_ICON_DIR}/vantrel.ico" "${_packaging}/icon.ico"
  DEPENDS ${_vantrel_icon_files}
  VERBATIM)
list(APPEND _vantrel_icon_files ${_packaging_files} "${_packaging}/icon.ico")

add_custom_target(vantrel_icons ALL DEPENDS ${_vantrel_icon_files})
