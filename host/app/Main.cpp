/*
 * Starts the framework's application with PluginHostApp as its application class.
 */
#include "PluginHostApp.h"

START_JUCE_APPLICATION(PluginHostApp)
