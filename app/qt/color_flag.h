// A status lamp: a small widget that shows one colour, with a frame while
// it has the focus. To a screen reader it is an indicator named after its
// label, whose value is the state the window describes for it.
#pragma once

#include <QWidget>
#include <cstdint>

#include "app/window_ops.h"

class CColorFlag : public QWidget {
    Q_OBJECT
public:
    explicit CColorFlag(QWidget* parent = nullptr);

    // Colour as a 0x00BBGGRR value; repaints the whole lamp.
    void SetColor(uint32_t color);
    uint32_t color = kColorRed;

    // What the lamp shows, in words: its tooltip, and its accessible
    // description and value.
    void SetStateText(const QString& text);
    QString StateText() const { return stateText_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString stateText_;
};

// The Qt colour of a 0x00BBGGRR value.
QColor ToQColor(uint32_t color);
