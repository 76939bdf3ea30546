# Benchmarks are their own programs, never run by CTest: figures, not pass or fail.
find_package(benchmark REQUIRED)

# zavo_add_benchmark(<name> SOURCES <files...> LIBRARIES <targets...>)
function(zavo_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBRARIES})
    zavo_enable_warnings(${name})
endfunction()
