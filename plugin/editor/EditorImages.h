#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zavo::editor
{

/** A drawable of an embedded image (a BinaryData array and its size), decoded once per process
    through the framework's image cache. Message thread. */
std::unique_ptr<juce::DrawableImage> makeDrawableImage(const void* data, int size);

} // namespace zavo::editor
