# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(TARVEL_WERROR)
    add_compile_options(-Werror)
endif()

if(TARVEL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TARVEL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TARVEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TARVEL_SANITIZE must be address, thread or empty")
endif()

# The fuzz build instruments the code under test, not just the harnesses:
# libFuzzer steers by the coverage of what it reaches, so the libraries the
# harnesses call (and everything else of this build) get the coverage
# instrumentation without libFuzzer's main; the harnesses add
# -fsanitize=fuzzer themselves.
if(TARVEL_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Per-OS backends live in <dir>/os/ and are picked by file name.
if(WIN32)
    set(TARVEL_OS_PATTERNS "*_windows.cpp")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(TARVEL_OS_PATTERNS "*_posix.cpp" "*_linux.cpp")
else()
    set(TARVEL_OS_PATTERNS "*_posix.cpp")
endif()
