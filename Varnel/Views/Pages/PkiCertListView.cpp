/*
 * Lists certificates with tick boxes and lets the user view, export, add or delete them. Ticks
 * live in the certificates themselves and the select-all flag in the view model; the boxes are
 * copies, brought back in line by syncCheck and refreshTools. A changed list or flag leads to
 * refreshRows, which matches rows to certificates by id and ends in refreshTools. The boxes are
 * connected through clicked, which Qt emits for a user's action but not for setChecked, so
 * bringing them in line does not write back.
 */
#include "Views/Pages/PkiCertListView.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularImageButton.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/ElidedLabel.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"

#include "Core/DerParser.h"
#include "Operations/MainViewModel.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int kListHeight = 350;
constexpr int kLineIndent = 25;

// The id as text pairs a certificate with its row from one refresh to the next.
QString keyOf(const CertificateInfoRef& certificate)
{
    return certificate->id().toString();
}

} // namespace

QString nameLine(const QString& nameText)
{
    // Works on a copy, as replace changes the string in place: "CN=A,O=B" becomes "CN=A, O=B".
    return QString(nameText).replace(QLatin1Char(','), QStringLiteral(", "));
}

QString keyUsageLines(const CertificateInfo& certificate, const QLocale& locale, const QString& separator)
{
    const auto& fields = certificate.tbsFields();
    // A dash stands for missing fields, for a certificate without key usage and, further down, for
    // a usage that yields no names.
    if (!fields || !fields->keyUsage)
        return QStringLiteral("-");
    QStringList names;
    // Empty parts are skipped, so "A,,B" gives two names; each is translated on its own before
    // joining.
    for (const QString& usage : keyUsageText(*fields->keyUsage).split(QLatin1Char(','), Qt::SkipEmptyParts))
        names << localizedText(usage, locale);
    return names.isEmpty() ? QStringLiteral("-") : names.join(separator);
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
    // A title wider than the room beside the buttons ends in an ellipsis.
    m_check->setElidesWhenNarrow();
    text->addWidget(m_check, 0, Qt::AlignLeft);
    // Without parsed fields the subject line is blank and the key usage line shows a dash.
    const QStringList lines{
        fields ? nameLine(DerParser::nameText(fields->subject)) : QString(),
        keyUsageLines(info, context.locale, QStringLiteral(", ")),
        validFromToText(info.validFromText(context.locale), info.validToText(context.locale), context.locale),
    };
    auto* details = new QVBoxLayout;
    details->setContentsMargins(kLineIndent, 0, 0, 0);
    details->setSpacing(0);
    for (const QString& line : lines) {
        auto* shown = new ElidedLabel(line, this);
        shown->setFont(ControlStyle::font(11));
        details->addWidget(shown);
        m_lines << shown;
    }
    text->addLayout(details);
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
    // The text takes the spare width; the buttons keep theirs and sit at the bottom because of the
    // stretch above them.
    layout->addLayout(text, 1);
    layout->addLayout(corner);

    syncCheck();
    connect(m_check, &QAbstractButton::clicked, this, [&vm, this](bool checked) {
        // The tick is written to the certificate first, so the view model can read the new value
        // when it is told.
        m_certificate->isCertificateSelected = checked;
        vm.onPkiCertCheckChanged(m_certificate);
    });
    connect(m_info, &QAbstractButton::clicked, this, [&vm, this] {
        // The selection is set before the sheet is raised, because the sheet's content is made for
        // the selected certificate.
        vm.selectedPkiCertItem.set(m_certificate);
        vm.showCertDetails.set(true);
    });
    connect(m_export, &QAbstractButton::clicked, this, [&vm, this] { vm.exportPkiCertificate(m_certificate); });
}

void PkiCertItemView::syncCheck()
{
    if (m_check->isChecked() != m_certificate->isCertificateSelected)
        m_check->setChecked(m_certificate->isCertificateSelected);
}

PkiCertListView::PkiCertListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_page(new ListPage(context.text(LocaleKey::selectAll), kListHeight, PkiCertItemView::kHeight, this))
    , m_add(new IconButton(IconButton::Title::key(rawValue(LocaleKey::add))))
    , m_delete(new IconButton(IconButton::Title::key(rawValue(LocaleKey::delete_))))
{
    setObjectName(QStringLiteral("PkiCertListView"));
    MainViewModel& vm = m_context.vm;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    m_page->header()->addStretch();
    m_page->header()->addWidget(m_add, 0, Qt::AlignTop);
    m_page->header()->addWidget(m_delete, 0, Qt::AlignTop);
    m_page->rows()->setEmptyText(m_context.text(LocaleKey::noCertificateRecord));

    connect(selectAllBox(), &QAbstractButton::clicked, this, [&vm, this](bool checked) {
        vm.setSelectAllPkiCertItems(checked);
        refreshRows(); // the rows' ticks change after the flag is announced
    });
    connect(m_add, &QAbstractButton::clicked, this, [this] { chooseFile(); });
    // Nothing is deleted here: the button only opens the delete page.
    connect(m_delete, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::pkiCertDelete); });
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        // A new list or a changed select-all flag can affect the ticks, so the rows are refreshed;
        // the loading flag only decides whether the empty text may show, which refreshTools
        // handles.
        if (property == Property::certInfoList || property == Property::selectAllPkiCertItems)
            refreshRows();
        else if (property == Property::loadingPkiCertList)
            refreshTools();
    });
    refreshRows();
}

CheckBox* PkiCertListView::selectAllBox() const
{
    return m_page->selectAll();
}

QList<PkiCertItemView*> PkiCertListView::rows() const
{
    QList<PkiCertItemView*> shown;
    for (const KeyedRowList::Key& key : m_page->rows()->keys()) {
        if (auto* row = m_page->rows()->rowAs<PkiCertItemView>(key))
            shown << row;
    }
    return shown;
}

void PkiCertListView::refreshRows()
{
    reconcileRows<PkiCertItemView>(
        *m_page->rows(), m_context.vm.certInfoList(), keyOf,
        [this](const CertificateInfoRef& certificate) {
            auto* row = new PkiCertItemView(m_context, certificate);
            // The row's constructor connected its own handler first and Qt runs handlers in
            // connection order, so the certificate's flag is already updated when refreshTools
            // looks for ticks.
            connect(row->checkBox(), &QAbstractButton::clicked, this, [this] { refreshTools(); });
            return row;
        },
        [](PkiCertItemView& row, const CertificateInfoRef&) { row.syncCheck(); });
    refreshTools();
}

void PkiCertListView::refreshTools()
{
    const MainViewModel& vm = m_context.vm;
    const auto& list = vm.certInfoList();
    // One tick is enough to enable Delete. With an empty list any_of gives false, so Delete and
    // select-all are both disabled.
    const bool anyChecked = std::any_of(
        list.begin(), list.end(), [](const CertificateInfoRef& item) { return item->isCertificateSelected; });
    if (selectAllBox()->isChecked() != vm.selectAllPkiCertItems())
        selectAllBox()->setChecked(vm.selectAllPkiCertItems());
    selectAllBox()->setEnabled(!list.empty());
    m_delete->setEnabled(anyChecked);
    // While certificates are loading an empty list may yet fill, so the text saying there are none
    // is held back.
    m_page->rows()->setEmptyTextShown(list.empty() && !vm.loadingPkiCertList.get());
}

void PkiCertListView::chooseFile()
{
    MainViewModel& vm = m_context.vm;
    // The chooser is a callable held by the view model; while it is empty, Add does nothing.
    if (!vm.openFileChooser)
        return;
    // The flag is up while the chooser runs and is lowered before the import starts, whether a
    // file was picked or not.
    vm.isCertFilePickerPresented.set(true);
    const std::optional<QString> path = vm.openFileChooser(m_context.text(LocaleKey::add), QDir::homePath(),
        QStringLiteral("PKCS #12, X.509 (*.p12 *.pfx *.cer *.crt *.der *.pem)"));
    vm.isCertFilePickerPresented.set(false);
    // Cancelled: nothing happens.
    if (path)
        vm.onCertFileImported(QUrl::fromLocalFile(*path));
}
