# tarvel_subsystem(name dir DEPENDS libs...): a static library tarvel_<name>
# made of <dir>/*.cpp and the backends of this OS in <dir>/os/.
function(tarvel_subsystem name dir)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    foreach(pattern IN LISTS TARVEL_OS_PATTERNS)
        file(GLOB os_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/os/${pattern}")
        list(APPEND sources ${os_sources})
    endforeach()
    add_library(tarvel_${name} STATIC ${sources})
    target_include_directories(tarvel_${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(tarvel_${name} PUBLIC ${ARG_DEPENDS})
endfunction()
