# zavo_add_library(<name> ALIAS <alias> SOURCES <files...> [PUBLIC <targets...>] [PRIVATE <targets...>])
# One of the project's libraries: static, position-independent (the plug-in is a shared module),
# its folder as its public include directory, warnings as errors.
function(zavo_add_library name)
    cmake_parse_arguments(ARG "" "ALIAS" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    add_library(${ARG_ALIAS} ALIAS ${name})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    zavo_enable_warnings(${name})
endfunction()
