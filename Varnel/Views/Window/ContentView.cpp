#include "Views/Window/ContentView.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/KeyboardOrder.h"

#include "Views/Pages/MainMenuView.h"
#include "Views/ScreenKit/Style.h"
#include "Views/Sheets/SheetManager.h"
#include "Views/Window/BusyOverlay.h"
#include "Views/Window/PageColumn.h"
#include "Views/Window/SideColumn.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

ContentView::ContentView(const UiContext& context, TitleBar::Actions actions, QWidget* window)
    : QWidget(window)
    , m_context(context)
{
    setObjectName(QStringLiteral("contentView"));
    setFixedSize(kSize);
    setLocale(m_context.locale); // the controls look their texts up in it
    m_main = new QWidget(this);
    m_main->setGeometry(rect());
    auto* column = new QVBoxLayout(m_main);
    column->setContentsMargins(0, 0, 0, 0);
    m_titleBar = new TitleBar(m_context, std::move(actions), m_main);
    column->addWidget(m_titleBar);

    auto* row = new QHBoxLayout;
    m_menu = new MainMenuView(m_context, m_main);
    row->addWidget(m_menu); // as high as the row: rows that do not fit are cut off
    m_pageColumn = new PageColumn(m_context, m_main);
    row->addWidget(m_pageColumn, 1, Qt::AlignTop);
    // The stated heights do not add up to the window's: the side column takes what remains.
    const int spacing = column->spacing() >= 0
        ? column->spacing()
        : style()->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType, Qt::Vertical);
    const int sideHeight = std::min(kSideColumnHeight, kSize.height() - m_titleBar->sizeHint().height() - spacing);
    m_sideColumn = new SideColumn(m_context, sideHeight, m_main);
    row->addWidget(m_sideColumn, 0, Qt::AlignTop);
    column->addLayout(row, 1);

    m_overlay = new BusyOverlay(this);
    m_overlay->setGeometry(rect());
    m_sheets = new SheetManager(m_context, window);
    m_sheets->setParent(this); // goes with this content; its sheets are windows over the window
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::busy)
            followBusy();
    });
    followBusy();
}

void ContentView::retire()
{
    hide();
    delete m_sheets;
    m_sheets = nullptr;
}

void ContentView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), ControlStyle::colour(ColourAsset::backgroundColor));
}

void ContentView::resizeEvent(QResizeEvent*)
{
    m_main->setGeometry(rect());
    m_overlay->setGeometry(rect());
}

void ContentView::followBusy()
{
    const bool busy = m_context.vm.busy.get();
    // Disabling the content takes the keyboard from its field: remember it to give it back.
    if (busy && m_main->isEnabled()) {
        QWidget* focused = window()->focusWidget();
        m_focusBeforeBusy = focused && m_main->isAncestorOf(focused) ? focused : nullptr;
    }
    m_main->setEnabled(!busy);
    m_overlay->setVisible(busy);
    if (busy)
        m_overlay->raise();
    else
        giveKeyboardBack();
}

void ContentView::giveKeyboardBack()
{
    QWidget* focused = window()->focusWidget();
    if (focused && m_main->isAncestorOf(focused))
        return;
    if (m_focusBeforeBusy && m_focusBeforeBusy->isVisible() && m_focusBeforeBusy->isEnabled())
        m_focusBeforeBusy->setFocus(Qt::OtherFocusReason);
    else if (QWidget* page = m_pageColumn->page())
        focusFirstField(page); // a page that opened while the content was disabled
    m_focusBeforeBusy = nullptr;
}
