/*
 * Builds one of two faces for a message request and sends the user's answer back to the view
 * model. The constructor lays out the face, then the buttons, from its own copy of the request.
 * OK, Cancel and a close from outside all end in answer(), which hides the surrounding sheet and
 * then hands over that same copy with the choice.
 */
#include "Views/Sheets/MessageBoxView.h"

#include "Views/Controls/IconButton.h"
#include "Views/Controls/IconProvider.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kButtonMinWidth = 100;
constexpr int kPictureSize = 100;

} // namespace

// The request is moved into m_info, so the body must read m_info and not info. The face is fixed
// here: SheetManager changes it by building a new view and swapping it into the dialog.
MessageBoxView::MessageBoxView(const UiContext& context, MessageBoxInfo info, bool resultIcon, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_info(std::move(info))
{
    setObjectName(QStringLiteral("messageBox"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* face = new QVBoxLayout;
    auto* message = makeLabel(m_context.textOf(m_info.message), 20, this);
    message->setObjectName(QStringLiteral("message"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    if (resultIcon) {
        m_picture = m_info.result ? QStringLiteral("Success") : QStringLiteral("Fail");
        face->setContentsMargins(0, 20, 0, 10);
        auto* picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("resultPicture"));
        picture->setPixmap(IconProvider::picture(m_picture, QSize(kPictureSize, kPictureSize), devicePixelRatioF()));
        picture->setFixedSize(kPictureSize, kPictureSize);
        picture->setAlignment(Qt::AlignCenter);
        face->addWidget(picture, 0, Qt::AlignHCenter);
        message->setContentsMargins(8, 8, 8, 8);
        face->addWidget(message);
    } else {
        face->setContentsMargins(0, 10, 0, 50);
        auto* heading = new QVBoxLayout;
        heading->setSpacing(10);
        auto* title = makeLabel(m_context.text(m_info.title), 22, this);
        title->setObjectName(QStringLiteral("title"));
        title->setAlignment(Qt::AlignHCenter);
        title->setContentsMargins(0, 5, 0, 0);
        heading->addWidget(title);
        auto* rule = new QFrame(this);
        rule->setFixedHeight(1);
        // Without the fill the palette's Window colour would not be painted and the line would
        // stay invisible.
        rule->setAutoFillBackground(true);
        QPalette palette = rule->palette();
        palette.setColor(QPalette::Window, Qt::gray);
        rule->setPalette(palette);
        heading->addWidget(rule);
        face->addLayout(heading);
        message->setContentsMargins(0, 30, 0, 0);
        face->addWidget(message);
    }
    stack->addLayout(face);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 20);
    buttons->addStretch();
    // The buttons follow the view model's current locale, while the title and message use the
    // locale the context was built with; the two can differ after a language change.
    const QLocale& buttonLocale = m_context.vm.currentLocale.get();
    // m_cancel stays null when the request has no Cancel, and cancel() relies on that to choose
    // its answer.
    if (m_info.cancel) {
        m_cancel = new IconButton(IconButton::Title::string(localizedString(*m_info.cancel, buttonLocale)),
            IconButton::Shortcut::cancelAction, {}, kButtonMinWidth, this);
        connect(m_cancel, &QAbstractButton::clicked, this, [this] { answer(false); });
        m_cancel->setObjectName(QStringLiteral("cancel"));
        buttons->addWidget(m_cancel);
        buttons->addSpacing(16);
    }
    m_ok = new IconButton(IconButton::Title::string(localizedString(m_info.ok, buttonLocale)),
        IconButton::Shortcut::defaultAction, {}, kButtonMinWidth, this);
    connect(m_ok, &QAbstractButton::clicked, this, [this] { answer(true); });
    m_ok->setObjectName(QStringLiteral("ok"));
    buttons->addWidget(m_ok);
    buttons->addStretch();
    stack->addLayout(buttons);
    // Spare height goes below the buttons instead of spreading the face apart.
    stack->addStretch();
}

void MessageBoxView::cancel()
{
    // With a Cancel button this answers false; with OK alone it answers true, as a click on OK
    // would.
    answer(m_cancel == nullptr);
}

// A view that is its own window is not hidden, since window() then returns the view itself.
void MessageBoxView::answer(bool confirmed)
{
    // Closing the sheet first: the view model lowers the flag, which closes it.
    if (QWidget* sheet = window(); sheet != this)
        sheet->hide();
    // The hide must come before this call: SheetManager::follow() leaves a visible box alone, so a
    // message announced from within the call would not open while this sheet was still showing.
    m_context.vm.answerMessageBox(m_info, confirmed);
}
