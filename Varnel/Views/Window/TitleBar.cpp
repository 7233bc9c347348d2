#include "Views/Window/TitleBar.h"

#include "Views/Window/Icons.h"
#include "Views/Window/Style.h"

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
    m_manual = !(handle && handle->startSystemMove());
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
    row->setContentsMargins(0, 8, 0, 40);

    m_logo = new DragLabel(this);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setPixmap(assetPicture(QStringLiteral("kyvlogo"), kLogoWidth, devicePixelRatioF()));
    m_logo->setContentsMargins(8, 0, 4, 0);
    row->addWidget(m_logo);

    m_title = new DragLabel(this);
    m_title->setObjectName(QStringLiteral("appTitle"));
    m_title->setFont(pixelFont(20));
    m_title->setText(m_context.text(LocaleKey::varnelConsole));
    row->addWidget(m_title);
    row->addStretch();
    (void)actions;
}
