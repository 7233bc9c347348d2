/*
 * Draws the main menu as a column of rows and turns a click into a page change and a new selection
 * in the view model. Rows store no selected state: they ask the view model while painting, so a
 * changed selection needs only a repaint. When an entry's visibility changes, the list is given a
 * freshly filtered set of entries. A row's title is fitted once, in the constructor, for its fixed
 * size.
 */
#include "Views/Pages/MainMenuView.h"
#include "Views/Controls/ControlStyle.h"

#include "Views/Controls/IconProvider.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kIconSize = 24;
constexpr int kSpacing = 8;
constexpr int kTitleInset = 2;
constexpr int kTitlePixelSize = 18;
constexpr int kSmallestTitlePixelSize = 14;

// A rectangle with the two right-hand corners rounded.
QPainterPath rightRounded(const QRectF& rect, qreal radius)
{
    // arcTo takes the box of a full circle, a start angle and a sweep, and a negative sweep runs
    // clockwise: the first arc goes from the top to the right, the second from the right to the
    // bottom. At radius 24 the two 48 px boxes leave 2 px of straight edge in a 50 px row.
    QPainterPath path;
    path.moveTo(rect.topLeft());
    path.lineTo(rect.right() - radius, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * radius, rect.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - radius);
    path.arcTo(QRectF(rect.right() - 2 * radius, rect.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    path.lineTo(rect.bottomLeft());
    path.closeSubpath();
    return path;
}

} // namespace

// m_title is built from m_item, so m_item has to be declared before it; the parameter has already
// been moved from by then.
MainMenuItemView::MainMenuItemView(const UiContext& context, NavItemRef item, QWidget* parent)
    : ClickableRow([this] { activate(); }, parent)
    , m_context(context)
    , m_item(std::move(item))
    , m_title(m_context.text(m_item->content()))
{
    // The size comes first, as fitTitle measures against width() and height().
    setFixedSize(kSize);
    setAccessibleName(m_title);
    fitTitle();
}

// With an icon the title starts at 10 + 24 + 8 + 2 = 44, which leaves 226 - 10 - 44 = 172 px for
// it; without one it starts at 12 and has 204 px.
void MainMenuItemView::fitTitle()
{
    // One line at the menu's size; else two lines, split at the space that balances them best,
    // at the largest size (down to a smallest one) at which both fit; else elided.
    const int room = width() - kInset - titleX();
    // In "Security Key Info" (17 characters) the middle is 8, and the space at 8 beats the one at
    // 12, giving "Security" and "Key Info". On a tie the earlier space wins.
    const qsizetype middle = m_title.size() / 2;
    qsizetype split = -1;
    for (qsizetype i = 0; i < m_title.size(); ++i) {
        if (m_title[i].isSpace() && (split < 0 || std::abs(i - middle) < std::abs(split - middle)))
            split = i;
    }
    // Without a space both candidates are the same single line.
    const QStringList twoLines
        = split < 0 ? QStringList{m_title} : QStringList{m_title.left(split), m_title.mid(split + 1)};
    // One line at 18 px is tried first, then two at 18, then one at 17, and so on down to 14.
    for (int pixels = kTitlePixelSize; pixels >= kSmallestTitlePixelSize; --pixels) {
        const QFont font = ControlStyle::font(pixels);
        const QFontMetrics metrics(font);
        for (const QStringList& lines : {QStringList{m_title}, twoLines}) {
            const bool fits = std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
                return metrics.horizontalAdvance(line) <= room;
            }) && metrics.lineSpacing() * lines.size() <= height();
            if (fits) {
                setFont(font);
                m_titleLines = lines;
                return;
            }
        }
    }
    setFont(ControlStyle::font(kSmallestTitlePixelSize));
    m_titleLines = {fontMetrics().elidedText(m_title, Qt::ElideRight, room)};
}

bool MainMenuItemView::isSelected() const
{
    const NavItemRef& selected = m_context.vm.selectedMainNavItem();
    return selected && selected->id() == m_item->id();
}

int MainMenuItemView::titleX() const
{
    const bool hasIcon = IconProvider::hasIcon(m_item->iconKind());
    return kInset + (hasIcon ? kIconSize + kSpacing : 0) + kTitleInset;
}

void MainMenuItemView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelected();
    if (selected)
        painter.fillPath(rightRounded(rect(), kCornerRadius), ControlStyle::colour(ColourAsset::selectedBackground));
    else
        painter.fillRect(rect(), ControlStyle::colour(ColourAsset::backgroundColor));

    const QColor text = selected ? ControlStyle::colour(ColourAsset::selectedForeground) : ControlStyle::primary();
    const QRect iconRect(kInset, (height() - kIconSize) / 2, kIconSize, kIconSize);
    const QPixmap icon
        = IconProvider::icon(m_item->iconKind(), iconRect.size(), ControlStyle::primary(), devicePixelRatioF());
    if (!icon.isNull()) {
        // Saving and restoring the painter keeps the mirroring of a flipped icon from reaching the
        // title.
        painter.save();
        if (m_item->iconFlipped())
            ControlStyle::scaleAboutCentre(painter, iconRect, -1, 1);
        IconProvider::drawCentred(painter, iconRect, icon);
        painter.restore();
    }
    painter.setPen(text);
    painter.setFont(font());
    const int x = titleX();
    painter.drawText(
        QRect(x, 0, width() - kInset - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_titleLines.join(u'\n'));
}

void MainMenuItemView::activate()
{
    MainViewModel& vm = m_context.vm;
    // Clicking an entry whose page is already open skips the page change but still selects the
    // entry.
    if (vm.curPage() != m_item->page())
        vm.setCurPage(m_item->page());
    vm.storeSelectedMainNavItem(m_item);
}

MainMenuView::MainMenuView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list
        = new NavItemListView([this](const NavItemRef& item) { return new MainMenuItemView(m_context, item); }, this);
    layout->addWidget(m_list, 1);

    for (const NavItemRef& item : m_context.vm.navLists.mainNavItems)
        connect(item.get(), &NavItem::visibleChanged, this, &MainMenuView::showVisibleItems);
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedMainNavItem)
            for (QWidget* row : m_list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                row->update(); // rows draw their selected look from the view model
    });
    showVisibleItems();
}

void MainMenuView::showVisibleItems()
{
    m_list->setItems(visibleItems(m_context.vm.navLists.mainNavItems));
}
