/*
 * Shows the selected key, a prompt to insert one, or the selected token as layers that fill the
 * page. On a relevant change of the view model, rebuild deletes the layers and makes new ones from
 * the current state, so the labels of a standing layer are not updated. The functions that
 * describe a key or a token read the selected item without testing it; rebuild tests it first. As
 * the layers are in no layout, placeLayers sizes them after a rebuild and on a resize.
 */
#include "Views/Pages/HomeView.h"

#include "Views/Controls/CenterView.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kPictureWidth = 200;

// The label is looked up in labelLocale and the value is appended as given, so a value that needs
// translating must arrive translated.
QLabel* infoLine(LocaleKey label, const QString& value, const QLocale& labelLocale, QWidget* parent)
{
    return makeLabel(localizedString(label, labelLocale) + QStringLiteral(": ") + value, 14, parent);
}

} // namespace

// The retry count is given only when a PIN is set. With no PIN and credential management
// supported, the result is two parts, the "not set" text and the support text, joined by a comma.
QString pinStateText(const DeviceItem& item, const QLocale& locale)
{
    QStringList parts;
    if (item.pinPresent) {
        parts << localizedString(LocaleKey::pinIsSet, locale);
        parts << fillPositionalArguments(
            localizedString(LocaleKey::retriesLeft, locale), {QString::number(item.retries)});
    } else {
        parts << localizedString(LocaleKey::pinIsNotSet, locale);
    }
    if (item.hasCredMgmt)
        parts << localizedString(LocaleKey::supportCredentialManagement, locale);
    return parts.join(QStringLiteral(", "));
}

QString modelPictureName(DeviceType model)
{
    // An unknown model shares the plain Lumora picture. There is no default label, so a compiler
    // can warn when a new model is not handled; the return after the switch covers a value outside
    // the enumeration.
    switch (model) {
    case DeviceType::unknown:
    case DeviceType::lumora:
        return QStringLiteral("Lumora");
    case DeviceType::lumoraNFC:
        return QStringLiteral("LumoraNFC");
    case DeviceType::lumoraPlus:
        return QStringLiteral("LumoraPlus");
    case DeviceType::lumoraPlus2:
        return QStringLiteral("LumoraPlus2");
    case DeviceType::lumoraPlusBio:
        return QStringLiteral("LumoraPlusBio");
    }
    return QStringLiteral("Lumora");
}

HomeView::HomeView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::isFidoSelected || property == Property::selectedDeviceItem
            || property == Property::deviceList || property == Property::selectedPkiItem
            || property == Property::currentLocale)
            rebuild();
    });
    rebuild();
}

void HomeView::resizeEvent(QResizeEvent*)
{
    placeLayers();
}

void HomeView::rebuild()
{
    // Deleting a null pointer does nothing, so layers that were not shown need no test. The
    // pointers are cleared at once because the loop below and placeLayers skip only null ones.
    delete m_keyDescription;
    delete m_noKeyPrompt;
    delete m_tokenDescription;
    m_keyDescription = m_noKeyPrompt = m_tokenDescription = nullptr;
    MainViewModel& vm = m_context.vm;
    if (vm.isFidoSelected()) {
        // The key and the prompt depend on different conditions: with keys connected but none
        // selected, neither layer is made and the page stays empty.
        if (vm.selectedDeviceItem())
            m_keyDescription = makeKeyDescription();
        if (vm.deviceList.get().empty())
            m_noKeyPrompt = makeNoKeyPrompt();
    } else if (vm.selectedPkiItem()) {
        m_tokenDescription = makeTokenDescription();
    }
    // A child made after its parent is on screen stays hidden until it is shown.
    for (QWidget* layer : {m_keyDescription, m_noKeyPrompt, m_tokenDescription}) {
        if (layer)
            layer->show();
    }
    placeLayers();
}

void HomeView::placeLayers()
{
    for (QWidget* layer : {m_keyDescription, m_noKeyPrompt, m_tokenDescription}) {
        if (layer)
            layer->setGeometry(rect());
    }
}

// Call only while a key is selected. The key is read during the build and the labels are given its
// texts, so the layer does not go back to it later.
QWidget* HomeView::makeKeyDescription()
{
    const MainViewModel& vm = m_context.vm;
    const DeviceItem& key = *vm.selectedDeviceItem();
    // The captions before the values use the view model's current locale, while the heading and
    // the PIN status use the context's.
    const QLocale& labels = vm.currentLocale.get();

    auto* layer = new QWidget(this);
    layer->setObjectName(QStringLiteral("keyDescription"));
    auto* outer = new QVBoxLayout(layer);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignTop);
    outer->addLayout(row);
    outer->addStretch();

    // The column takes the row's width beside the picture, so that its lines wrap only where
    // they are wider than that (a wrapping label left to its own width wraps early).
    auto* info = new QVBoxLayout;
    info->setAlignment(Qt::AlignTop);
    auto* name = makeLabel(key.deviceName, 24, layer);
    name->setObjectName(QStringLiteral("deviceName"));
    name->setWordWrap(true);
    name->setContentsMargins(0, 0, 40, 0);
    info->addWidget(name);
    info->addSpacing(16);
    const std::pair<LocaleKey, QString> lines[] = {
        {LocaleKey::serialNumber, key.serialNumber},
        {LocaleKey::firmwareVersion, key.firmware},
        {LocaleKey::versionRelease, key.firmwareText()},
        {LocaleKey::aaguid, key.aaguid},
        {LocaleKey::status, pinStateText(key, m_context.locale)},
    };
    // A line wider than the column (the status in some languages) wraps; it is never cut.
    for (const auto& [label, value] : lines) {
        QLabel* line = infoLine(label, value, labels, layer);
        line->setWordWrap(true);
        info->addWidget(line);
    }
    info->addSpacing(32);
    info->addWidget(makeLabel(m_context.text(LocaleKey::supportedFunctions), 24, layer));
    info->addSpacing(16);
    auto* features = new QVBoxLayout;
    features->setSpacing(4);
    for (const QString& feature : vm.supportedFeatures())
        features->addWidget(makeLabel(feature, 14, layer));
    info->addLayout(features);
    row->addLayout(info, 1);
    row->addStretch();

    auto* picture = new QLabel(layer);
    picture->setObjectName(QStringLiteral("modelPicture"));
    picture->setAccessibleName(modelPictureName(key.model));
    picture->setPixmap(pictureOfWidth(modelPictureName(key.model), kPictureWidth, devicePixelRatioF()));
    picture->setFixedWidth(kPictureWidth);
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(picture, 0, Qt::AlignTop);
    return layer;
}

QWidget* HomeView::makeNoKeyPrompt()
{
    auto* layer = new QWidget(this);
    layer->setObjectName(QStringLiteral("noKeyPrompt"));
    auto* layout = new QVBoxLayout(layer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CenterView(makeLabel(m_context.text(LocaleKey::insertYourLumora), 28, nullptr), layer));
    return layer;
}

QWidget* HomeView::makeTokenDescription()
{
    const MainViewModel& vm = m_context.vm;
    const PkiItem& token = *vm.selectedPkiItem();
    const QLocale& labels = vm.currentLocale.get();

    auto* layer = new QWidget(this);
    layer->setObjectName(QStringLiteral("tokenDescription"));
    auto* row = new QHBoxLayout(layer);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    const QString label = token.displayLabel();
    // The title starts empty because its text has to be elided with the label's own font metrics,
    // which can be asked for only once the label exists.
    auto* title = makeLabel(QString(), 24, layer);
    title->setObjectName(QStringLiteral("tokenTitle"));
    title->setContentsMargins(0, 0, 0, 16);
    // A label equal to the blankToken key is a placeholder and is translated; any other label is
    // shown as it is.
    const QString shown = label == rawValue(LocaleKey::blankToken) ? m_context.text(LocaleKey::blankToken) : label;
    title->setText(title->fontMetrics().elidedText(shown, Qt::ElideRight, 560));
    // The tooltip carries the full text, since the title is cut at 560 px.
    title->setToolTip(shown);
    // The title and its lines stay together at the top of the page, under the page's title as
    // the key's name is; the lines do not share out the page's height.
    column->addWidget(title);
    column->addWidget(infoLine(LocaleKey::serialNumber, token.serialNumber(), labels, layer));
    column->addWidget(infoLine(LocaleKey::firmwareVersion, token.firmware(), labels, layer));
    column->addStretch();
    row->addLayout(column);
    row->addStretch();
    return layer;
}
