# GoogleTest programs, one per library, registered with CTest. Every test program runs with
# HOME pointed at a fresh temporary folder (see tests/support/TestMain.cpp), so nothing
# touches the real user folders.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# zavo_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [RESOURCE_LOCK <resource>])
# RESOURCE_LOCK names what the program's tests hold exclusively (e.g. a fixed TCP port): CTest
# never runs two tests holding the same resource at once.
function(zavo_add_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zavo::test_support ${ARG_LIBRARIES})
    zavo_enable_warnings(${name})
    set(properties TIMEOUT 300)
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
