/*
 * Builds a scrollable sheet with the fields of one certificate, and the text helpers that break
 * long values into lines that fit. Values pass through wrapHex, which breaks pure hex at a fixed
 * count, or stay as they are; each DetailRow then breaks proportional text again to its actual
 * width when resized. Rows are recorded by caption so that row() can find them. The OK button only
 * runs the action it was given, which for makeCertificateDetailsView clears showCertDetails.
 */
#include "Views/Pages/CertificateDetailsView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Pages/PkiCertListView.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Core/DerParser.h"
#include "Operations/MainViewModel.h"
#include "Platform/Bytes.h"

#include <QLabel>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr QSize kListSize{640, 500};

// The member pointer lets the issuer and the subject share this code. A name text of "CN=A,O=B"
// becomes two lines, and missing fields give an empty text.
QString nameLines(const std::optional<TbsFields>& fields, const Bytes TbsFields::*name)
{
    return fields ? DerParser::nameText((*fields).*name).replace(QLatin1Char(','), QLatin1Char('\n')) : QString();
}

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    QLabel* header = plainLabel(text, 11, parent);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    setLabelColour(*header, ControlStyle::secondary());
    return header;
}

} // namespace

QString wrapHex(const QString& value, int width)
{
    if (value.isEmpty())
        return value;
    // A single character that is not a hex digit returns the whole value unchanged, so callers can
    // pass names and dates too. A value of digits alone counts as hex.
    for (const QChar c : value) {
        if (!QStringView(u"0123456789ABCDEFabcdef").contains(c))
            return value;
    }
    QStringList lines;
    // With a width of 4, "A1B2C3" becomes "A1B2" and "C3"; the last line may be shorter. The width
    // must be above zero, because the loop advances by it.
    for (qsizetype at = 0; at < value.size(); at += width)
        lines << value.mid(at, width);
    return lines.join(QLatin1Char('\n'));
}

QString breakToWidth(const QString& text, const QFont& font, int width)
{
    if (width <= 0)
        return text;
    QStringList lines;
    // Each existing line is laid out on its own, so breaks already in the text are kept.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's start and length are read, since it
            // decides how much text the line takes.
            line.setLineWidth(width);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            // Spaces at a break stay with the line before it; they are removed so that they do not
            // add to its width.
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines << part;
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

DetailRow::DetailRow(const QString& caption, const QString& value, bool isMonospaced, QWidget* parent)
    : QWidget(parent)
    , m_text(value)
    , m_isMonospaced(isMonospaced)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);
    m_caption = plainLabel(caption, 10, this, QFont::Bold);
    setLabelColour(*m_caption, ControlStyle::secondary());
    m_value = plainLabel(value, ControlStyle::kDefaultPixelSize, this);
    // A fixed-pitch font keeps the hex digits of successive lines in columns.
    if (isMonospaced) {
        m_value->setFont(ControlStyle::monospacedFont(ControlStyle::kDefaultPixelSize));
    }
    m_value->setWordWrap(true);
    m_value->setMinimumWidth(1); // a long word never widens the row past the sheet
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_caption);
    layout->addWidget(m_value);
}

void DetailRow::resizeEvent(QResizeEvent* event)
{
    // Breaking always starts from m_text, the original value, not from the label's text. Otherwise
    // the breaks made for a narrow width would remain after the row grew wider. The layout has no
    // side margins, so the row's content width is also the label's.
    QWidget::resizeEvent(event);
    // Word wrap alone never breaks a long word (an e-mail address): it would be cut at the edge.
    // The monospaced values come in lines of a fixed count already.
    if (!m_isMonospaced)
        m_value->setText(breakToWidth(m_text, m_value->font(), contentsRect().width()));
}

CertificateDetailsView::CertificateDetailsView(
    const UiContext& context, CertificateInfoRef info, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CertificateDetailsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    QLabel* title = plainLabel(context.text(LocaleKey::certificateDetails), 18, this);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setFixedSize(kListSize);
    scroll->setWidgetResizable(true);
    // The list is resized to the viewport's width and cannot be scrolled sideways, so the rows
    // have to fit their values into that width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    // Adds the row to the layout and records it in m_rows under its caption, in display order.
    const auto addRow = [&](LocaleKey caption, const QString& value, bool monospaced) {
        auto* row = new DetailRow(context.text(caption), value, monospaced, list);
        rows->addWidget(row);
        m_rows << std::pair{caption, row};
    };
    // Without a certificate the sheet still opens, with its title, an empty list and the OK
    // button.
    if (info) {
        const CertificateInfo& certificate = *info;
        const auto& fields = certificate.tbsFields();
        rows->addWidget(sectionHeader(context.text(LocaleKey::general), list));
        addRow(LocaleKey::version, wrapHex(certificate.versionText()), false);
        addRow(LocaleKey::serialNumber, wrapHex(certificate.serialNumberText()), false);
        addRow(LocaleKey::signatureAlgorithm, wrapHex(certificate.signatureAlgorithmText()), false);
        addRow(LocaleKey::signatureHashAlgorithm, wrapHex(certificate.signatureHashText()), false);
        addRow(LocaleKey::issuer, wrapHex(nameLines(fields, &TbsFields::issuer)), false);
        addRow(LocaleKey::validFrom, wrapHex(certificate.validFromText(context.locale)), false);
        addRow(LocaleKey::validTo, wrapHex(certificate.validToText(context.locale)), false);
        addRow(LocaleKey::subject, wrapHex(nameLines(fields, &TbsFields::subject)), false);
        addRow(LocaleKey::thumbprint, wrapHex(certificate.thumbprint()), true);
        rows->addWidget(sectionHeader(context.text(LocaleKey::publicKeyInformation), list));
        // A plain label rather than a DetailRow, so it has no caption and row() does not find it.
        m_publicKeyLine = plainLabel(certificate.publicKeyText(), ControlStyle::kDefaultPixelSize, list);
        m_publicKeyLine->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        rows->addWidget(m_publicKeyLine);
        // If the fields could not be obtained, the key is an empty text and its row still appears
        // with only the caption.
        const QString key = fields ? QString::fromStdString(hexString(fields->subjectPublicKeyInfo)) : QString();
        // Marked as monospaced, so the row keeps the line breaks of wrapHex when it is resized.
        addRow(LocaleKey::publicKey, wrapHex(key), true);
        addRow(LocaleKey::keyUsage, keyUsageLines(certificate, context.locale, QStringLiteral("\n")), false);
    }
    // Takes up the spare height, so a short list stays at the top of the area.
    rows->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 0, Qt::AlignHCenter);

    m_ok = new IconButton(IconButton::Title::key(rawValue(LocaleKey::ok)), IconButton::Shortcut::none, {}, 100);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);
    // The action may be empty, and calling an empty std::function would throw.
    connect(m_ok, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    // Done last, because the size hint is only complete once the title, the list and the button
    // are in the layout.
    setMinimumSize(sizeHint());
}

DetailRow* CertificateDetailsView::row(LocaleKey caption) const
{
    // Returns the first row with the caption, or null, which is the result for every caption when
    // the sheet was built without a certificate.
    for (const auto& [key, row] : m_rows) {
        if (key == caption)
            return row;
    }
    return nullptr;
}

QWidget* makeCertificateDetailsView(const UiContext& context)
{
    MainViewModel& vm = context.vm;
    // The selected certificate is read once, here; a later selection does not change a sheet
    // already built. The view model is captured by reference and must outlive the view.
    return new CertificateDetailsView(context, vm.selectedPkiCertItem.get(), [&vm] { vm.showCertDetails.set(false); });
}
