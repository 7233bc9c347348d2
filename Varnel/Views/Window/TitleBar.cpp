/*
 * Lays out the bar's controls in one row and wires them: the logo and title move the window, the
 * switch and the view model follow each other, and the two buttons call the owner's actions. A
 * drag is offered to the window system first, and the label moves the window itself only when that
 * fails. The logo is drawn at construction, on each show and when the window changes screen.
 */
#include "Views/Window/TitleBar.h"
#include "Views/Controls/ControlStyle.h"

#include "Views/Controls/CircularButton.h"
#include "Views/Controls/SelectionSwitch.h"
#include "Views/Pages/LanguageSelector.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWindow>

namespace {

constexpr int kLogoWidth = 80;

} // namespace

DragLabel::DragLabel(QWidget* parent)
    : QLabel(parent)
{
}

void DragLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QWindow* handle = window()->windowHandle();
    // startSystemMove returns false where the platform cannot do it, and a missing handle counts
    // the same. When it succeeds, m_manual stays false, so mouseMoveEvent does not move the window
    // a second time.
    m_manual = !(handle && handle->startSystemMove());
    // Pointer (500, 300) and window (400, 280) give (100, 20); a pointer at (510, 305) then puts
    // the window at (410, 285).
    m_grab = event->globalPosition().toPoint() - window()->pos();
}

void DragLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_manual && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - m_grab);
}

void DragLabel::mouseReleaseEvent(QMouseEvent*)
{
    m_manual = false;
}

TitleBar::TitleBar(const UiContext& context, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    auto* row = new QHBoxLayout(this);
    // These margins count in the size hint that ContentView subtracts from the window's height to
    // size the side column.
    row->setContentsMargins(0, 8, 0, 40);

    m_logo = new DragLabel(this);
    m_logo->setObjectName(QStringLiteral("logo"));
    drawLogo();
    m_logo->setContentsMargins(8, 0, 4, 0);
    row->addWidget(m_logo);

    m_title = new DragLabel(this);
    m_title->setObjectName(QStringLiteral("appTitle"));
    m_title->setFont(ControlStyle::font(20));
    m_title->setText(m_context.text(LocaleKey::varnelConsole));
    row->addWidget(m_title);
    row->addStretch();

    auto* language = new LanguageSelector(m_context.settings, this);
    row->addWidget(language);
    row->addSpacing(24);

    MainViewModel& vm = m_context.vm;
    m_switch = new SelectionSwitch(vm.isFidoSelected(), QStringLiteral("PKI"), QStringLiteral("FIDO"), this);
    connect(m_switch, &SelectionSwitch::isOnEdited, this, [&vm](bool on) { vm.setIsFidoSelected(on); });
    // The way back: the switch also follows a change of side that did not start with it.
    connect(&vm, &MainViewModel::changed, this, [this, &vm](Property property) {
        if (property == Property::isFidoSelected)
            m_switch->setOn(vm.isFidoSelected());
    });
    row->addWidget(m_switch);
    row->addSpacing(24);

    m_minimize = new CircularButton(QStringLiteral("minus.circle"), 44, 0.5, 0, false, this);
    // The connection keeps its own copy of the function, so it outlives the actions parameter.
    connect(m_minimize, &QAbstractButton::clicked, this, actions.minimize);
    row->addWidget(m_minimize);
    m_quit = new CircularButton(QStringLiteral("xmark.circle"), 44, 0.5, 0, false, this);
    connect(m_quit, &QAbstractButton::clicked, this, actions.quit);
    row->addWidget(m_quit);
    row->addSpacing(8);
}

void TitleBar::drawLogo()
{
    m_logo->setPixmap(pictureOfWidth(QStringLiteral("kyvlogo"), kLogoWidth, devicePixelRatioF()));
}

void TitleBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Drawn again for the scale of each screen the window moves to.
    QWindow* handle = window()->windowHandle();
    // The native window may not exist yet in the constructor, so the connection waits until here.
    // Remembering the handle keeps a second show from connecting again.
    if (handle && handle != m_watchedWindow) {
        m_watchedWindow = handle;
        connect(handle, &QWindow::screenChanged, this, &TitleBar::drawLogo);
    }
    drawLogo();
}
