#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>

// One OTP code as a row of boxes, one per digit of the slot's code length, each holding one
// character of the code. While the seconds counter is between 1 and the blink threshold the
// characters blink (hidden and shown every 0.5 s); the boxes stay. An equal counter value is no
// change: only a new value decides again, and a running blink keeps its phase.
class OtpDisplayView : public QWidget {
public:
    static constexpr int kCellWidth = 30;
    static constexpr int kCellHeight = 48;
    static constexpr int kSpacing = 4;
    static constexpr int kBlinkIntervalMs = 500;

    OtpDisplayView(
        const QString& password, int numDigits, uint64_t counter, int blinkThreshold, QWidget* parent = nullptr);

    void setPassword(const QString& password);
    void setCounter(uint64_t counter);

    // The characters drawn in the boxes (empty for an empty box).
    QStringList shownCharacters() const;
    bool isBlinking() const { return m_blinkTimer.isActive(); }
    bool charactersVisible() const { return m_blinkVisible; }
    int numDigits() const { return m_numDigits; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateBlink();

    QStringList m_characters; // the code's user-perceived characters
    int m_numDigits;
    uint64_t m_counter;
    int m_blinkThreshold;
    bool m_blinkVisible = true;
    QTimer m_blinkTimer;
};
