#include "app/qt/color_flag.h"

#include <QPainter>

QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

CColorFlag::CColorFlag(QWidget* parent) : QWidget(parent) {
    // Like the push buttons the lamps stand for: a tab stop that takes
    // clicks and does nothing with them.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CColorFlag::SetColor(uint32_t c) {
    color = c;
    update();
}

QSize CColorFlag::sizeHint() const {
    // 14 x 10 dialog units: 3.5 average characters wide, 1.25 lines high.
    const QFontMetrics fm(font());
    return {fm.averageCharWidth() * 7 / 2, fm.height() * 5 / 4};
}

void CColorFlag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(color));
}
