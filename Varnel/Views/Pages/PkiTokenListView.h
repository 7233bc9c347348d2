#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

#include <map>
#include <memory>

class DeviceItemView;
class PkiItem;
class QVBoxLayout;

// The side column on the PKI side: the tokens under "Devices", drawn like the key list. Every
// token on the home page, only the selected token elsewhere; a click selects the token (again,
// when it is already selected).
class PkiTokenListView : public QWidget {
public:
    explicit PkiTokenListView(const UiContext& context, QWidget* parent = nullptr);
    // The rows shown, in order.
    QList<DeviceItemView*> shownRows() const;
    // The label a token's row shows: the card's label, or "Blank Token" in the window's language.
    static QString rowLabel(const PkiItem& token, const QLocale& locale);

private:
    void refresh();

    UiContext m_context;
    QVBoxLayout* m_rows;
    std::map<const PkiItem*, DeviceItemView*> m_rowByToken;
};
