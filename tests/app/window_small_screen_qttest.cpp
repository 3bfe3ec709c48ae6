// The window on a small screen at scale 2: a 1280 x 800 screen, which the
// toolkit sees as 640 x 400 pixels of its own. Everything must be on it and
// the window must shrink to it: the lamps, the fields, the list, the
// description and the progress bar, and the settings dialog with every
// field overridden and its buttons.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/qt/about_dialog.h"
#include "app/qt/settings_dialog.h"
#include "app/qt/tarvel_window.h"
#include "qt_window_fixture.h"
#include "language_scope.h"

namespace {

QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Whether the whole of `w` lies on the screen.
bool OnScreen(const QWidget* w) {
    return ScreenArea().contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

}  // namespace

class WindowSmallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void theScreenIsSmall() {
        // The set-up itself: the screen this test means.
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->geometry().size(), QSize(640, 400));
        QCOMPARE(screen->devicePixelRatio(), 2.0);
    }

    void everythingIsOnTheScreen_data() {
        QTest::addColumn<int>("langId");
        QTest::newRow("English") << 1033;
        QTest::newRow("Chinese") << 2052;
    }
    void everythingIsOnTheScreen() {
        QFETCH(int, langId);
        TarvelWindow w;
        w.Start(IsolatedSettings(), static_cast<uint16_t>(langId));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY2(ScreenArea().contains(w.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(w.frameGeometry().width()).arg(w.frameGeometry().height())));
        for (const char* name : {"adapterLamp", "networkLamp", "modelField", "versionField", "firmwareList",
                                 "description", "progress"}) {
            auto* widget = w.findChild<QWidget*>(name);
            QVERIFY2(widget && widget->isVisible() && widget->height() > 0 && OnScreen(widget), name);
        }
        // Smaller still is allowed: the least size leaves room on the screen.
        const QSize frame = w.frameGeometry().size() - w.size();
        const QSize least = w.minimumSizeHint() + frame;
        QVERIFY2(least.width() <= ScreenArea().width() && least.height() <= ScreenArea().height() * 9 / 10,
                 qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
        // The list still shows a row, and the description a line.
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        w.resize(w.minimumSizeHint());
        QTest::qWait(50);
        QVERIFY(list->viewport()->height() >= list->fontMetrics().height());
        auto* description = w.findChild<QPlainTextEdit*>("description");
        QVERIFY(description->viewport()->height() >= description->fontMetrics().height());
    }

    // Every field marked as overridden: the tallest the dialog gets.
    void theSettingsDialogFits_data() {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }
    void theSettingsDialogFits() {
        QFETCH(bool, chinese);
        RunSettings run;
        run.effective.cloudHost = "fw.override.example";
        run.overridden = {true, true, true, true, true, true, true};
        const LanguageScope language(chinese);
        SettingsDialog dialog(run);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY2(ScreenArea().contains(dialog.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(dialog.frameGeometry().width())
                                .arg(dialog.frameGeometry().height())));
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons && OnScreen(buttons));
        for (QAbstractButton* b : buttons->buttons()) QVERIFY(OnScreen(b));
        // A refused field at the bottom is scrolled into view with the focus.
        auto* adapter = dialog.findChild<QLineEdit*>("adapter");
        adapter->setText("tcp:");
        QTimer answer;
        connect(&answer, &QTimer::timeout, &dialog, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        answer.start(20);
        dialog.accept();
        QTest::qWait(50);
        QCOMPARE(dialog.focusWidget(), adapter);
        QVERIFY(OnScreen(adapter));
        auto* area = dialog.findChild<QScrollArea*>();
        QVERIFY(area);
        const QRect seen(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
        QVERIFY(seen.contains(QRect(adapter->mapToGlobal(QPoint(0, 0)), adapter->size())));
    }

    void theAboutBoxFits() {
        CAboutDlg about(TarvelIcon());
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(ScreenArea().contains(about.frameGeometry()));
    }
};

int main(int argc, char** argv) {
    // A screen of 1280 x 800 pixels at scale 2, with window frames, for
    // this program alone.
    QTemporaryDir dir;
    const QString config = dir.filePath("screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0,
                "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    WindowSmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_small_screen_qttest.moc"
