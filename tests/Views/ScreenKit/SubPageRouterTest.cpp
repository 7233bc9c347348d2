/*
 * Drives one SubPageRouter through a run of selections and checks what current() gives after each:
 * the menu, a page's screen or nothing. The steps depend on their order, as each starts from the
 * widget the one before left. QPointers to earlier widgets turn null once these are destroyed, and
 * counters in the factories show when something was built.
 */
#include "Views/ScreenKit/SubPageRouter.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace {

NavItemRef itemFor(NavPage page)
{
    return std::make_shared<NavItem>(page, LocaleKey::add, QString(), NavItem::Options{});
}

// A section with screens for otpMain and otpAdd only, counting what it builds.
struct Section {
    int built = 0;
    QWidget* screenOf(NavPage page)
    {
        // Refused pages return before the count, so built counts real screens only.
        if (page != NavPage::otpMain && page != NavPage::otpAdd)
            return nullptr;
        ++built;
        auto* screen = new QWidget;
        screen->setObjectName(rawValue(page));
        return screen;
    }
};

TEST(SubPageRouter, ShowsTheSelectedPageAndBuildsAScreenOnlyWhenThePageChanges)
{
    SubPageRouter router;
    Section section;
    const auto screenOf = [&section](NavPage page) { return section.screenOf(page); };
    int menus = 0;
    const auto menu = [&menus]() -> QWidget* {
        ++menus;
        return new QWidget;
    };

    router.routeSelected(nullptr, screenOf, menu);
    const QPointer<QWidget> shownMenu = router.current();
    ASSERT_TRUE(shownMenu);
    router.routeSelected(nullptr, screenOf, menu);
    EXPECT_EQ(router.current(), shownMenu) << "the menu stays while nothing is selected";
    EXPECT_EQ(menus, 1);

    const NavItemRef list = itemFor(NavPage::otpMain);
    router.routeSelected(list, screenOf, menu);
    ASSERT_TRUE(router.current());
    EXPECT_EQ(router.current()->objectName(), QStringLiteral("OtpMain"));
    EXPECT_FALSE(shownMenu) << "the menu is gone";
    const QPointer<QWidget> shownList = router.current();
    // A new NavItem for the same page: the router has to compare pages, not item pointers, or
    // built would reach 2.
    router.routeSelected(itemFor(NavPage::otpMain), screenOf, menu);
    EXPECT_EQ(router.current(), shownList) << "the same page keeps its screen";
    EXPECT_EQ(section.built, 1);

    router.routeSelected(itemFor(NavPage::otpAdd), screenOf, menu);
    EXPECT_EQ(router.current()->objectName(), QStringLiteral("OtpAdd"));
    EXPECT_FALSE(shownList);

    router.routeSelected(itemFor(NavPage::otpDelete), screenOf, menu);
    EXPECT_EQ(router.current(), nullptr) << "a page without a screen here shows nothing";
    // From here no menu factory is passed, so the last null selection has nothing to build and
    // menus stays at 1.
    router.routeSelected(list, screenOf);
    ASSERT_TRUE(router.current());
    router.routeSelected(nullptr, screenOf);
    EXPECT_EQ(router.current(), nullptr) << "no selection and no menu: nothing";
    EXPECT_EQ(menus, 1);
}

} // namespace
