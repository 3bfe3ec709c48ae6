// The Chinese window on this machine: a font that has the glyphs of every
// Chinese text, and the toolkit's standard buttons in Chinese beside them.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QTreeWidget>

#include "app/language.h"
#include "app/qt/qt_language.h"
#include "app/qt/qt_texts.h"
#include "app/qt/settings_dialog.h"
#include "app/qt/tarvel_window.h"
#include "app/ui_texts.h"
#include "qt_window_fixture.h"

namespace {

// The code points of `text` that the font drawing it for Chinese has no
// glyph for (after the toolkit's fallback): those are drawn as boxes.
QString MissingGlyphs(const QFont& font, const QString& text) {
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    QString missing;
    // Goes by code points, not QChar units, so an ideograph stored as a surrogate pair is looked
    // up as one character. ASCII is passed over.
    for (const char32_t c : text.toUcs4())
        if (c > 0x7F && !raw.supportsCharacter(c)) missing += QString::fromUcs4(&c, 1);
    return missing;
}

}  // namespace

class WindowChineseTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // As the window's start on a Chinese system.
        ChooseLanguage(Language::Chinese);
        QVERIFY2(InstallToolkitTranslation(), "qt6-translations-l10n is not installed");
    }

    void aFontHasTheChineseGlyphs() {
        QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
                 "no font for Chinese is installed (fonts-wqy-microhei)");
        TarvelWindow w;
        w.Start(IsolatedSettings(), 2052);
        QString texts = QString::fromUtf8(kAboutCaption) + QString::fromUtf8(kAboutText) +
                        QString::fromUtf8(kAboutOk) + QString::fromUtf8(kAboutMenuEntry);
        for (QLabel* label : w.findChildren<QLabel*>()) texts += label->text();
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        for (int c = 0; c < list->columnCount(); ++c) texts += list->headerItem()->text(c);
        for (MessageId id : {MessageId::SuccessUpgrade, MessageId::FailedDowngrade, MessageId::NoPackage,
                             MessageId::NoAdapter, MessageId::NoDevice})
            texts += QString::fromUtf8(MessageText(id));
        // The window's own texts: menus, settings, lamp states, names.
        for (int id = 0; id <= int(QtTextId::Usage); ++id) texts += QtText(QtTextId(id));
        QCOMPARE(MissingGlyphs(w.font(), texts), QString());
    }

    void standardButtonsAreChinese_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("OK") << int(QMessageBox::Ok) << "确定";
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << "取消";
        QTest::newRow("Yes") << int(QMessageBox::Yes) << "是";
        QTest::newRow("No") << int(QMessageBox::No) << "否";
    }
    void standardButtonsAreChinese() {
        QFETCH(int, button);
        QFETCH(QString, text);
        // The box is built with just the button under test, so box.button() finds it.
        QMessageBox box(QMessageBox::Question, "Tarvel", "?", QMessageBox::StandardButton(button));
        // The translation may add its mnemonic, as in "是(&Y)".
        const QString shown = box.button(QMessageBox::StandardButton(button))->text();
        QVERIFY2(shown.startsWith(text), qPrintable(shown));
    }

    void theSettingsDialogsButtonsAreChinese() {
        SettingsDialog dialog(TarvelSettings{});
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text().remove('&'), QString("确定"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), QString("取消"));
    }
};

// Supplies main() with an application object, which widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WindowChineseTest)
#include "window_chinese_qttest.moc"
