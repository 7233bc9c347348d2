#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Core/CertificateInfo.h"

#include <QWidget>

#include <functional>

class IconButton;
class QLabel;

// A caption over a selectable plain-text value (monospaced for digests and keys).
class DetailRow : public QWidget {
public:
    DetailRow(const QString& caption, const QString& value, bool isMonospaced, QWidget* parent = nullptr);
    QLabel* caption() const { return m_caption; }
    QLabel* value() const { return m_value; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_caption;
    QLabel* m_value;
    QString m_text; // the value as given; shown broken into lines that fit the row
    bool m_isMonospaced;
};

// The text broken into lines no wider than width in the font: at spaces where it can, anywhere
// within a word that is wider on its own; line breaks already in the text are kept.
QString breakToWidth(const QString& text, const QFont& font, int width);

// The fields of one certificate, read-only; OK closes the sheet and then runs action.
class CertificateDetailsView : public QWidget {
public:
    CertificateDetailsView(
        const UiContext& context, CertificateInfoRef info, std::function<void()> action, QWidget* parent = nullptr);
    // The row under a caption (its localised text), or none.
    DetailRow* row(LocaleKey caption) const;
    QLabel* publicKeyLine() const { return m_publicKeyLine; }
    IconButton* okButton() const { return m_ok; }

private:
    QList<std::pair<LocaleKey, DetailRow*>> m_rows;
    QLabel* m_publicKeyLine = nullptr;
    IconButton* m_ok;
};

// A value made only of hexadecimal digits as lines of width characters; any other unchanged.
QString wrapHex(const QString& value, int width = 64);

// The sheet's content for the view model's selected certificate; OK lowers showCertDetails.
QWidget* makeCertificateDetailsView(const UiContext& context);
