/*
 * Binds a masked password box to one secret of the view model in both directions. An edit goes
 * from the box through binding.store, and a changed signal naming the property brings the value
 * back through binding.get, so the box ends up with what the view model kept.
 */
#include "Views/Keys/SecretField.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Keys/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QVBoxLayout>

namespace {

constexpr int kTitlePixelSize = 18;
constexpr int kTitleBottomInset = 6;

} // namespace

SecretField::SecretField(MainViewModel& vm, Texts texts, SecretBinding binding, QWidget* parent)
    : QWidget(parent)
    , m_box(nullptr)
    , m_hint(nullptr)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);
    addTitle(*column, texts.title, kTitlePixelSize, 0, kTitleBottomInset, this);
    m_box = new PasswordEditBox(texts.placeholderKey, {}, this);
    column->addWidget(m_box);
    m_hint = addHintRow(*column, texts.hint(), this);

    // The first value is set by hand, because the signal reports only later changes.
    m_box->setSecret(binding.get());
    connect(m_box, &PasswordEditBox::secretEdited, this, [this, store = binding.store] { store(m_box->secret()); });
    connect(&vm, &MainViewModel::changed, this,
        [this, property = binding.property, get = binding.get, hint = texts.hint](const QByteArray& name) {
            if (name == property)
                m_box->setSecret(get());
            else if (name == "currentLocale")
                m_hint->setText(hint());
        });
}
