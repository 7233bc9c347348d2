#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QColor>
#include <QWidget>

class IconButton;
class IconImage;
class QLabel;
class RoundedProgressBar;

// The enrolment screen: the fingerprint symbol in the colour of the last sample's verdict, the
// prompt until the first sample and then the progress and the key's feedback, and Cancel, which
// stops the enrolment at once and returns to the page before.
class FpAddView : public QWidget {
public:
    explicit FpAddView(const UiContext& context, QWidget* parent = nullptr);

    IconImage* icon() const { return m_icon; }
    QColor iconColour() const { return m_colour; }
    QLabel* prompt() const { return m_prompt; }
    // The progress bar and the feedback, shown once the first sample is taken.
    QWidget* startedBlock() const { return m_started; }
    RoundedProgressBar* progressBar() const { return m_progress; }
    QLabel* feedback() const { return m_feedback; }
    IconButton* cancelButton() const { return m_cancel; }

private:
    void showState();

    UiContext m_context;
    IconImage* m_icon;
    QColor m_colour;
    QLabel* m_prompt;
    QWidget* m_started;
    RoundedProgressBar* m_progress;
    QLabel* m_feedback;
    IconButton* m_cancel;
};
