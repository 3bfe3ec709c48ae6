# The distribution's compiler and linker flags for the packaged build:
# fortify, the strong stack protector, format checks, RELRO and BIND_NOW,
# exactly as Debian builds its own packages (dpkg-buildflags), so that the
# binaries in our packages are hardened like theirs. The compiler's default
# PIE is kept (nothing here or in CMake turns it off).
option(TARVEL_DISTRO_FLAGS "Build with the flags of dpkg-buildflags (hardening=+all)" OFF)

if(TARVEL_DISTRO_FLAGS)
    find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
    if(NOT DPKG_BUILDFLAGS_PROGRAM)
        message(FATAL_ERROR "TARVEL_DISTRO_FLAGS needs dpkg-buildflags (Debian package dpkg-dev)")
    endif()
    # From the source folder, so that -ffile-prefix-map maps our paths to ".".
    foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    "${DPKG_BUILDFLAGS_PROGRAM}" --get ${kind}
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
            OUTPUT_VARIABLE distro_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    # The build folder's paths (its generated sources, the compilation
    # folder of the debug information the build ID is taken over) are
    # mapped too, so that a build in another folder gives the same bytes;
    # given last, this map wins over the source folder's for files in a
    # build folder inside it.
    set(build_map "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
    string(APPEND CMAKE_C_FLAGS " ${distro_CPPFLAGS} ${distro_CFLAGS} ${build_map}")
    string(APPEND CMAKE_CXX_FLAGS " ${distro_CPPFLAGS} ${distro_CXXFLAGS} ${build_map}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${distro_LDFLAGS}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${distro_LDFLAGS}")
    message(STATUS "Distribution flags: ${distro_CPPFLAGS} ${distro_CXXFLAGS} | ${distro_LDFLAGS}")
endif()
