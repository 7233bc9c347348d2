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

#include <utility>

namespace {

constexpr int kEyeSize = 16; // the size of the surrounding 13 px text's symbols
constexpr int kEyeLeadingInset = 8;
constexpr int kEyeFadeMs = 150;

QString textOf(const SecretBytes& secret)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(secret.data()), static_cast<qsizetype>(secret.size()));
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
    connect(m_edit, &QLineEdit::textEdited, this, &PasswordEditBox::secretEdited);
    connect(m_edit, &QLineEdit::textChanged, this, &PasswordEditBox::holdBuffers);
    connect(m_edit, &QLineEdit::selectionChanged, this, &PasswordEditBox::holdBuffers);
    connect(m_edit, &QLineEdit::cursorPositionChanged, this, &PasswordEditBox::holdBuffers);
    holdBuffers();
    connect(m_eye, &QAbstractButton::clicked, this, [this] { setSecure(!m_secure); });
}

PasswordEditBox::~PasswordEditBox()
{
    // Qt itself wipes only the text of a field destroyed masked, and never the display copy.
    holdBuffers();
    wipeDisplayCopy();
    wipeTypedText();
}

SecretBytes PasswordEditBox::secret() const
{
    return secretFromText(m_edit->text());
}

void PasswordEditBox::setSecret(const SecretBytes& secret)
{
    if (secretFromText(m_edit->text()) == secret)
        return;
    m_edit->setText(textOf(secret));
}

// The line edit hands out the storage it holds, shared: wiping that wipes its own buffer.
void PasswordEditBox::wipeDisplayCopy()
{
    // A display copy that is the text itself is left alone.
    QString shown = m_edit->displayText();
    if (shown.constData() != m_edit->text().constData())
        wipeText(shown);
}

void PasswordEditBox::wipeTypedText()
{
    QString text = m_edit->text();
    wipeText(text);
}

void PasswordEditBox::holdBuffers()
{
    const QString text = m_edit->text();
    const QString shown = m_edit->displayText();
    // A held buffer that is neither of the current ones is the last share of a replaced one.
    for (QString* held : {&m_heldText, &m_heldDisplay}) {
        if (held->constData() != text.constData() && held->constData() != shown.constData())
            wipeText(*held);
    }
    m_heldText = text;
    m_heldDisplay = shown;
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
    m_secure = secure;
    m_edit->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    holdBuffers(); // the display copy is laid out anew, and masking gives the text room of its own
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
    if (watched == m_edit)
        holdBuffers();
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
