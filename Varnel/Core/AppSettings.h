#pragma once

#include <QObject>
#include <QString>

// The user's settings of the application: the language of the user interface. One per process,
// on the main thread. Kept in the user's preferences (QSettings, in the XDG configuration folder).
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY identifierChanged)

public:
    // Reads the stored language identifier; "en-US" when none is stored.
    explicit AppSettings(QObject* parent = nullptr);

    // The language identifier, for example "en", "zh-Hans", "ja" or "es".
    const QString& identifier() const { return m_identifier; }
    // Changes the identifier only; save() stores it.
    void setIdentifier(const QString& identifier);

    // Stores the current identifier under "selectedLanguage".
    void save() const;

signals:
    void identifierChanged(const QString& identifier);

private:
    QString m_identifier;
};
