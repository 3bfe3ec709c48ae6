#include "app/qt/color_flag.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include "app/qt/qt_texts.h"

namespace {

// Without its own interface a lamp is a nameless client area to a screen
// reader: this one is an indicator whose value is its state.
class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(CColorFlag* lamp) : QAccessibleWidget(lamp, QAccessible::Indicator) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<const CColorFlag*>(widget())->StateText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* LampInterface(const QString& className, QObject* object) {
    if (className != QLatin1String(CColorFlag::staticMetaObject.className())) return nullptr;
    auto* lamp = qobject_cast<CColorFlag*>(object);
    return lamp ? new LampAccessible(lamp) : nullptr;
}

// The frame of a focused lamp, in pixels of the current scale.
constexpr int kFocusFrameWidth = 2;

}  // namespace

QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

CColorFlag::CColorFlag(QWidget* parent) : QWidget(parent) {
    static const bool interfaceInstalled = (QAccessible::installFactory(&LampInterface), true);
    (void)interfaceInstalled;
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

void CColorFlag::SetStateText(const QString& text) {
    if (text == stateText_) return;
    stateText_ = text;
    setToolTip(WrappedTip(text));
    // Tells a screen reader that the state changed.
    setAccessibleDescription(text);
}

QSize CColorFlag::sizeHint() const {
    // 14 x 10 dialog units: 3.5 average characters wide, 1.25 lines high.
    const QFontMetrics fm(font());
    return {fm.averageCharWidth() * 7 / 2, fm.height() * 5 / 4};
}

void CColorFlag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(color));
    if (!hasFocus()) return;
    // A Tab stop shows where the focus is: a frame in the highlight colour
    // inside the lamp's edge, the colour still filling the middle.
    QPen pen(palette().color(QPalette::Highlight), kFocusFrameWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = kFocusFrameWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}
