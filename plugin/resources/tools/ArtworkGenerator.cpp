// Draws the editor's artwork and the browser page's icons and writes them into two folders:
//
//     ZavoArtwork <editor folder> <page folder>
//
// The images in plugin/resources and Source/WebEditor/static are this program's output. To
// change them, change the drawing here and run `cmake --build build --target
// zavo_regenerate_resources`, which writes them (and copies the two Manrope font files from
// Debian's fonts-manrope into plugin/resources); commit the result. The output depends only on
// this file and the framework's renderer and codecs.
//
// The pixel sizes are fixed: the editor draws every button image at its natural size from the
// button's top left corner, and the background's structure follows the editor window's layout.

#include "Colors.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{

// Where the editor window places its parts, in window pixels.
constexpr int windowWidth = 737;
constexpr int windowHeight = 614;
constexpr int selectorWidth = 118;
constexpr int selectorHeight = 545;
constexpr int rowTops[] = {0, 90, 181, 272, 363, 454, 545};
const juce::Point<float> masterTrimCentre{661.0f, 545.0f};
const juce::Point<float> resamplingKnobCentres[] = {{144.5f, 572.5f}, {224.5f, 572.5f}, {304.5f, 572.5f}};
// The framework's default rotary range, which every knob of the editor keeps.
constexpr float rotaryStart = juce::MathConstants<float>::pi * 1.2f;
constexpr float rotaryEnd = juce::MathConstants<float>::pi * 2.8f;

// Neutral greys of the dark theme, darkest first.
const juce::Colour well{0xff0a0b0d};
const juce::Colour rail{0xff0f1114};
const juce::Colour surfaceLow{0xff14171b};
const juce::Colour surfaceHigh{0xff1b1e23};
const juce::Colour edge{0xff272c33};
const juce::Colour edgeDim{0xff1f2328};
// The selected state: a blue-tinted surface under light-blue edges.
const juce::Colour activeHigh{0xff223042};
const juce::Colour activeLow{0xff17202b};

const juce::Colour& lightBlue()
{
    return zavo::colors::lightBlue();
}

void fillPanel(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour top,
               juce::Colour bottom, juce::Colour border)
{
    g.setGradientFill(juce::ColourGradient::vertical(top, area.getY(), bottom, area.getBottom()));
    g.fillRoundedRectangle(area, corner);
    // A faint highlight along the top edge lifts the surface from the one below it.
    g.setColour(juce::Colours::white.withAlpha(0.035f));
    g.fillRect(area.reduced(corner, 0.0f).withHeight(1.0f).translated(0.0f, 1.0f));
    g.setColour(border);
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
}

void fillRecess(juce::Graphics& g, juce::Rectangle<float> area, float corner)
{
    g.setColour(well);
    g.fillRoundedRectangle(area, corner);
    // An inner shadow along the top makes it read as sunk into the surface.
    g.setGradientFill(juce::ColourGradient::vertical(juce::Colours::black.withAlpha(0.45f), area.getY(),
                                                     juce::Colours::transparentBlack, area.getY() + 8.0f));
    g.fillRoundedRectangle(area, corner);
    g.setColour(edgeDim);
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
}

/** A soft light around a shape: the shape grown step by step, ever fainter. */
void glow(juce::Graphics& g, juce::Rectangle<float> shape, float corner, juce::Colour colour, int steps)
{
    for (int i = steps; i > 0; --i)
    {
        const auto grow = static_cast<float>(i) * 1.5f;
        g.setColour(colour.withAlpha(0.22f / static_cast<float>(i)));
        g.fillRoundedRectangle(shape.expanded(grow), corner + grow);
    }
}

void drawTicks(juce::Graphics& g, juce::Point<float> centre, float inner, float outer, int count,
               juce::Colour colour)
{
    g.setColour(colour);
    for (int i = 0; i < count; ++i)
    {
        const auto angle =
            rotaryStart + (rotaryEnd - rotaryStart) * static_cast<float>(i) / static_cast<float>(count - 1);
        const auto direction = juce::Point<float>(std::sin(angle), -std::cos(angle));
        g.drawLine(juce::Line<float>(centre + direction * inner, centre + direction * outer), 1.2f);
    }
}

/** Fine grain over the whole picture, the same every run, so that large dark areas do not band. */
void addGrain(juce::Image& image, int amplitude)
{
    juce::Random random(0x5a7a0c);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto colour = pixels.getPixelColour(x, y);
            const auto offset = random.nextInt(2 * amplitude + 1) - amplitude;
            const auto shift = [offset](juce::uint8 channel)
            { return static_cast<juce::uint8>(juce::jlimit(0, 255, channel + offset)); };
            pixels.setPixelColour(x, y,
                                  juce::Colour(shift(colour.getRed()), shift(colour.getGreen()),
                                               shift(colour.getBlue()), colour.getAlpha()));
        }
}

juce::Image drawBackground()
{
    juce::Image image(juce::Image::RGB, windowWidth, windowHeight, true);
    juce::Graphics g(image);

    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff16191d), 0.0f, juce::Colour(0xff0c0e10),
                                                     static_cast<float>(windowHeight)));
    g.fillAll();

    // The slot selector's rail; its buttons bring their own pictures.
    g.setColour(rail);
    g.fillRect(0, 0, selectorWidth - 1, selectorHeight);
    g.setColour(edgeDim);
    g.fillRect(selectorWidth - 1, 0, 1, selectorHeight);

    // One card per slot panel, with a recessed line for the file's details and AUTOGAIN.
    for (int slot = 0; slot < 6; ++slot)
    {
        const auto top = static_cast<float>(rowTops[slot]);
        const auto height = static_cast<float>(rowTops[slot + 1] - rowTops[slot]);
        fillPanel(g, {121.0f, top + 3.0f, 477.0f, height - 5.0f}, 6.0f, surfaceHigh, surfaceLow, edge);
        fillRecess(g, {124.0f, top + 61.0f, 471.0f, 24.0f}, 4.0f);
    }

    // The right column: the output meter's well under its caption, the master trim below.
    fillPanel(g, {601.0f, 3.0f, 133.0f, 594.0f}, 8.0f, surfaceHigh, surfaceLow, edge);
    glow(g, {609.0f, 14.0f, 4.0f, 4.0f}, 2.0f, lightBlue(), 3);
    g.setColour(lightBlue());
    g.fillEllipse(609.0f, 14.0f, 4.0f, 4.0f);
    fillRecess(g, {603.0f, 28.0f, 107.0f, 454.0f}, 5.0f);

    g.setColour(well.withAlpha(0.8f));
    g.fillEllipse(juce::Rectangle<float>(62.0f, 62.0f).withCentre(masterTrimCentre));
    drawTicks(g, masterTrimCentre, 32.5f, 36.0f, 11, juce::Colour(0xff4a5059));
    g.setColour(lightBlue());
    g.drawLine(juce::Line<float>(masterTrimCentre.translated(0.0f, -32.5f),
                                 masterTrimCentre.translated(0.0f, -37.5f)),
               1.6f);

    // The bottom strip: bypass, the selected slot's resampling knobs, the latency display.
    fillPanel(g, {3.0f, 549.0f, 596.0f, 62.0f}, 8.0f, surfaceHigh, surfaceLow, edge);
    g.setColour(edgeDim);
    g.fillRect(116, 557, 1, 46);
    g.fillRect(356, 557, 1, 46);
    for (const auto& centre : resamplingKnobCentres)
    {
        g.setColour(well);
        g.fillEllipse(juce::Rectangle<float>(45.0f, 45.0f).withCentre(centre));
        g.setColour(edgeDim);
        g.drawEllipse(juce::Rectangle<float>(45.0f, 45.0f).withCentre(centre), 1.0f);
    }
    fillRecess(g, {363.0f, 573.0f, 214.0f, 24.0f}, 4.0f);

    addGrain(image, 2);
    return image;
}

juce::Image drawSlotButton(bool on)
{
    juce::Image image(juce::Image::ARGB, 113, 89, true);
    juce::Graphics g(image);
    const juce::Rectangle<float> card{3.0f, 2.0f, 109.0f, 86.0f};
    const juce::Rectangle<float> accent{9.0f, 24.0f, 3.0f, 42.0f};

    if (on)
    {
        fillPanel(g, card, 7.0f, activeHigh, activeLow, lightBlue().withAlpha(0.55f));
        // Light falling from the accent across the card.
        g.setGradientFill(juce::ColourGradient(lightBlue().withAlpha(0.12f), accent.getCentreX(),
                                               card.getCentreY(), juce::Colours::transparentBlack,
                                               card.getRight() * 0.7f, card.getCentreY(), true));
        g.fillRoundedRectangle(card.reduced(1.0f), 6.0f);
        glow(g, accent, 1.5f, lightBlue(), 4);
        g.setColour(lightBlue());
    }
    else
    {
        fillPanel(g, card, 7.0f, juce::Colour(0xff1c1f24), juce::Colour(0xff15171b),
                  juce::Colour(0xff2a2f36));
        g.setColour(juce::Colour(0xff2f343b));
    }
    g.fillRoundedRectangle(accent, 1.5f);
    return image;
}

juce::Image drawBypassButton(bool on)
{
    juce::Image image(juce::Image::ARGB, 102, 33, true);
    juce::Graphics g(image);
    const juce::Rectangle<float> body{0.5f, 0.5f, 101.0f, 32.0f};
    const auto led = juce::Rectangle<float>(10.0f, 10.0f).withCentre({15.0f, 16.5f});

    if (on)
    {
        fillPanel(g, body, 6.0f, activeHigh, activeLow, lightBlue().withAlpha(0.55f));
        g.setGradientFill(juce::ColourGradient(lightBlue().withAlpha(0.35f), led.getCentre(),
                                               juce::Colours::transparentBlack,
                                               led.getCentre().translated(11.0f, 0.0f), true));
        g.fillEllipse(led.expanded(6.0f));
        g.setColour(lightBlue());
        g.fillEllipse(led);
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.fillEllipse(led.reduced(3.5f).translated(-1.0f, -1.0f));
    }
    else
    {
        fillPanel(g, body, 6.0f, juce::Colour(0xff1e2126), juce::Colour(0xff16181c),
                  juce::Colour(0xff2d323a));
        g.setColour(juce::Colour(0xff25292f));
        g.fillEllipse(led);
        g.setColour(juce::Colour(0xff3a3f47));
        g.drawEllipse(led, 1.0f);
    }

    g.setColour(on ? lightBlue().withAlpha(0.3f) : juce::Colour(0xff2a2f36));
    g.fillRect(28, 8, 1, 17);
    return image;
}

void drawSmallButtonBody(juce::Graphics& g, bool enabled)
{
    const juce::Rectangle<float> body{0.5f, 0.5f, 22.0f, 22.0f};
    if (enabled)
        fillPanel(g, body, 4.0f, juce::Colour(0xff272b32), juce::Colour(0xff1c1f24),
                  juce::Colour(0xff3a4049));
    else
        fillPanel(g, body, 4.0f, juce::Colour(0xff1a1c20), juce::Colour(0xff16181b),
                  juce::Colour(0xff2a2e34));
}

juce::Image drawBrowseButton()
{
    juce::Image image(juce::Image::ARGB, 23, 23, true);
    juce::Graphics g(image);
    drawSmallButtonBody(g, true);

    // A folder: its tab, its back, and the front flap a shade darker.
    g.setColour(lightBlue());
    g.fillRoundedRectangle({5.0f, 6.0f, 5.5f, 3.0f}, 1.0f);
    g.fillRoundedRectangle({5.0f, 7.5f, 13.0f, 9.5f}, 1.5f);
    g.setColour(lightBlue().darker(0.35f));
    g.fillRoundedRectangle({5.0f, 10.0f, 13.0f, 7.0f}, 1.5f);
    return image;
}

juce::Image drawClearButton(bool enabled)
{
    juce::Image image(juce::Image::ARGB, 23, 23, true);
    juce::Graphics g(image);
    drawSmallButtonBody(g, enabled);

    juce::Path cross;
    cross.startNewSubPath(8.0f, 8.0f);
    cross.lineTo(15.0f, 15.0f);
    cross.startNewSubPath(15.0f, 8.0f);
    cross.lineTo(8.0f, 15.0f);
    g.setColour(enabled ? juce::Colour(0xffdedede) : juce::Colour(0xff50565e));
    g.strokePath(cross,
                 juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

//==============================================================================
// The browser page's mark: an impulse response, a spike and its decaying ringing, in white on a
// rounded tile of the page's blues.

const juce::Colour pageBlueLight{0xff38a3e8};
const juce::Colour pageBlueDark{0xff0369a1};

/** The mark at size x size pixels; fullBleed fills the square to its corners (for platforms
    that round the icon themselves). */
juce::Image drawPageIcon(int size, bool fullBleed)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);
    const auto extent = static_cast<float>(size);
    const juce::Rectangle<float> tile{0.0f, 0.0f, extent, extent};

    g.setGradientFill(juce::ColourGradient::vertical(pageBlueLight, 0.0f, pageBlueDark, extent));
    if (fullBleed)
        g.fillRect(tile);
    else
        g.fillRoundedRectangle(tile, extent * 0.22f);

    // Small icons get a thicker line and fewer ripples, so the shape survives at 16 pixels.
    const bool small = size < 48;
    const auto stroke = juce::jmax(1.5f, extent * (small ? 0.09f : 0.045f));
    const auto left = extent * 0.17f;
    const auto right = extent * 0.83f;
    const auto baseline = extent * 0.62f;
    const auto spikeX = extent * 0.33f;
    const auto amplitude = extent * 0.42f;

    juce::Path response;
    response.startNewSubPath(left, baseline);
    response.lineTo(spikeX - extent * 0.04f, baseline);
    response.lineTo(spikeX, baseline - amplitude);
    const int steps = 96;
    const auto ripples = small ? 1.5f : 3.5f;
    for (int i = 0; i <= steps; ++i)
    {
        const auto t = static_cast<float>(i) / static_cast<float>(steps);
        const auto x = spikeX + (right - spikeX) * t;
        const auto decay = std::exp(-4.0f * t);
        const auto y =
            baseline - amplitude * decay * std::cos(juce::MathConstants<float>::twoPi * ripples * t);
        response.lineTo(x, y);
    }
    g.setColour(juce::Colours::white);
    g.strokePath(response,
                 juce::PathStrokeType(stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

/** An ICO file holding each image as a PNG entry (allowed since Windows Vista, read by every
    browser). */
juce::MemoryBlock makeIco(const std::vector<juce::Image>& images)
{
    std::vector<juce::MemoryBlock> pngs;
    juce::PNGImageFormat png;
    for (const auto& image : images)
    {
        juce::MemoryOutputStream stream;
        png.writeImageToStream(image, stream);
        pngs.push_back(stream.getMemoryBlock());
    }

    juce::MemoryOutputStream ico;
    ico.writeShort(0); // reserved
    ico.writeShort(1); // type: icon
    ico.writeShort(static_cast<short>(images.size()));
    auto offset = 6 + 16 * static_cast<int>(images.size());
    for (size_t i = 0; i < images.size(); ++i)
    {
        const auto size = images[i].getWidth();
        ico.writeByte(static_cast<char>(size >= 256 ? 0 : size)); // width, 0 meaning 256
        ico.writeByte(static_cast<char>(size >= 256 ? 0 : size)); // height
        ico.writeByte(0);                                         // no palette
        ico.writeByte(0);                                         // reserved
        ico.writeShort(1);                                        // colour planes
        ico.writeShort(32);                                       // bits per pixel
        ico.writeInt(static_cast<int>(pngs[i].getSize()));
        ico.writeInt(offset);
        offset += static_cast<int>(pngs[i].getSize());
    }
    for (const auto& data : pngs)
        ico.write(data.getData(), data.getSize());
    return ico.getMemoryBlock();
}

bool write(const juce::File& file, const juce::MemoryBlock& data)
{
    if (!file.getParentDirectory().createDirectory() || !file.replaceWithData(data.getData(), data.getSize()))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}

bool write(const juce::File& file, const juce::Image& image, juce::ImageFileFormat& format)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream stream(file);
    if (!stream.openedOk() || !format.writeImageToStream(image, stream))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: ZavoArtwork <editor folder> <page folder>\n";
        return EXIT_FAILURE;
    }

    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const juce::File page(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    for (const auto& output : {folder, page})
        if (!output.createDirectory())
        {
            std::cerr << "cannot create " << output.getFullPathName() << "\n";
            return EXIT_FAILURE;
        }

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.92f);

    const bool written = write(folder.getChildFile("Background.jpg"), drawBackground(), jpeg) &&
                         write(folder.getChildFile("Filterbank_ON.png"), drawSlotButton(true), png) &&
                         write(folder.getChildFile("Filterbank_OFF.png"), drawSlotButton(false), png) &&
                         write(folder.getChildFile("Bypass_On.png"), drawBypassButton(true), png) &&
                         write(folder.getChildFile("Bypass_Off.png"), drawBypassButton(false), png) &&
                         write(folder.getChildFile("Browse.png"), drawBrowseButton(), png) &&
                         write(folder.getChildFile("Clear_On.png"), drawClearButton(true), png) &&
                         write(folder.getChildFile("Clear_Off.png"), drawClearButton(false), png);

    // The page's file names are the ones its index.html and manifest name.
    const bool pageWritten =
        write(page.getChildFile("assets/img/Zavoc_512px.png"), drawPageIcon(512, false), png) &&
        write(page.getChildFile("android-chrome-512x512.png"), drawPageIcon(512, false), png) &&
        write(page.getChildFile("android-chrome-192x192.png"), drawPageIcon(192, false), png) &&
        write(page.getChildFile("apple-touch-icon.png"), drawPageIcon(180, true), png) &&
        write(page.getChildFile("favicon-32x32.png"), drawPageIcon(32, false), png) &&
        write(page.getChildFile("favicon-16x16.png"), drawPageIcon(16, false), png) &&
        write(page.getChildFile("favicon.ico"),
              makeIco({drawPageIcon(16, false), drawPageIcon(32, false), drawPageIcon(48, false)}));
    return written && pageWritten ? EXIT_SUCCESS : EXIT_FAILURE;
}
