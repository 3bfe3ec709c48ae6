# tarvel_windows_manifest(target description): the application manifest of
# a Windows program (packaging/windows/application.manifest.in), written as
# <program>.manifest into the target's build folder, where its .rc file
# takes it as resource 1 of type RT_MANIFEST.
function(tarvel_windows_manifest target description)
    set(TARVEL_MANIFEST_FILE "${target}.exe")
    set(TARVEL_MANIFEST_NAME "${target}")
    set(TARVEL_MANIFEST_DESCRIPTION "${description}")
    set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.exe.manifest")
    configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/application.manifest.in" "${manifest}" @ONLY)
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.rc$")
            set_property(SOURCE "${source}" APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
        endif()
    endforeach()
endfunction()
