#include "Views/Controls/PasswordEditBox.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/FieldEdit.h"
#include "Views/Controls/IconProvider.h"

#include "Core/Localizer.h"
#include "Platform/QtWipe.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

constexpr int kEyeSize = 16; // the size of the surrounding 13 px text's symbols
constexpr int kEyeLeadingInset = 8;
constexpr int kEyeFadeMs = 150;

// Room for any secret a user types. Qt reallocates the text's buffer, freeing the old one as it
// is, when the text outgrows it and, when it masks the field, while it has room for fewer than 31
// characters.
constexpr qsizetype kTextRoom = 256;

// The field's characters as bytes; the intermediate UTF-8 copy is wiped.
SecretBytes secretOf(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    SecretBytes secret(reinterpret_cast<const uint8_t*>(utf8.constData()), static_cast<size_t>(utf8.size()));
    wipeBytes(utf8);
    return secret;
}

// The secret as the line edit's text, decoded straight into a buffer with kTextRoom, which the
// line edit takes over as its own.
QString roomyText(const SecretBytes& secret)
{
    const auto size = static_cast<qsizetype>(secret.size());
    QString text;
    text.reserve(std::max(kTextRoom, size));
    text.resize(size);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QChar* end = utf8.appendToBuffer(text.data(), QByteArrayView(secret.data(), size));
    text.truncate(end - text.constData());
    return text;
}

} // namespace

// The eye: the symbol alone, in the secondary colour; a switch cross-fades the two symbols.
class PasswordEditBox::Eye : public QAbstractButton {
public:
    explicit Eye(QWidget* parent)
        : QAbstractButton(parent)
        , m_masked(new AnimatedValue(
              1.0, kEyeFadeMs, ControlStyle::easeInOut(), [this] { update(); }, this))
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setFixedSize(kEyeSize + 4, kEyeSize + 4);
    }

    void showMasked(bool masked) { m_masked->animateTo(masked ? 1.0 : 0.0); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const double masked = m_masked->value();
        for (const auto& [symbol, opacity] : {std::pair{"eye.slash", masked}, std::pair{"eye", 1.0 - masked}}) {
            if (opacity <= 0)
                continue;
            painter.setOpacity(opacity);
            IconProvider::drawCentred(painter, rect(),
                IconProvider::symbol(QString::fromLatin1(symbol), QSize(kEyeSize, kEyeSize), ControlStyle::secondary(),
                    devicePixelRatioF()));
        }
    }

private:
    AnimatedValue* m_masked;
};

PasswordEditBox::PasswordEditBox(const QString& placeholderKey, const Look& look, QWidget* parent)
    : FieldBox(look, parent)
    , m_placeholderKey(placeholderKey)
    , m_edit(makeFieldEdit(this))
    , m_eye(new Eye(this))
{
    m_edit->setPlaceholderText(localizedText(m_placeholderKey, locale()));
    m_edit->installEventFilter(this);
    contentLayout()->addWidget(m_edit);
    contentLayout()->addSpacing(kEyeLeadingInset);
    contentLayout()->addWidget(m_eye);
    setSecure(true);
    m_edit->setText(roomyText({}));
    connect(m_edit, &QLineEdit::textEdited, this, &PasswordEditBox::secretEdited);
    connect(m_eye, &QAbstractButton::clicked, this, [this] { setSecure(!m_secure); });
}

PasswordEditBox::~PasswordEditBox()
{
    // Qt itself wipes only the text of a field destroyed masked, and never the display copy.
    wipeDisplayCopy();
    wipeTypedText();
    m_edit->setEchoMode(QLineEdit::Password);
}

SecretBytes PasswordEditBox::secret() const
{
    return secretOf(m_edit->text());
}

void PasswordEditBox::setSecret(const SecretBytes& secret)
{
    if (secretOf(m_edit->text()) == secret)
        return;
    wipeDisplayCopy();
    wipeTypedText();
    m_edit->setText(roomyText(secret));
}

void PasswordEditBox::wipeDisplayCopy()
{
    // The line edit hands out the storage it holds, shared: wiping that wipes its own buffer. A
    // display copy that is the text itself is left alone.
    QString shown = m_edit->displayText();
    if (shown.constData() != m_edit->text().constData())
        wipeText(shown);
}

void PasswordEditBox::wipeTypedText()
{
    QString text = m_edit->text();
    wipeText(text);
}

QAbstractButton* PasswordEditBox::eyeButton() const
{
    return m_eye;
}

QString PasswordEditBox::eyeSymbol() const
{
    return m_secure ? QStringLiteral("eye.slash") : QStringLiteral("eye");
}

void PasswordEditBox::setSecure(bool secure)
{
    if (secure && !m_secure)
        wipeDisplayCopy(); // masking lays the text out anew
    m_secure = secure;
    m_edit->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    // A password either way: no prediction, no learning, nothing kept by input methods.
    Qt::InputMethodHints hints = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (secure)
        hints |= Qt::ImhHiddenText;
    m_edit->setInputMethodHints(hints);
    m_eye->setAccessibleName(eyeSymbol());
    m_eye->showMasked(secure);
}

bool PasswordEditBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        setFocused(event->type() == QEvent::FocusIn);
    return FieldBox::eventFilter(watched, event);
}

void PasswordEditBox::changeEvent(QEvent* event)
{
    FieldBox::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        m_edit->setPlaceholderText(localizedText(m_placeholderKey, locale()));
}
