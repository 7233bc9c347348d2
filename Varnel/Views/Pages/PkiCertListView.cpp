#include "Views/Pages/PkiCertListView.h"

#include "Views/Controls/CenterView.h"
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularImageButton.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Pages/PkiScreenParts.h"

#include "Core/DerParser.h"
#include "Operations/MainViewModel.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kToolRowHeight = 32;
constexpr int kListHeight = 350;
constexpr int kLineIndent = 25;

} // namespace

QString nameLine(const QString& nameText)
{
    return QString(nameText).replace(QLatin1Char(','), QStringLiteral(", "));
}

QString keyUsageLines(const CertificateInfo& certificate, const QLocale& locale, const QString& separator)
{
    const auto& fields = certificate.tbsFields();
    if (!fields || !fields->keyUsage)
        return QStringLiteral("-");
    QStringList names;
    for (const QString& usage : keyUsageText(*fields->keyUsage).split(QLatin1Char(','), Qt::SkipEmptyParts))
        names << localizedText(usage, locale);
    return names.isEmpty() ? QStringLiteral("-") : names.join(separator);
}

ElidedLine::ElidedLine(QString text, int pixels, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setFont(ControlStyle::font(pixels));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLine::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLine::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLine::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ControlStyle::primary());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

PkiCertItemView::PkiCertItemView(const UiContext& context, CertificateInfoRef certificate, QWidget* parent)
    : QWidget(parent)
    , m_certificate(std::move(certificate))
{
    MainViewModel& vm = context.vm;
    const CertificateInfo& info = *m_certificate;
    const auto& fields = info.tbsFields();
    setFixedHeight(kHeight);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(1, 0, 0, 0);
    text->setSpacing(0);
    // Both names come from the certificate: substituted in one step, so neither is read as a marker.
    const QString issuer = fields ? DerParser::nameText(fields->issuer) : QString();
    m_check = new CheckBox(QStringLiteral("%1 [%2]").arg(info.subjectCommonName(), issuer), this);
    m_check->setFont(ControlStyle::font(14));
    text->addWidget(m_check);
    const QStringList lines{
        fields ? nameLine(DerParser::nameText(fields->subject)) : QString(),
        keyUsageLines(info, context.locale, QStringLiteral(", ")),
        validFromToText(info.validFromText(context.locale), info.validToText(context.locale), context.locale),
    };
    for (const QString& line : lines) {
        auto* shown = new ElidedLine(line, 11, this);
        auto* indent = new QHBoxLayout;
        indent->setContentsMargins(kLineIndent, 0, 0, 0);
        indent->addWidget(shown);
        text->addLayout(indent);
        m_lines << shown;
    }
    text->addStretch();

    m_info = new CircularImageButton(QStringLiteral("info.circle.fill"), this);
    m_export = new CircularImageButton(QStringLiteral("arrow.down.circle.fill"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 8, 2);
    buttons->setSpacing(8);
    buttons->addWidget(m_info);
    buttons->addWidget(m_export);
    auto* corner = new QVBoxLayout;
    corner->addStretch();
    corner->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(text, 1);
    layout->addLayout(corner);

    syncCheck();
    connect(m_check, &QAbstractButton::clicked, this, [&vm, this](bool checked) {
        m_certificate->isCertificateSelected = checked;
        vm.onPkiCertCheckChanged(m_certificate);
    });
    connect(m_info, &QAbstractButton::clicked, this, [&vm, this] {
        vm.selectedPkiCertItem.set(m_certificate);
        vm.showCertDetails.set(true);
    });
    connect(m_export, &QAbstractButton::clicked, this, [&vm, this] { vm.exportPkiCertificate(m_certificate); });
}

void PkiCertItemView::syncCheck()
{
    m_check->setChecked(m_certificate->isCertificateSelected);
}

PkiCertListView::PkiCertListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("PkiCertListView"));
    MainViewModel& vm = m_context.vm;
    QBoxLayout* layout = screenColumn(*this, false);

    auto* tools = new QWidget(this);
    tools->setFixedHeight(kToolRowHeight);
    auto* toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(1, 0, 0, 0);
    toolRow->setAlignment(Qt::AlignTop);
    m_selectAll = new CheckBox(m_context.text(LocaleKey::selectAll), tools);
    m_selectAll->setFont(ControlStyle::font(14));
    toolRow->addWidget(m_selectAll, 0, Qt::AlignTop);
    toolRow->addSpacing(16);
    toolRow->addStretch();
    m_add = new IconButton(IconButton::Title::key(rawValue(LocaleKey::add)));
    m_delete = new IconButton(IconButton::Title::key(rawValue(LocaleKey::delete_)));
    toolRow->addWidget(m_add, 0, Qt::AlignTop);
    toolRow->addWidget(m_delete, 0, Qt::AlignTop);
    layout->addWidget(tools);

    auto* listArea = new QWidget(this);
    listArea->setFixedHeight(kListHeight);
    auto* stack = new QStackedLayout(listArea);
    stack->setStackingMode(QStackedLayout::StackAll);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->verticalScrollBar()->setSingleStep(PkiCertItemView::kHeight);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* holder = new QWidget;
    m_rows = new QVBoxLayout(holder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    m_scroll->setWidget(holder);
    m_empty = plainLabel(m_context.text(LocaleKey::noCertificateRecord), 20);
    auto* emptyView = new CenterView(m_empty);
    emptyView->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(emptyView);
    stack->addWidget(m_scroll);
    layout->addWidget(listArea);
    layout->addStretch();

    connect(m_selectAll, &QAbstractButton::clicked, this, [&vm, this](bool checked) {
        vm.setSelectAllPkiCertItems(checked);
        refreshRows(); // the rows' ticks change after the flag is announced
    });
    connect(m_add, &QAbstractButton::clicked, this, [this] { chooseFile(); });
    connect(m_delete, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::pkiCertDelete); });
    connect(&vm, &MainViewModel::changed, this, [this](const QByteArray& name) {
        if (name == "certInfoList" || name == "selectAllPkiCertItems")
            refreshRows();
        else if (name == "loadingPkiCertList")
            refreshTools();
    });
    refreshRows();
}

QList<PkiCertItemView*> PkiCertListView::rows() const
{
    QList<PkiCertItemView*> shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = dynamic_cast<PkiCertItemView*>(m_rows->itemAt(i)->widget()))
            shown << row;
    }
    return shown;
}

void PkiCertListView::refreshRows()
{
    // Rows are kept by certificate, so a tick or a scroll position survives a change of the list.
    for (const auto& [id, row] : m_rowById)
        m_rows->removeWidget(row);
    std::map<QUuid, PkiCertItemView*> rows;
    int position = 0;
    for (const CertificateInfoRef& certificate : m_context.vm.certInfoList()) {
        PkiCertItemView* row = nullptr;
        if (auto kept = m_rowById.find(certificate->id()); kept != m_rowById.end() && kept->second->certificate() == certificate) {
            row = kept->second;
            m_rowById.erase(kept);
        } else {
            row = new PkiCertItemView(m_context, certificate);
            connect(row->checkBox(), &QAbstractButton::clicked, this, [this] { refreshTools(); });
        }
        m_rows->insertWidget(position++, row);
        row->syncCheck();
        rows.emplace(certificate->id(), row);
    }
    for (const auto& [id, gone] : m_rowById)
        delete gone;
    m_rowById = std::move(rows);
    refreshTools();
}

void PkiCertListView::refreshTools()
{
    const MainViewModel& vm = m_context.vm;
    const auto& list = vm.certInfoList();
    const bool anyChecked
        = std::any_of(list.begin(), list.end(), [](const CertificateInfoRef& item) { return item->isCertificateSelected; });
    m_selectAll->setChecked(vm.selectAllPkiCertItems());
    m_selectAll->setEnabled(!list.empty());
    m_delete->setEnabled(anyChecked);
    m_empty->parentWidget()->setVisible(list.empty() && !vm.loadingPkiCertList.get());
}

void PkiCertListView::chooseFile()
{
    MainViewModel& vm = m_context.vm;
    if (!vm.chooseFileToOpen)
        return;
    vm.isCertFilePickerPresented.set(true);
    const QString path = vm.chooseFileToOpen(m_context.text(LocaleKey::add), QDir::homePath(),
        QStringLiteral("PKCS #12 (*.p12 *.pfx)"));
    vm.isCertFilePickerPresented.set(false);
    vm.onCertFileImported(path.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl::fromLocalFile(path)));
}
