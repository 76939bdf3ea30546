/*
 * Wraps an image fetched through the framework's image cache in a new drawable.
 */
#include "EditorImages.h"

namespace zavo::editor
{

std::unique_ptr<juce::DrawableImage> makeDrawableImage(const void* data, int size)
{
    return std::make_unique<juce::DrawableImage>(juce::ImageCache::getFromMemory(data, size));
}

} // namespace zavo::editor
