/*
 * Helpers shared by the editor tests: writing pictures of components to the screenshot folder,
 * counting the light blue value pixels of a slot panel in such a picture, and fixture methods that
 * write test files into the fixture's temporary folder and reach a slot's gain parameter or engine
 * by index. A picture is made by the component overload of saveScreenshot, which paints the editor
 * background and then the component into an image and hands it to the image overload to be
 * written. countValuePixels then reads back such a picture, using areaInPicture to find where each
 * label landed at the picture's scale.
 */
#include "EditorTestSupport.h"

#include "Params.h"

#include <BinaryData.h>

#include <stdexcept>

namespace zavo::test
{

void saveScreenshot(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(ZAVO_SCREENSHOT_FOLDER);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // juce::FileOutputStream appends to a file that already exists, so the old picture is deleted
    // first; without this a rerun would write a second PNG after the first.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    // ASSERT_TRUE needs a void function, which this overload is; a failed open or encode names the
    // file that could not be written.
    ASSERT_TRUE(stream.openedOk() && png.writeImageToStream(image, stream)) << file.getFullPathName();
}

juce::Image saveScreenshot(juce::Component& component, const juce::String& name,
                           juce::Point<int> positionInWindow, float scale)
{
    // The image is the component's size times scale, so a 496 by 90 panel at scale 2 gives a 992
    // by 180 picture.
    const auto width = juce::roundToInt(static_cast<float>(component.getWidth()) * scale);
    const auto height = juce::roundToInt(static_cast<float>(component.getHeight()) * scale);
    juce::Image image(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(image);
        // The transform is added before anything is drawn, so the background and the component are
        // both scaled by the same amount.
        g.addTransform(juce::AffineTransform::scale(scale));
        // The background is shifted by the component's place in the window, so the part that lies
        // under the component is what shows. At {118, 0} it moves 118 pixels left.
        g.drawImageAt(
            juce::ImageCache::getFromMemory(BinaryData::Background_jpg, BinaryData::Background_jpgSize),
            -positionInWindow.x, -positionInWindow.y);
        component.paintEntireComponent(g, true);
    }
    saveScreenshot(image, name);
    return image;
}

int countValuePixels(const juce::Image& picture, juce::Component& pictured, FilterbankPanel& panel,
                     float scale)
{
    // The bit depth's label reaches under the AUTOGAIN button, light blue itself when enabled.
    auto* button = findNamedChild<juce::Button>(panel, "makeUpGainButton");
    // The value labels are counted only up to the button's left edge, so the button's own light
    // blue is not counted.
    const auto buttonLeft = areaInPicture(pictured, *button, scale).getX();
    int count = 0;
    // These are the x positions of the four value labels on the row at y 58: sample rate, taps,
    // channels and bit depth.
    for (const auto x : {77, 178, 284, 349})
    {
        auto* label = findChild<juce::Label>(panel,
                                             [x](juce::Label& l) {
                                                 return l.getPosition() == juce::Point<int>{x, 58};
                                             });
        // A missing label throws instead of being counted as zero, so a layout change cannot pass
        // as a panel that shows no values.
        if (label == nullptr)
            throw std::runtime_error("no value label at " + std::to_string(x));
        const auto area = areaInPicture(pictured, *label, scale);
        count += countPixels(picture, area.withRight(std::min(area.getRight(), buttonLeft)),
                             near(juce::Colour(0xff88c2f9), 16));
    }
    return count;
}

juce::File EditorFixture::writeFilter(const juce::String& name, int length, double rate)
{
    // Both channels are silent except for one sample each: 0.5 at the start on the left and 0.25
    // one sample later on the right. length must be at least 2, because both of those samples are
    // written.
    std::vector<float> left(static_cast<size_t>(length), 0.0f);
    std::vector<float> right(static_cast<size_t>(length), 0.0f);
    left[0] = 0.5f;
    right[1] = 0.25f;
    auto file = folder.getChildFile(name);
    writeWav(file, makeBuffer({left, right}), rate);
    return file;
}

juce::File EditorFixture::writeBrokenFile(const juce::String& name)
{
    auto file = folder.getChildFile(name);
    // Plain text saved under an audio file name, so a load fails at reading the file rather than
    // at finding it.
    file.replaceWithText("not audio");
    return file;
}

juce::AudioParameterFloat& EditorFixture::gainParameter(int slot) const
{
    // The ID is made from the gain prefix and the slot index. dynamic_cast yields null if that
    // parameter is not a float one, and the jassert catches this only in debug builds.
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(processor->valueTreeState.getParameter(
        Params::slotParameterId(Params::GainPrefix, static_cast<size_t>(slot))));
    jassert(parameter != nullptr);
    return *parameter;
}

ConvolutionEngine& EditorFixture::engine(int slot) const
{
    // slot is not checked here and must index one of the processor's engines.
    return *processor->engines[static_cast<size_t>(slot)];
}

} // namespace zavo::test
