# The framework's modules are compiled once, into zavo_juce, and shared by the plug-in,
# the test programs and the benchmarks. The module targets are linked PRIVATE so their
# sources are not compiled again by every consumer; their include directories and
# definitions are re-exported instead.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian strips the framework's bundled codecs; the system libraries stand in for them.
pkg_check_modules(ZAVO_CODECS REQUIRED IMPORTED_TARGET zlib flac vorbis vorbisenc vorbisfile ogg)

add_library(zavo_juce STATIC)
add_library(zavo::juce ALIAS zavo_juce)
set_target_properties(zavo_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_link_libraries(zavo_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_basics
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_data_structures
        juce::juce_events
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::ZAVO_CODECS)

target_compile_definitions(zavo_juce
    PUBLIC
        # These change the module code, so every consumer must agree on them.
        JUCE_VST3_CAN_REPLACE_VST2=0      # Debian's VST3 SDK has no VST2 headers
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_LADSPA=1
        JUCE_PLUGINHOST_ARA=0             # the ARA SDK is not packaged
        JUCE_USE_CURL=0                   # nothing downloads; turning it on needs libcurl
        JUCE_WEB_BROWSER=0                # turning it on needs WebKitGTK
        JUCE_DISPLAY_SPLASH_SCREEN=0      # allowed under the GPLv3 licence this project uses
        JUCE_MODAL_LOOPS_PERMITTED=1      # tests pump the message loop with runDispatchLoopUntil
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_include_directories(zavo_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:zavo_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(zavo_juce INTERFACE
    $<TARGET_PROPERTY:zavo_juce,COMPILE_DEFINITIONS>)
