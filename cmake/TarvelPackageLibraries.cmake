# The libraries of the package files and the history: nlohmann-json (header
# only) everywhere; SHA-256 from OpenSSL's libcrypto and the zip container
# from libarchive on Linux. The Windows build takes SHA-256 from the system
# (bcrypt) and has no archive library: Debian ships none built for mingw.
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
endif()
