#pragma once

#include "Views/Pages/ClickableRow.h"
#include "Views/ScreenKit/UiContext.h"

#include "Core/DeviceItem.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// One key's row: its name on a pill when it is the working key.
class DeviceItemView : public ClickableRow {
public:
    static constexpr QSize kSize{240, 36};
    static constexpr int kPillWidth = 200;
    static constexpr int kNameWidth = 180;

    DeviceItemView(QString deviceName, bool isSelected, std::function<void()> onClick, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    const QString& deviceName() const { return m_name; }
    // The name as drawn, cut to the width it may take.
    QString shownName() const;

    QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    bool m_selected;
};

// The side column on the FIDO side: the connected keys under "Devices". Every key on the home
// page, only the working key elsewhere; a click makes the key the working key (which winks it).
class DeviceListView : public QWidget {
public:
    explicit DeviceListView(const UiContext& context, QWidget* parent = nullptr);

    // The row shown for a key, or none.
    DeviceItemView* row(const QUuid& id) const;
    // The rows shown, in order.
    QList<DeviceItemView*> shownRows() const;

private:
    void refresh();

    UiContext m_context;
    QScrollArea* m_scroll;
    QWidget* m_rowsHolder;
    QVBoxLayout* m_rows;
    std::map<QUuid, DeviceItemView*> m_rowById;
};
