# The icon is one SVG; every raster size is drawn from it with rsvg-convert
# (Debian package librsvg2-bin). ImageMagick is not asked to read the SVG:
# its SVG reader lives in a package that is only a Recommends of
# imagemagick, so a machine set up with --no-install-recommends lacks it.
set(TARVEL_ICON_SVG "${CMAKE_SOURCE_DIR}/packaging/icons/tarvel.svg")

find_program(RSVG_CONVERT_PROGRAM rsvg-convert)
if(NOT RSVG_CONVERT_PROGRAM)
    message(FATAL_ERROR "rsvg-convert not found: install the Debian package librsvg2-bin (scripts/install-deps does)")
endif()
# One trial rendering at configure time, so a renderer that cannot read the
# SVG stops the configure step with the package to mend, not the build.
execute_process(
    COMMAND "${RSVG_CONVERT_PROGRAM}" -w 16 -h 16 -f png -o "${CMAKE_BINARY_DIR}/tarvel-icon-check.png" "${TARVEL_ICON_SVG}"
    RESULT_VARIABLE tarvel_icon_check
    ERROR_VARIABLE tarvel_icon_check_error)
if(NOT tarvel_icon_check EQUAL 0)
    message(FATAL_ERROR "rsvg-convert cannot render ${TARVEL_ICON_SVG} (${tarvel_icon_check_error}): reinstall the Debian package librsvg2-bin")
endif()

# tarvel_icon_png(<output> <size>): a rule drawing the icon at size x size.
function(tarvel_icon_png output size)
    get_filename_component(dir "${output}" DIRECTORY)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND "${RSVG_CONVERT_PROGRAM}" -w ${size} -h ${size} -f png -o "${output}" "${TARVEL_ICON_SVG}"
        DEPENDS "${TARVEL_ICON_SVG}" VERBATIM)
endfunction()
