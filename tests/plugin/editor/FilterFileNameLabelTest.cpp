/*
 * Tests of FilterFileNameLabel. One test checks its static layOut, which splits a path over two
 * lines, against a table of area widths. The other checks a picture of three labels stacked in a
 * column. The picture is drawn over the editor background at twice the size, and each label must
 * show the expected number of text rows in its own colour and none in the other label colour.
 * Every width in the table depends on the font the fixture holds, the embedded semibold face at
 * height 14.
 */
#include "FilterFileNameLabel.h"
#include "EditorTestSupport.h"

using namespace zavo::test;
using zavo::FilterFileNameLabel;

namespace
{
class FilterFileNameLabelTest : public EditorFixture
{
protected:
    // This is the font the file path label uses, so the pixel widths in the table's comments hold
    // only for it.
    const juce::Font font = ZavocLookAndFeel::getNovaSemiBoldFont().withHeight(14.0f);
};

const juce::String shortPath = "/home/user/filters/room.wav"; // 143.7 pixels wide, 27 characters
const juce::String longPath =
    "/home/user/filters/room correction/left and right speakers 48 kHz.wav"; // 345.7 pixels, 69 characters
} // namespace

// Widths are those of the embedded semibold face at height 14, the file path label's font.
TEST_F(FilterFileNameLabelTest, SplitsATooWidePathOverTwoLines)
{
    // Each case gives the area width, whether a split is expected, and the text expected on each
    // line.
    const struct
    {
        const char* what;
        juce::String text;
        int areaWidth;
        bool split;
        juce::String first;
        juce::String second;
    } cases[] = {
        {"fits", shortPath, 446, false, shortPath, ""},
        {"exactly as wide as its width rounded up", shortPath, 144, false, shortPath, ""},
        // 27 * 143 / 144 = 26.8 characters fit; one fewer stays on the first line.
        {"one pixel narrower", shortPath, 143, true, "/home/user/filters/room.w", "av"},
        // 69 * 200 / 346 = 39.9 characters fit.
        {"the rest fits on the second line", longPath, 200, true, "/home/user/filters/room correction/lef",
         "t and right speakers 48 kHz.wav"},
        {"the rest is still too wide", longPath, 100, true, "/home/user/filters", "/room correction/l..."},
        {"empty", "", 446, false, "", ""},
        {"no room at all", shortPath, 0, true, "", ""},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        const auto lines = FilterFileNameLabel::layOut(testCase.text, font, testCase.areaWidth);
        EXPECT_EQ(lines.split, testCase.split);
        EXPECT_EQ(lines.first, testCase.first);
        EXPECT_EQ(lines.second, testCase.second);
        // In every case the first line is the text's own start, so no characters are added or
        // dropped ahead of the break.
        EXPECT_TRUE(testCase.text.startsWith(lines.first));
        if (lines.split)
        {
            // One pixel of slack lets a second line through whose fractional width rounds up to
            // the area width.
            EXPECT_LE(font.getStringWidthFloat(lines.second), static_cast<float>(testCase.areaWidth) + 1.0f);
        }
    }
}

TEST_F(FilterFileNameLabelTest, APictureShowsALongPathOverTwoFullLinesAndEachLabelInItsColour)
{
    constexpr float scale = 2.0f;
    juce::Component column;
    // The column is the path label's width, 456, and each label below takes 30 pixels of its
    // height.
    column.setBounds(0, 0, 456, 90);

    const juce::Colour grey{0xffb5b5b5};
    const struct
    {
        juce::String text;
        juce::Colour colour;
        size_t lines;
    } labels[] = {
        {"/home/user/filters/room.wav", grey, 1},
        {"/home/user/Music/Filters/Living room/Correction 2024/Left and right speakers, listening position "
         "2, 48 kHz, minimum phase, 65536 taps.wav",
         grey, 2},
        {"Failed loading: check your wav file broken.wav is 32-bit float", juce::Colours::red, 1},
    };

    juce::OwnedArray<zavo::FilterFileNameLabel> owned;
    int y = 0;
    for (const auto& label : labels)
    {
        auto* component = owned.add(new zavo::FilterFileNameLabel());
        component->setFont(font);
        component->setColour(juce::Label::textColourId, label.colour);
        component->setText(label.text, juce::dontSendNotification);
        component->setBounds(0, y, 456, 30);
        column.addAndMakeVisible(component);
        y += 30;
    }
    // {119, 30} places the column's background in the window. At scale 2 the picture is 912 by
    // 180.
    const auto picture = saveScreenshot(column, "file-name-label", {119, 30}, scale);

    for (int i = 0; i < owned.size(); ++i)
    {
        const auto& label = labels[i];
        SCOPED_TRACE(label.text);
        const auto area = areaInPicture(column, *owned[i], scale);
        // findRows counts the bands of rows that hold text in the label's own colour, so a path
        // split over two lines gives two bands.
        const auto rows = findRows(picture, area, near(label.colour, 16));
        EXPECT_EQ(rows.size(), label.lines);
        // The grey labels are checked for red and the red label for grey, so any mixing of colours
        // shows.
        const auto other = label.colour == grey ? juce::Colours::red : grey;
        EXPECT_EQ(countPixels(picture, area, near(other, 16)), 0) << "one colour per label";
        if (label.lines == 2 && rows.size() == 2)
        {
            // The first line runs on into the label's last fifth before the path goes on below.
            const auto firstLine = area.withY(rows[0].getStart()).withHeight(rows[0].getLength());
            const auto rightEdge = firstLine.withTrimmedLeft(firstLine.getWidth() * 4 / 5);
            EXPECT_GT(countPixels(picture, rightEdge, near(label.colour, 16)), 0);
        }
    }
}
