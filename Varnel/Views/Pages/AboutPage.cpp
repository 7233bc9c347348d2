/*
 * Shows the product's title line, a support heading and a link to the user manual, whose https
 * address is built from a base address in the settings. A click runs openUserManual, which checks
 * the base through userManualUrl and hands the result to the desktop; if either step fails, the
 * hidden m_manualAddress label is filled and shown. The title follows the view model's locale,
 * whereas the heading and link follow the widget's own locale through changeEvent. Wrapping labels
 * are measured again after a text change or a resize of the page.
 */
#include "Views/Pages/AboutPage.h"

#include "Views/Controls/CenterView.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kBaseAddressKey[] = "userManualBaseAddress";
constexpr char kDefaultBaseAddress[] = "www.lumora.example";
constexpr char kManualPath[] = "/fido/UserManual.html";
constexpr int kLogoWidth = 200;
constexpr int kTitlePixelSize = 20;
constexpr int kLinkPixelSize = 17;
constexpr int kLinkRowWidth = 350;
constexpr int kLinkWidth = 175;

// A text link: underlined accent-coloured text, no bezel, the pointing hand over it.
class LinkButton : public QAbstractButton {
public:
    explicit LinkButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        QFont font = ControlStyle::font(kLinkPixelSize);
        font.setUnderline(true);
        setFont(font);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor); // the widget's own shape: no application-wide cursor stack
        // Measured after setFont, since the height has to be that of the link's font.
        setFixedSize(kLinkWidth, fontMetrics().height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(ControlStyle::accent());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A wrapping label as wide as its longest line, and narrower only on a page narrower than that:
// a wrapping label left to choose its own width wraps early and is given too few lines' height.
void fitToLongestLine(QLabel& label, int pageWidth)
{
    int longest = 0;
    for (const QString& line : label.text().split(QLatin1Char('\n')))
        longest = std::max(longest, label.fontMetrics().horizontalAdvance(line) + 1);
    // If the longest line needs 300 pixels, a page 400 wide gives a minimum of 300 and a page 200
    // wide gives 200, where the text wraps. The inner maximum keeps the result at 1 or more while
    // the page has no width yet.
    label.setMinimumWidth(std::min(longest, std::max(pageWidth, 1)));
}

QPixmap logo(qreal devicePixelRatio)
{
    // An empty size covers a zero width or height, so the division below never has a zero divisor.
    const QSizeF natural = IconProvider::pictureSize(QStringLiteral("kyvlogo"));
    if (natural.isEmpty())
        return {};
    // Keeps the picture's proportions: a natural size of 400 by 100 becomes 200 by 50.
    const int height = static_cast<int>(std::lround(kLogoWidth * natural.height() / natural.width()));
    return IconProvider::picture(QStringLiteral("kyvlogo"), QSize(kLogoWidth, height), devicePixelRatio);
}

} // namespace

std::optional<QUrl> userManualUrl(const QString& base)
{
    QString address = base.trimmed();
    // Drops the eight characters of the scheme in either case. Any other scheme keeps its colon
    // and is refused by the loop below.
    if (address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        address.remove(0, 8);
    // The manual's path starts with a slash, so one left here would be doubled. "host/help//"
    // becomes "host/help", which ends as the path "/help/fido/UserManual.html".
    while (address.endsWith(u'/'))
        address.chop(1);
    // Checked before the text is split, so these characters are refused in the path as well as in
    // the host. The colon also rules out a literal IPv6 host.
    for (QChar c : address) {
        if (c.isSpace() || c == u'@' || c == u'?' || c == u'#' || c == u'\\' || c == u':')
            return std::nullopt; // user names, ports, queries, fragments and other schemes have no place here
    }
    // Everything from the first slash on is the path prefix: "host/help" splits into "host" and
    // "/help", and "host" alone has an empty prefix.
    const qsizetype slash = address.indexOf(u'/');
    const QString host = slash < 0 ? address : address.left(slash);
    const QString prefix = slash < 0 ? QString() : address.mid(slash);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    url.setPath(prefix + QLatin1String(kManualPath), QUrl::StrictMode);
    // Catches a base with nothing before its first slash, such as "/help" or an empty text, as
    // well as a host or path that strict parsing turned down.
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString userManualBaseAddress()
{
    // The default applies only when the key is absent; a stored empty text is returned as it is,
    // and userManualUrl then yields none. The default QSettings constructor depends on the
    // application's organisation and application names having been set.
    return QSettings().value(kBaseAddressKey, QString::fromLatin1(kDefaultBaseAddress)).toString();
}

void AboutPage::openUserManual()
{
    // The setting is read at every click, so a changed base address takes effect without
    // rebuilding the page.
    const std::optional<QUrl> url = userManualUrl(userManualBaseAddress());
    if (url && QDesktopServices::openUrl(*url)) {
        // Clears a message left by an earlier failed attempt.
        m_manualAddress->hide();
        return;
    }
    const QString text = localizedString(LocaleKey::userManualCannotBeOpened, locale());
    // With a valid URL that could not be opened, the address goes on a second line for copying.
    // When the base itself was refused there is no address to offer, only the message.
    m_manualAddress->setText(url ? text + QStringLiteral("\n") + url->toString() : text);
    // The minimum width depends on the new text, so it is recalculated before the label appears.
    fitWrappingLabels();
    m_manualAddress->show();
}

AboutPage::AboutPage(const MainViewModel& vm, QWidget* parent)
    : QWidget(parent)
    , m_vm(vm)
    , m_title(new QLabel)
    , m_heading(new QLabel)
    , m_link(new LinkButton(nullptr))
    , m_manualAddress(new QLabel)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);

    auto* picture = new QLabel;
    // The logo is rendered once, for the pixel ratio the page has at construction.
    picture->setPixmap(logo(devicePixelRatioF()));
    picture->setContentsMargins(0, 0, 0, 8);
    column->addWidget(picture, 0, Qt::AlignHCenter);

    m_title->setFont(ControlStyle::font(kTitlePixelSize));
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    QFont headingFont = ControlStyle::font(kTitlePixelSize, QFont::Bold);
    headingFont.setUnderline(true);
    m_heading->setFont(headingFont);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    m_heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_heading->setContentsMargins(0, 20, 0, 16);
    column->addWidget(m_heading, 0, Qt::AlignHCenter);

    auto* linkRow = new QWidget;
    linkRow->setFixedWidth(kLinkRowWidth);
    auto* linkLayout = new QHBoxLayout(linkRow);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    linkLayout->setSpacing(0);
    linkLayout->addWidget(m_link, 0, Qt::AlignCenter);
    column->addWidget(linkRow, 0, Qt::AlignHCenter);

    m_manualAddress->setObjectName(QStringLiteral("manualAddress"));
    m_manualAddress->setFont(ControlStyle::font(ControlStyle::kDefaultPixelSize));
    m_manualAddress->setTextFormat(Qt::PlainText);
    m_manualAddress->setAlignment(Qt::AlignHCenter);
    m_manualAddress->setWordWrap(true);
    m_manualAddress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_manualAddress->hide();
    column->addWidget(m_manualAddress, 0, Qt::AlignHCenter);

    for (QLabel* label : {m_title, m_heading, m_manualAddress}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ControlStyle::primary());
        label->setPalette(palette);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CenterView(content));

    connect(m_link, &QAbstractButton::clicked, this, &AboutPage::openUserManual);
    // Only the title is tied to the view model's locale; the other texts are refreshed in
    // changeEvent.
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::currentLocale)
            showTitle();
    });
    showTitle();
    showTexts();
}

void AboutPage::showTitle()
{
    const QLocale& locale = m_vm.currentLocale.get();
    // One localisable text of three parts, so a language may order them its own way.
    m_title->setText(fillPositionalArguments(localizedText(QStringLiteral("%1$@ %2$@: %3$@"), locale),
        {localizedString(LocaleKey::varnelConsole, locale), localizedString(LocaleKey::version, locale),
            m_vm.appVersion}));
}

void AboutPage::showTexts()
{
    // locale() is the widget's own locale, not the view model's currentLocale that showTitle
    // reads.
    m_heading->setText(localizedString(LocaleKey::documentSupport, locale()));
    m_link->setText(localizedString(LocaleKey::userManual, locale()));
    fitWrappingLabels();
}

void AboutPage::fitWrappingLabels()
{
    // The manual's address is shown whole on its own line, the message above it.
    fitToLongestLine(*m_heading, width());
    fitToLongestLine(*m_manualAddress, width());
}

void AboutPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitWrappingLabels();
}

void AboutPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Qt sends this event when the widget's locale changes, including through a parent it inherits
    // from.
    if (event->type() == QEvent::LocaleChange)
        showTexts();
}
