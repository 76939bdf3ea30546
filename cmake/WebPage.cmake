# The browser page: built from its TypeScript sources in Source/WebEditor with npm and Vite into
# Source/WebEditor/public/, packed into one ZIP archive and compiled into a static library as
# the resource zavo::web::res::webpage_resources_zip.
#
# The build output carries content-hashed names and is not in the repository, so CMake cannot
# list it when it configures: the archive depends on a stamp the page build writes, and the page
# build on its sources. `npm ci` runs again only when package.json or package-lock.json change.
set(ZAVO_WEB_PAGE_ROOT "${PROJECT_SOURCE_DIR}/Source/WebEditor")

find_program(ZAVO_NODE node)
find_program(ZAVO_NPM npm)
if(NOT ZAVO_NODE OR NOT ZAVO_NPM)
    message(FATAL_ERROR "The browser page is built with Node.js 18 or newer and npm, and one of them is "
                        "missing: run scripts/install-deps.sh")
endif()
execute_process(COMMAND "${ZAVO_NODE}" --version OUTPUT_VARIABLE zavo_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" zavo_node_version "${zavo_node_version}")
if(zavo_node_version VERSION_LESS 18)
    message(FATAL_ERROR "The browser page needs Node.js 18 or newer; ${ZAVO_NODE} is ${zavo_node_version}")
endif()

set(zavo_web_page_dir "${CMAKE_BINARY_DIR}/web_page")
set(zavo_web_page_zip "${zavo_web_page_dir}/webpage_resources.zip")
set(zavo_web_page_code "${zavo_web_page_dir}/JuceLibraryCode")
set(zavo_web_page_installed "${zavo_web_page_dir}/npm-ci.stamp")
set(zavo_web_page_built "${zavo_web_page_dir}/page-build.stamp")
file(MAKE_DIRECTORY "${zavo_web_page_code}")

add_custom_command(OUTPUT "${zavo_web_page_installed}"
    COMMAND "${ZAVO_NPM}" ci --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${zavo_web_page_installed}"
    WORKING_DIRECTORY "${ZAVO_WEB_PAGE_ROOT}"
    DEPENDS "${ZAVO_WEB_PAGE_ROOT}/package.json" "${ZAVO_WEB_PAGE_ROOT}/package-lock.json"
    COMMENT "Installing the browser page's npm packages"
    VERBATIM)

# Everything the page's build reads: its sources, its static files, its configuration and the
# editor's fonts, which it copies.
file(GLOB_RECURSE zavo_web_page_sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
    "${ZAVO_WEB_PAGE_ROOT}/src/*" "${ZAVO_WEB_PAGE_ROOT}/static/*")
set(zavo_web_page_inputs
    ${zavo_web_page_sources}
    "${ZAVO_WEB_PAGE_ROOT}/index.html"
    "${ZAVO_WEB_PAGE_ROOT}/vite.config.ts"
    "${ZAVO_WEB_PAGE_ROOT}/tailwind.config.js"
    "${ZAVO_WEB_PAGE_ROOT}/postcss.config.js"
    "${ZAVO_WEB_PAGE_ROOT}/tsconfig.json"
    "${PROJECT_SOURCE_DIR}/plugin/resources/Manrope-Regular.ttf"
    "${PROJECT_SOURCE_DIR}/plugin/resources/Manrope-SemiBold.ttf"
    "${PROJECT_SOURCE_DIR}/plugin/resources/Manrope-OFL.txt")

add_custom_command(OUTPUT "${zavo_web_page_built}"
    COMMAND "${ZAVO_NPM}" run --silent build -- --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${zavo_web_page_built}"
    WORKING_DIRECTORY "${ZAVO_WEB_PAGE_ROOT}"
    DEPENDS "${zavo_web_page_installed}" ${zavo_web_page_inputs}
    COMMENT "Building the browser page into Source/WebEditor/public"
    VERBATIM)

# Entries are stored as "public/<path>"; a fixed time stamp keeps the archive the same for the
# same files.
add_custom_command(OUTPUT "${zavo_web_page_zip}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${zavo_web_page_zip}"
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${zavo_web_page_zip}" --format=zip "--mtime=2000-01-01 00:00:00 UTC" public
    WORKING_DIRECTORY "${ZAVO_WEB_PAGE_ROOT}"
    DEPENDS "${zavo_web_page_built}"
    COMMENT "Packing the browser page into webpage_resources.zip"
    VERBATIM)

# The framework's juce_add_binary_data wants its input files to exist when CMake configures,
# and does not rebuild when they change; the archive is made during the build, so its
# resource generator is called here directly, depending on the archive itself.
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

