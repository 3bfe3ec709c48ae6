// A status lamp: a small widget that shows one colour and nothing else.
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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The Qt colour of a 0x00BBGGRR value.
QColor ToQColor(uint32_t color);
