/*
 * Turns a navigation list into a column of icon buttons, and puts the settings list above a Back
 * button. A click only sets the view model's current page; the menu itself opens nothing.
 */
#include "Views/Pages/PkiMenuViews.h"

#include "Views/Controls/IconButton.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

PkiMenuView::PkiMenuView(const UiContext& context, const NavItemList& items, const char* name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QString::fromLatin1(name));
    MainViewModel& vm = context.vm;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new NavItemListView(
        [this, &vm](const NavItemRef& item) {
            // Runs for an entry when the list view needs its button; the page is copied into the
            // click handler, so that handler does not depend on the entry.
            auto* button = new IconButton(
                IconButton::Title::key(rawValue(item->content())), IconButton::Shortcut::none, item->iconKind());
            connect(button, &QAbstractButton::clicked, button, [&vm, page = item->page()] { vm.setCurPage(page); });
            return button;
        },
        this);
    layout->addWidget(m_list, 1);
    // The list is held by reference and filtered again on each call, so it must outlive the menu.
    const auto follow = [this, &items] { m_list->setItems(visibleItems(items)); };
    // Hidden entries are connected too; otherwise one that becomes visible later could not bring
    // itself into the menu.
    for (const NavItemRef& item : items)
        connect(item.get(), &NavItem::visibleChanged, this, follow);
    follow();
}

PkiSettingsView::PkiSettingsView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PkiSettingsView"));
    MainViewModel& vm = context.vm;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_menu = new PkiMenuView(context, vm.navLists.pkiSettingsNavItems, "PkiSettingsMenu", this);
    // The menu's constructor has already filled the list, so its size hint can be used here. The
    // fixed height leaves spare room to the stretch below Back.
    m_menu->setFixedHeight(m_menu->list()->sizeHint().height());
    layout->addWidget(m_menu);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_back = new IconButton(IconButton::Title::key(rawValue(LocaleKey::back)), IconButton::Shortcut::cancelAction);
    row->addWidget(m_back);
    layout->addLayout(row);
    layout->addStretch();
    connect(m_back, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
}
