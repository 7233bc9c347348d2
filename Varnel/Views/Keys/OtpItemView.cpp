/*
 * Shows one OTP slot as a row with its tick, settings, code, countdown ring and copy button. The
 * item is shared with the view model's list: the row reads it anew in refresh and writes nothing
 * but its tick to it. The row does not listen to the view model, so its owner has to call refresh
 * when the item changes, relabel when the language does, and setCounter as the seconds move.
 */
#include "Views/Keys/OtpItemView.h"

#include "Views/Controls/BorderedContainer.h"
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularProgress.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Keys/OtpDisplayView.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kNamePixelSize = 20;
constexpr int kTickHeight = 24;
constexpr int kTickTopInset = 4;
constexpr int kTickLeadingInset = 1;
constexpr int kDetailHeight = 50;
constexpr int kSettingsWidth = 150;
constexpr int kSettingsPixelSize = 11;
constexpr int kSettingsLeadingInset = 25;
constexpr int kRingSize = 20;
constexpr double kRingLineWidth = 3;
constexpr int kCopyLeadingInset = 1;
constexpr int kCopyTrailingInset = 8;
constexpr int kBlinkThreshold = 5;
constexpr uint64_t kWindowSeconds = 30;

QString modeText(OtpType type)
{
    return type == OtpType::totp ? QStringLiteral("TOTP") : QStringLiteral("HOTP");
}

QString algorithmText(HashAlgorithm algorithm)
{
    // There is no default case, so a compiler can warn when an enumerator is added without a text.
    // A value outside the enumeration reads as SHA-1.
    switch (algorithm) {
    case HashAlgorithm::sha256:
        return QStringLiteral("SHA-256");
    case HashAlgorithm::sha512:
        return QStringLiteral("SHA-512");
    case HashAlgorithm::sha1:
        break;
    }
    return QStringLiteral("SHA-1");
}

} // namespace

OtpItemView::OtpItemView(const UiContext& context, OtpItemRef item, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_item(std::move(item))
    , m_counter(context.vm.otpCounter())
{
    setFixedHeight(kHeight);
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new BorderedContainer(content, this));

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();

    m_tick = new CheckBox(QString(), content);
    m_tick->setFont(ControlStyle::font(kNamePixelSize));
    m_tick->setFixedHeight(kTickHeight);
    // A name wider than the row is given the row's width and ends in an ellipsis.
    m_tick->setElidesWhenNarrow();
    auto* tickRow = new QHBoxLayout;
    tickRow->setContentsMargins(kTickLeadingInset, kTickTopInset, 0, 0);
    tickRow->addWidget(m_tick);
    tickRow->addStretch();
    column->addLayout(tickRow);

    auto* detail = new QWidget(content);
    detail->setFixedHeight(kDetailHeight);
    auto* detailRow = new QHBoxLayout(detail);
    detailRow->setContentsMargins(0, 0, 0, 0);
    detailRow->setSpacing(ControlStyle::kDefaultSpacing);
    auto* settings = new QWidget(detail);
    settings->setFixedWidth(kSettingsWidth);
    auto* settingsColumn = new QVBoxLayout(settings);
    settingsColumn->setContentsMargins(kSettingsLeadingInset, 0, 0, 0);
    settingsColumn->setSpacing(ControlStyle::kDefaultSpacing);
    // The loop variable is a reference to the pointer, so the assignment fills m_lines itself.
    for (QLabel*& line : m_lines) {
        line = makeLabel(QString(), kSettingsPixelSize, settings);
        settingsColumn->addWidget(line);
    }
    settingsColumn->addStretch();
    detailRow->addWidget(settings, 0, Qt::AlignTop);

    // An item may come without a setting, and a default one then stands in. It is a local that
    // setting may refer to, so that reference must not be kept beyond this function.
    const OtpSetting fresh;
    const OtpSetting& setting = m_item->setting ? *m_item->setting : fresh;
    m_display = new OtpDisplayView(m_item->password, setting.numDigits, m_counter, kBlinkThreshold, detail);
    QColor ringBackground = ControlStyle::gray();
    ringBackground.setAlphaF(0.3);
    m_ring = new CircularProgress(
        ringProgress(m_counter), kRingLineWidth, ControlStyle::green(), true, ringBackground, detail);
    m_ring->setFixedSize(kRingSize, kRingSize);
    // Each row has such a button, and one shortcut shared by several would be ambiguous.
    m_copy = new IconButton(IconButton::Title::key(QStringLiteral("Copy")), IconButton::Shortcut::none, {}, {}, detail);
    auto* code = new QHBoxLayout;
    code->setSpacing(ControlStyle::kDefaultSpacing);
    code->addWidget(m_display);
    code->addStretch();
    code->addWidget(m_ring);
    code->addSpacing(kCopyLeadingInset);
    code->addWidget(m_copy);
    code->addSpacing(kCopyTrailingInset);
    detailRow->addLayout(code, 1);
    detailRow->setAlignment(code, Qt::AlignTop);
    column->addWidget(detail);
    column->addStretch();

    MainViewModel& vm = m_context.vm;
    // toggled also fires when refresh sets the tick from the item. The item then holds that value
    // already, so the comparison ends the handler there; without it, showing an item would write
    // the list and report a change that no user made.
    connect(m_tick, &QAbstractButton::toggled, this, [this, &vm](bool checked) {
        if (m_item->isChecked == checked)
            return;
        // Stored before the two calls below, so that they find the new tick in the item.
        m_item->isChecked = checked;
        // The tick is a write of the list, then the row's own report of its change.
        vm.setOtpList(vm.otpList());
        vm.otpItemCheckedChanged(m_item);
    });
    connect(m_copy, &QAbstractButton::clicked, this, [this] { copyCode(); });
    refresh();
    relabel();
}

// Gives the percentage of the window that is left: 30 gives 100, 15 gives 50 and 7 gives 700 / 30
// = 23. The multiplication comes first because 7 / 30 in whole numbers would be 0. A counter above
// 30 would give more than 100.
int OtpItemView::ringProgress(uint64_t counter)
{
    return static_cast<int>(counter * 100 / kWindowSeconds);
}

void OtpItemView::refresh()
{
    const OtpSetting fresh;
    const OtpSetting& setting = m_item->setting ? *m_item->setting : fresh;
    // Only a new name is written, and updateGeometry then has the layout ask for the tick's width
    // again.
    if (m_tick->text() != setting.name) {
        m_tick->setText(setting.name);
        m_tick->setAccessibleName(setting.name);
        m_tick->updateGeometry();
    }
    m_tick->setChecked(m_item->isChecked);
    m_display->setPassword(m_item->password);
    // The mode, digits and algorithm may have changed along with the item, and their lines are
    // built there.
    relabel();
}

void OtpItemView::relabel()
{
    const OtpSetting fresh;
    const OtpSetting& setting = m_item->setting ? *m_item->setting : fresh;
    const QLocale& locale = m_context.vm.currentLocale.get();
    // The two arrays run in parallel: a value and its label must keep the same index. Only the
    // labels are translated.
    const QString values[]
        = {modeText(setting.type), QString::number(setting.numDigits), algorithmText(setting.algorithm)};
    const LocaleKey labels[] = {LocaleKey::mode, LocaleKey::digits, LocaleKey::algorithm};
    for (int i = 0; i < 3; ++i)
        m_lines[i]->setText(localizedString(labels[i], locale) + QStringLiteral(": ") + values[i]);
}

QStringList OtpItemView::settingLines() const
{
    return {m_lines[0]->text(), m_lines[1]->text(), m_lines[2]->text()};
}

void OtpItemView::setCounter(uint64_t counter)
{
    if (counter == m_counter)
        return;
    // Compared before m_counter is overwritten; afterwards both sides would be equal and the ring
    // would never move.
    const bool ringMoves = ringProgress(counter) != ringProgress(m_counter);
    m_counter = counter;
    // Passed on whether or not the ring moves, because the display decides on blinking by the
    // exact counter.
    m_display->setCounter(counter);
    if (ringMoves)
        m_ring->setProgress(ringProgress(counter));
}

// Copies the item's password as it is now, not what the boxes show, so the code is complete even
// while its characters are blinked away. The clipboard is cleared first, so its former content
// goes even when the password is empty.
void OtpItemView::copyCode()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_item->password);
}
