# The libraries of the package files and the history: nlohmann-json (header
# only) everywhere; on Linux SHA-256 from OpenSSL's libcrypto, and the
# cabinet container read by libarchive (which also reads the zip files of
# version 1.2.16 and earlier) and written by libgcab. The Windows build
# takes both from the system: SHA-256 from bcrypt, cabinets from the
# cabinet API (cabinet.dll), and reads no zip: Debian ships no archive
# library built for mingw.
if(CMAKE_CROSSCOMPILING AND WIN32)
    # The header-only library is the build machine's; only its own folder is
    # put on the include path (the whole of /usr/include would bring the
    # build machine's C library headers into the cross build).
    find_path(TARVEL_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TARVEL_NLOHMANN_INCLUDE)
        message(FATAL_ERROR "nlohmann/json.hpp not found: install the Debian package nlohmann-json3-dev (scripts/install-deps does)")
    endif()
    set(tarvel_json_copy "${CMAKE_BINARY_DIR}/host-headers")
    file(COPY "${TARVEL_NLOHMANN_INCLUDE}/nlohmann" DESTINATION "${tarvel_json_copy}")
    add_library(tarvel_json INTERFACE)
    target_include_directories(tarvel_json SYSTEM INTERFACE "${tarvel_json_copy}")
else()
    find_package(nlohmann_json 3.10 REQUIRED)
    add_library(tarvel_json INTERFACE)
    target_link_libraries(tarvel_json INTERFACE nlohmann_json::nlohmann_json)
    find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
    find_package(LibArchive 3.3 REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GCAB REQUIRED IMPORTED_TARGET libgcab-1.0>=1.0)
endif()
