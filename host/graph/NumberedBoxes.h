#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A one-row bar of buttons: one numbered button per column (ids 1 .. n, one of them on at a
    time), then a "+" button (column id addColumnId) and a "-" button (removeColumnId). Its owner
    sets the columns and hears which button was used. Message thread only. */
class NumberedBoxes : public juce::TableListBox,
                      private juce::TableListBoxModel,
                      private juce::Button::Listener
{
public:
    static constexpr int addColumnId = 128;
    static constexpr int removeColumnId = 129;

    /** What the buttons ask of their owner. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The "+" button was clicked. */
        virtual void addColumn() = 0;

        /** The "-" button was clicked. */
        virtual void removeColumn() = 0;

        /** A numbered button was switched on (the user clicked it). */
        virtual void columnSelected(int columnId) = 0;
    };

    /** Starts with 16 numbered columns, which the owner replaces. The listener outlives the bar. */
    explicit NumberedBoxes(Listener& listener);
    ~NumberedBoxes() override;

    /** Whether "+" and "-" may be used; the existing buttons follow a changed answer. */
    void setAddAndRemoveAllowed(bool canAdd, bool canRemove);

    /** The button of a column, once the table has made it; nullptr before. */
    [[nodiscard]] juce::TextButton* getButtonForColumn(int columnId) const;

private:
    int getNumRows() override { return 1; }
    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height,
                            bool rowIsSelected) override;
    void paintCell(juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell(int rowNumber, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;

    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;

    Listener& boxesListener;
    bool addAllowed = false;
    bool removeAllowed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NumberedBoxes)
};
