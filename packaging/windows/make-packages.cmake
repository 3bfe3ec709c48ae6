# Run by the target package-windows (cmake -P): stages the stripped
# programs and the texts, then writes the setup program with makensis and
# the portable zip. Lists come separated by "|".
if(NOT MAKENSIS)
    message(FATAL_ERROR "makensis not found: install the Debian package nsis (scripts/install-deps windows does)")
endif()
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" TEXTS "${TEXTS}")

file(REMOVE_RECURSE "${STAGE}")
set(bin "${STAGE}/bin")
set(doc "${STAGE}/doc")
file(MAKE_DIRECTORY "${bin}" "${doc}")
get_filename_component(out_dir "${SETUP}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")

# The test build keeps its symbols; the programs users get do not.
foreach(program IN LISTS PROGRAMS)
    get_filename_component(name "${program}" NAME)
    file(COPY_FILE "${program}" "${bin}/${name}")
    execute_process(COMMAND "${STRIP}" --strip-all "${bin}/${name}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Texts with Windows line ends, as .txt so that a double click opens them.
foreach(text IN LISTS TEXTS)
    get_filename_component(name "${text}" NAME_WE)
    file(READ "${text}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${doc}/${name}.txt" "${content}")
endforeach()
file(COPY_FILE "${ICON}" "${doc}/tarvel.ico")

# Add/Remove Programs shows the installed size in KiB.
set(bytes 0)
file(GLOB installed "${bin}/*" "${doc}/*.txt")
foreach(f IN LISTS installed)
    file(SIZE "${f}" size)
    math(EXPR bytes "${bytes} + ${size}")
endforeach()
math(EXPR size_kb "(${bytes} + 1023) / 1024")

file(REMOVE "${SETUP}" "${ZIP}")
execute_process(
    COMMAND "${MAKENSIS}" -V2 -NOCD "-DVERSION=${VERSION}" "-DOUTFILE=${SETUP}" "-DBINDIR=${bin}" "-DDOCDIR=${doc}"
            "-DSIZE_KB=${size_kb}" "${SCRIPT}"
    COMMAND_ERROR_IS_FATAL ANY)

# The portable zip: one folder, the programs and the texts, nothing
# installed and nothing registered.
set(folder "Tarvel-${VERSION}")
set(portable "${STAGE}/zip/${folder}")
file(MAKE_DIRECTORY "${portable}")
file(GLOB payload "${bin}/*" "${doc}/*.txt")
file(COPY ${payload} DESTINATION "${portable}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip "--mtime=${DATE}" "${folder}"
    WORKING_DIRECTORY "${STAGE}/zip" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${SETUP} and ${ZIP}")
