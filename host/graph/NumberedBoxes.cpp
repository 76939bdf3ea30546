/*
 * Builds the bar of bus buttons as a one-row table whose model and button listener are the bar
 * itself. The table asks refreshComponentForCell for a component per column, and that method
 * reuses or creates a text button. It styles the button either as the "+" or "-" control or as a
 * numbered radio button. Each button reports back here, and its text decides whether that becomes
 * addColumn, removeColumn or columnSelected on the listener.
 */
#include "NumberedBoxes.h"

namespace
{
constexpr int initialColumns = 16;
constexpr int columnWidth = 40;
constexpr int boxRowHeight = 40;
constexpr int busRadioGroup = 1;
const juce::Colour busButtonGreen{0xff008000};
const juce::Colour rowGrey{0xff808080};
} // namespace

NumberedBoxes::NumberedBoxes(Listener& listener)
    : juce::TableListBox("NumberedBoxes"), boxesListener(listener)
{
    setModel(this);

    for (int column = 1; column <= initialColumns; ++column)
        getHeader().addColumn(juce::String(column), column, columnWidth);

    // A zero header height hides the column titles; the column ids still drive how each cell is
    // built.
    setHeaderHeight(0);
    setRowHeight(boxRowHeight);
    getHorizontalScrollBar().setAutoHide(false);
}

NumberedBoxes::~NumberedBoxes()
{
    // The model base is destroyed before the table base, so the table is detached from it here and
    // never calls into a dead model.
    setModel(nullptr);
}

void NumberedBoxes::setAddAndRemoveAllowed(bool canAdd, bool canRemove)
{
    // Only a changed flag touches the buttons; a button not made yet reads the flag when
    // refreshComponentForCell builds it.
    if (canAdd != addAllowed)
    {
        addAllowed = canAdd;
        if (auto* button = getButtonForColumn(addColumnId))
            button->setEnabled(addAllowed);
    }

    if (canRemove != removeAllowed)
    {
        removeAllowed = canRemove;
        if (auto* button = getButtonForColumn(removeColumnId))
            button->setEnabled(removeAllowed);
    }
}

juce::TextButton* NumberedBoxes::getButtonForColumn(int columnId) const
{
    return dynamic_cast<juce::TextButton*>(getCellComponent(columnId, 0));
}

void NumberedBoxes::paintRowBackground(juce::Graphics& g, int, int, int, bool)
{
    g.fillAll(rowGrey);
}

juce::Component* NumberedBoxes::refreshComponentForCell(int, int columnId, bool, juce::Component* existing)
{
    // The table may hand back a component from an earlier call; anything that is not a text button
    // is deleted and replaced.
    auto* button = dynamic_cast<juce::TextButton*>(existing);
    if (button == nullptr)
    {
        delete existing;
        button = new juce::TextButton();
    }

    button->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                              juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    if (columnId == addColumnId || columnId == removeColumnId)
    {
        const auto isAdd = columnId == addColumnId;
        button->setButtonText(isAdd ? "+" : "-");
        button->setEnabled(isAdd ? addAllowed : removeAllowed);
    }
    else
    {
        button->setButtonText(juce::String(columnId));
        button->setRadioGroupId(busRadioGroup);
        button->setClickingTogglesState(true);

        // The hue turns by a fifth of a full turn per column id, so colours repeat every five
        // columns: column 6 looks like column 1.
        const auto colour = busButtonGreen.withRotatedHue(static_cast<float>(columnId) / 5.0f);
        button->setColour(juce::TextButton::buttonColourId, colour);
        button->setColour(juce::TextButton::buttonOnColourId, colour.withMultipliedBrightness(2.0f));
    }

    // Runs on every refresh, reused buttons included; JUCE's listener list does not add the same
    // listener twice.
    button->addListener(this);
    return button;
}

void NumberedBoxes::buttonClicked(juce::Button* button)
{
    // Buttons are told apart by their text, not their column: "+" and "-" for the controls, digits
    // for the rest.
    const auto text = button->getButtonText();
    if (text == "+")
        boxesListener.addColumn();
    else if (text == "-")
        boxesListener.removeColumn();
}

void NumberedBoxes::buttonStateChanged(juce::Button* button)
{
    const auto text = button->getButtonText();
    // Called on each change of the button's state, so only a numbered button whose toggle is on is
    // passed on; its text, e.g. "3", gives column id 3.
    if (text != "+" && text != "-" && button->getToggleState())
        boxesListener.columnSelected(text.getIntValue());
}
