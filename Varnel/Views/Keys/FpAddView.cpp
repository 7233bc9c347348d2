/*
 * Shows a running fingerprint enrolment and lets the user cancel it. The constructor builds a
 * centred column and connects it to the view model; from then on showState() copies the model's
 * enrolment values into the widgets. The view keeps no enrolment state of its own except the last
 * icon colour.
 */
#include "Views/Keys/FpAddView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/IconImage.h"
#include "Views/Controls/Padding.h"
#include "Views/Controls/RoundedProgressBar.h"
#include "Views/ScreenKit/ScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kColumnWidth = 600;
constexpr int kIconSize = 200;
constexpr int kTextPixelSize = 20;
constexpr int kCancelTopInset = 16;

// A sample still being processed has no verdict yet and gets the neutral primary colour.
QColor verdictColour(FingerprintEnrollmentResult result)
{
    switch (result) {
    case FingerprintEnrollmentResult::good:
        return ControlStyle::green();
    case FingerprintEnrollmentResult::bad:
        return ControlStyle::red();
    case FingerprintEnrollmentResult::processing:
        break;
    }
    return ControlStyle::primary();
}

QLabel* centredLabel(QWidget* parent)
{
    auto* label = makeLabel(QString(), kTextPixelSize, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// The widgets start without a parent and get one when the body puts them into the layouts. The bar
// is 500 wide and 2 * 12 = 24 high, the same as its fill, with a line of 3.
FpAddView::FpAddView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_icon(new IconImage(QStringLiteral("touchid"), kIconSize, kIconSize, ControlStyle::primary()))
    , m_prompt(centredLabel(nullptr))
    , m_started(new QWidget)
    , m_progress(new RoundedProgressBar(0,
          {500, 24, ControlStyle::colour(ColourAsset::selectedBackground),
              ControlStyle::colour(ColourAsset::selectedBackground), Qt::transparent, 3, 12}))
    , m_feedback(centredLabel(nullptr))
    , m_cancel(new IconButton(IconButton::Title::key(rawValue(LocaleKey::cancel)), IconButton::Shortcut::cancelAction))
{
    setObjectName(QStringLiteral("FpAddView"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The stretches on both sides keep this fixed-width column centred, and those inside it do the
    // same vertically.
    auto* columnWidget = new QWidget(this);
    columnWidget->setFixedWidth(kColumnWidth);
    outer->addStretch();
    outer->addWidget(columnWidget);
    outer->addStretch();

    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch();
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_prompt->setText(context.text(LocaleKey::pressYourFingerToBegin));
    column->addWidget(m_prompt);
    auto* started = new QVBoxLayout(m_started);
    started->setContentsMargins(0, 0, 0, 0);
    started->addWidget(padded(m_progress, QMargins(16, 16, 16, 16)), 0, Qt::AlignHCenter);
    started->addWidget(m_feedback);
    column->addWidget(m_started);
    column->addWidget(padded(m_cancel, QMargins(0, kCancelTopInset, 0, 0)), 0, Qt::AlignHCenter);
    column->addStretch();

    MainViewModel& vm = m_context.vm;
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] {
        // Straight to the key: the work queue is held by the enrolment that this ends.
        vm.cancelFingerprintEnrollment();
        returnToLastPage(vm);
    });
    // Every property that showState() reads has to be listed here, or its change would not reach
    // the screen.
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::fpResult || property == Property::fingerprintEnrollmentStarted
            || property == Property::fingerprintEnrollmentProgress
            || property == Property::fingerprintEnrollmentResultText || property == Property::enrollmentAborted)
            showState();
    });
    // Has to follow the layout code: setVisible(true) on a widget that has no parent yet would
    // open it as a separate window.
    showState();
}

// Refreshes everything on each call, whichever property changed, so it can be called at any time
// and in any order.
void FpAddView::showState()
{
    const MainViewModel& vm = m_context.vm;
    const QColor colour = verdictColour(vm.fpResult.get());
    // m_colour starts as an invalid colour, so the first call passes this test for any valid one
    // and iconColour() is set from the start.
    if (colour != m_colour) {
        m_colour = colour;
        m_icon->setForegroundColor(colour);
    }
    // The prompt and the started block exclude each other, so exactly one of them is meant to
    // show.
    const bool started = vm.fingerprintEnrollmentStarted.get();
    m_prompt->setVisible(!started);
    m_started->setVisible(started);
    m_progress->setProgress(vm.fingerprintEnrollmentProgress.get());
    m_feedback->setText(m_context.textOf(rawValue(vm.fingerprintEnrollmentResultText.get())));
    // Once the enrolment is marked as aborted, Cancel cannot be pressed a second time.
    m_cancel->setEnabled(!vm.enrollmentAborted.get());
}
