#pragma once

#include "Core/LocaleKey.h"
#include "Core/NavPages.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

// One entry of a menu or of a page's sub-navigation: the page it opens, its text and icon, and
// whether it is offered now. Main thread only; only the visibility changes after creation.
class NavItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY visibleChanged)

public:
    using Pages = NavPage;

    struct Options {
        bool iconFlipped = false;
        bool isVisible = true;
        bool usePng = false;
    };

    // iconKind: a symbol name, or an image asset's name when usePng is set; empty for no icon.
    NavItem(Pages page, LocaleKey content, QString iconKind, Options options);

    const QUuid& id() const { return m_id; }
    Pages page() const { return m_page; }
    LocaleKey content() const { return m_content; }
    const QString& iconKind() const { return m_iconKind; }
    bool iconFlipped() const { return m_iconFlipped; }
    bool usePng() const { return m_usePng; }

    bool isVisible() const { return m_isVisible; }
    void setVisible(bool visible);

signals:
    void visibleChanged(bool visible);

private:
    const QUuid m_id = QUuid::createUuid();
    const Pages m_page;
    const LocaleKey m_content;
    const QString m_iconKind;
    const bool m_iconFlipped;
    bool m_isVisible = true;
    const bool m_usePng;
};

// Entries are the same entry exactly when their ids are.
inline bool operator==(const NavItem& a, const NavItem& b)
{
    return a.id() == b.id();
}

// An entry may sit in two lists; both hold the same object.
using NavItemRef = std::shared_ptr<NavItem>;
