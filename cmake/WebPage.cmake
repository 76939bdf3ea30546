# The browser page's files, packed by the build into one ZIP archive and compiled into a
# static library as the resource zavo::web::res::webpage_resources_zip. The page's own build
# writes its output to Source/WebEditor/public/; any change there repacks and recompiles.
#
# The framework's juce_add_binary_data wants its input files to exist when CMake configures,
# and does not rebuild when they change; the archive is made during the build, so its
# resource generator is called here directly, depending on the archive itself.
set(ZAVO_WEB_PAGE_ROOT "${PROJECT_SOURCE_DIR}/Source/WebEditor")
file(GLOB_RECURSE zavo_web_page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
    "${ZAVO_WEB_PAGE_ROOT}/public/*")

set(zavo_web_page_dir "${CMAKE_BINARY_DIR}/web_page")
set(zavo_web_page_zip "${zavo_web_page_dir}/webpage_resources.zip")
set(zavo_web_page_code "${zavo_web_page_dir}/JuceLibraryCode")
file(MAKE_DIRECTORY "${zavo_web_page_code}")

# Entries are stored as "public/<path>"; a fixed time stamp keeps the archive the same for the
# same files.
add_custom_command(OUTPUT "${zavo_web_page_zip}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${zavo_web_page_zip}"
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${zavo_web_page_zip}" --format=zip "--mtime=2000-01-01 00:00:00 UTC" public
    WORKING_DIRECTORY "${ZAVO_WEB_PAGE_ROOT}"
    DEPENDS ${zavo_web_page_files}
    COMMENT "Packing the browser page into webpage_resources.zip"
    VERBATIM)

set(zavo_web_page_list "${zavo_web_page_dir}/input_file_list")
file(WRITE "${zavo_web_page_list}" "${zavo_web_page_zip}\n")
add_custom_command(OUTPUT "${zavo_web_page_code}/BinaryData1.cpp" "${zavo_web_page_code}/WebPageResources.h"
    COMMAND juce::juceaide binarydata zavo::web::res WebPageResources.h "${zavo_web_page_code}" "${zavo_web_page_list}"
    DEPENDS "${zavo_web_page_zip}" "${zavo_web_page_list}"
    COMMENT "Embedding webpage_resources.zip"
    VERBATIM)

add_library(zavo_web_page STATIC "${zavo_web_page_code}/BinaryData1.cpp")
add_library(zavo::web_page ALIAS zavo_web_page)
set_target_properties(zavo_web_page PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(zavo_web_page PUBLIC "${zavo_web_page_code}")
