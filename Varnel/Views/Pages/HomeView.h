#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Core/DeviceType.h"

#include <QWidget>

class DeviceItem;

// The status of a key's PIN as the home page words it: "PIN is set, 8 retries left, support
// credential management" and its shorter forms.
QString pinStateText(const DeviceItem& item, const QLocale& locale);

// The picture of a key model.
QString modelPictureName(DeviceType model);

// The home page: on the FIDO side the working key (name, serial number, firmware, AAGUID, PIN
// state, supported functions and its picture) and "Insert your Lumora" while no key is connected;
// on the PKI side the selected token. Read-only; follows the view model.
class HomeView : public QWidget {
public:
    explicit HomeView(const UiContext& context, QWidget* parent = nullptr);

    // The key description, the no-key prompt and the token description; none while not shown.
    QWidget* keyDescription() const { return m_keyDescription; }
    QWidget* noKeyPrompt() const { return m_noKeyPrompt; }
    QWidget* tokenDescription() const { return m_tokenDescription; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* makeKeyDescription();
    QWidget* makeNoKeyPrompt();
    QWidget* makeTokenDescription();
    void placeLayers();

    UiContext m_context;
    QWidget* m_keyDescription = nullptr;
    QWidget* m_noKeyPrompt = nullptr;
    QWidget* m_tokenDescription = nullptr;
};
