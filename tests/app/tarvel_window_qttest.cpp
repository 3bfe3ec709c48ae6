// The dialog on the offscreen platform: texts, rows, lamps, the hidden
// gesture, the list during a change, and closing while a worker reports.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/change_record.h"
#include "app/firmware_rows.h"
#include "package/package_file.h"
#include "app/qt/color_flag.h"
#include "app/qt/qt_settings.h"
#include "app/qt/settings_dialog.h"
#include "app/qt/tarvel_window.h"
#include "app/settings_store.h"
#include "app/tarvel_dlg.h"
#include "played_controller_fixture.h"
#include "qt_window_fixture.h"
#include "tarvel_dlg_probe.h"
#include "language_scope.h"

using Probe = CTarvelDlgProbe;

namespace {

// Runs fn on a worker thread while the window's thread goes on handling
// events; false when it did not end within the bound.
bool OnWorker(const std::function<void()>& fn, int boundMs = 10000) {
    // Written by the worker and read by the loop below, hence atomic. The loop keeps handling
    // events because a call that waits for the window's thread could not end if that thread simply
    // joined the worker.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Read once, so that the choice below and the returned value agree even if the worker ends
    // just after the loop gave up.
    const bool ended = done;
    if (!ended) {
        // Leave no thread behind: the caller closes the window, which lets it go.
        worker.detach();
    } else {
        worker.join();
    }
    return ended;
}

// Answers every message box that opens with `button`, noting its text.
class BoxAnswerer : public QObject {
public:
    // Works by polling: a modal box runs its own event loop, and the timer goes on firing inside
    // it. Create it before the call that opens the box, since that call may not return until the
    // box is answered.
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No modal window, or one that is not a message box, is left alone until a later tick.
            if (!box) return;
            texts << box->text();
            informative << box->informativeText();
            // A box that lacks the wanted button is answered with OK, so an answerer for Cancel
            // also gets past a plain message. The box must have one of the two, as button()
            // returns null for a button that is not there.
            box->button(box->standardButtons() & button_ ? button_ : QMessageBox::Ok)->click();
        });
        timer_.start(20);
    }
    // Texts in the order in which the boxes were answered. Tests compare the whole list, so a box
    // too many fails as well as one missing.
    QStringList texts;
    // Runs parallel to texts: a box without a second text adds an empty string.
    QStringList informative;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
};

QString ColorOf(const TarvelWindow& w, const char* lamp) {
    // The lamp is read through its colour field, not its pixels, so the window need not be shown.
    const uint32_t c = w.findChild<CColorFlag*>(lamp)->color;
    return c == kColorGreen ? "green" : c == kColorRed ? "red" : "other";
}

// The texts of the entries of the menu that opens when the user asks for
// one over `target` at `at` (the menu is closed at once).
QStringList MenuOver(QWidget* target, QPoint at = QPoint(2, 2)) {
    QStringList entries;
    // Set at the first menu found. It ends the wait below and keeps a later tick from adding the
    // entries a second time.
    bool seen = false;
    // The menu may run its own loop or open and return: looked for either way.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (seen || !menu) return;
        seen = true;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) entries << a->text();
        // Closing also ends the menu's own loop, if it runs one; without this, sendEvent below
        // would not return.
        menu->close();
    });
    poll.start(10);
    // The event carries the position both in the target's own coordinates and on the screen, as a
    // real right click does.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    // Delivered at once, on this thread. If the menu runs its own loop, the entries are already
    // collected on return; if it opens and returns, the loop below waits for them for up to two
    // seconds.
    QApplication::sendEvent(target, &event);
    QElapsedTimer bound;
    bound.start();
    while (!seen && bound.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Empty when no menu opened, which the caller sees as a failed comparison and not as a hang.
    return entries;
}

// What the poll thread reports of the controller these tests play: type 2,
// hardware 20, application 1.2.3, on a link that came up.
void PlayController(CDeviceBase& base) {
    // The order is that of a real connection: link, identity, then online. The online report shows
    // the model and version, so the identity has to be in place before it.
    base.OnLinkState(1, LinkSocket);
    base.StoreIdentity({.deviceType = 2, .hardwareVersion = 20, .versionMajor = 1, .versionMinor = 2, .versionPatch = 3});
    base.SetDeviceOnline(1);
}

// That controller on a link the poll thread leaves alone, with a catalogue
// of builds 2.0.1 and 1.0.0 listed.
void ConnectWithCatalogue(TarvelWindow& w) {
    // Needs a started window. The worker's reports need this thread to handle events, so it is
    // done through OnWorker. A failed check leaves only this helper; the calling test goes on with
    // the failure recorded.
    CDeviceBase& base = Probe::DeviceBase(w.Controller());
    // At the largest 32-bit limit, missed polls do not take the played device offline while a test
    // is still using it.
    base.missLimit = 0xFFFFFFFF;
    {
        CTResponseFirmwareList& list = Probe::Client(w.Controller()).firmwareList;
        // Held only while the records are filled. The block ends before the worker starts, so the
        // worker cannot be kept waiting by a lock whose holder is waiting for the worker.
        CMLockGuard hold(list.lock);
        list.Clear();
        const int versions[][3] = {{2, 0, 1}, {1, 0, 0}};
        // Numbers the builds from the top: 100 for 2.0.1 and 101 for 1.0.0.
        uint32_t id = 100;
        for (const auto& v : versions) {
            // Handed to the list by AddTail below; the test keeps no pointer to it and does not
            // delete it.
            auto* node = new CTResponseFirmwareNode;
            node->firmwareId = id++;
            node->major = static_cast<uint8_t>(v[0]);
            node->minor = static_cast<uint8_t>(v[1]);
            node->patch = static_cast<uint8_t>(v[2]);
            node->firmwareSize = 1000;
            list.AddTail(node);
        }
    }
    QVERIFY(OnWorker([&] {
        PlayController(base);
        CTarvelDlg::OnClientEvent(&w.Controller(), 7, KindFirmwareList, 0, 0);
    }));
    // Row 0 is 2.0.1 and row 1 is 1.0.0. Against the played application 1.2.3 the first is an
    // upgrade and the second a downgrade, which the tests of the question build on.
    QCOMPARE(w.findChild<QTreeWidget*>("firmwareList")->topLevelItemCount(), 2);
}

QString AccessibleText(QWidget* widget, QAccessible::Text which) {
    // A widget without an accessible interface gives null here. The placeholder text then makes
    // the comparison fail with a readable value instead of a crash.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(which) : QStringLiteral("(no interface)");
}

}  // namespace

// Each test starts a window of its own, so lamps, rows and debug mode do not carry over. The
// settings file is shared by the tests that use it, and these remove or overwrite it first.
// Reports that would come from the device or client threads are played through OnWorker or a
// thread of the test, so that the window is exercised across threads.
class TarvelWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The widths belong to the language as much as the texts do: the last two columns are 93 wide
    // in English, 65 and 75 in Chinese.
    void labelsAndColumns_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("English") << 1033
                                 << QStringList{"Vexilo", "DeviceLink:", "NetLink:", "Hardware Version:",
                                                "Software Version:"}
                                 << QStringList{"Version", "CreateDate", "FirmwareSize", "ResourceSize"}
                                 << QList<int>{110, 135, 93, 93};
        QTest::newRow("Chinese") << 2052
                                 << QStringList{"Vexilo", "设备链接", "网络链接", "硬件版本", "软件版本"}
                                 << QStringList{"版本", "日期", "程序大小", "资源大小"} << QList<int>{110, 135, 65, 75};
        // Guards the rule that 1028 does not select Chinese, all the way to the labels and column
        // widths.
        QTest::newRow("traditional Chinese is English") << 1028
                                                        << QStringList{"Vexilo", "DeviceLink:", "NetLink:",
                                                                       "Hardware Version:", "Software Version:"}
                                                        << QStringList{"Version", "CreateDate", "FirmwareSize",
                                                                       "ResourceSize"}
                                                        << QList<int>{110, 135, 93, 93};
    }
    void labelsAndColumns() {
        QFETCH(int, langId);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, headings);
        QFETCH(QList<int>, widths);
        TarvelWindow w;
        w.Start(IsolatedSettings(), static_cast<uint16_t>(langId));
        // In the order of the labels column: the loop below pairs the two lists by index, so a new
        // label has to be added to both at the same place.
        const char* names[] = {"adapterLabel", "deviceLabel", "networkLabel", "hardwareLabel", "softwareLabel"};
        for (int i = 0; i < 5; ++i) QCOMPARE(w.findChild<QLabel*>(names[i])->text(), labels[i]);
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(list->headerItem()->text(c), headings[c]);
            QCOMPARE(list->columnWidth(c), widths[c]);
        }
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        // Several rows can be selected at once, so code that acts on the selection cannot assume
        // that there is just one.
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!list->header()->sectionsClickable());
        QCOMPARE(w.windowTitle(), QString("Upgrade Tools V1.2.16"));
        // Red is the starting state of all three lamps, before any link, device or login has been
        // reported.
        for (const char* lamp : {"adapterLamp", "deviceLamp", "networkLamp"}) QCOMPARE(ColorOf(w, lamp), "red");
    }

    void rowTexts() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        // Chosen for the padding and the suffix: a major number of two digits and of one, the same
        // version with and without the debug flag, and a resource size of zero, which is shown as
        // 0 and not left blank.
        const std::vector<FirmwareRow> rows = {
            MakeFirmwareRow(1, 10, 0, 5, false, "2024-06-01 10:00", 65536, 4096),
            MakeFirmwareRow(2, 1, 2, 3, false, "2024-05-01", 40960, 0),
            MakeFirmwareRow(3, 1, 2, 3, true, "2024-05-02", 40961, 12),
        };
        QVERIFY(OnWorker([&] { w.FillFirmwareList(0, rows); }));
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        QCOMPARE(list->topLevelItemCount(), 3);
        // The major number is padded with a blank to two places, minor and patch with zeros: 10,
        // 0, 5 gives "10.00.05" and 1, 2, 3 gives " 1.02.03". Sizes appear as plain byte counts.
        const QStringList expected[] = {{"10.00.05", "2024-06-01 10:00", "65536", "4096"},
                                        {" 1.02.03", "2024-05-01", "40960", "0"},
                                        {" 1.02.03(Debug)", "2024-05-02", "40961", "12"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) QCOMPARE(list->topLevelItem(r)->text(c), expected[r][c]);
        // A catalogue answer with an error leaves the list empty.
        QVERIFY(OnWorker([&] { w.FillFirmwareList(3, rows); }));
        // The same three rows were passed with result 3, so it is the result that empties the
        // list, not a lack of rows. The rows of the earlier fill must be gone too.
        QCOMPARE(list->topLevelItemCount(), 0);
    }

    void lampsAndFieldsFromWorkers() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        CDeviceBase& base = Probe::DeviceBase(w.Controller());
        QVERIFY(OnWorker([&] { PlayController(base); }));
        QCOMPARE(ColorOf(w, "adapterLamp"), "green");
        QCOMPARE(ColorOf(w, "deviceLamp"), "green");
        // Link and device reports leave the network lamp alone; it follows the login, and there is
        // none here.
        QCOMPARE(ColorOf(w, "networkLamp"), "red");
        // The hardware number is part of the model text: type 2 with hardware 20 gives HV20XX.
        QCOMPARE(w.findChild<QLineEdit*>("modelField")->text(), QString("Nald HV20XX"));
        QCOMPARE(w.findChild<QLineEdit*>("versionField")->text(), QString("APP:V1.02.03"));
        // Only the link is reported lost. The device lamp and the model field must follow from
        // that alone, without a separate report that the device is gone.
        QVERIFY(OnWorker([&] { base.OnLinkState(0, LinkSocket); }));
        QCOMPARE(ColorOf(w, "adapterLamp"), "red");
        QCOMPARE(ColorOf(w, "deviceLamp"), "red");
        QCOMPARE(w.findChild<QLineEdit*>("modelField")->text(), QString());
    }

    void hiddenGesture() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Outside the label: nothing.
        QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(w.width() - 2, w.height() - 2));
        QVERIFY(!w.Controller().DebugMode());
        QCOMPARE(w.windowTitle(), QString("Upgrade Tools V1.2.16"));
        auto* label = w.findChild<QLabel*>("adapterLabel");
        // The point is in the label's own coordinates, so this lands just inside its top left
        // corner wherever the layout puts the label.
        QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(w.Controller().DebugMode());
        QCOMPARE(w.windowTitle(), QString("Upgrade Tools V1.2.16 (Debug)"));
        // A second gesture changes nothing.
        QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(w.windowTitle(), QString("Upgrade Tools V1.2.16 (Debug)"));
    }

    void listDisabledDuringChange() {
        // The controller the write ends with (it outlives the window).
        PlayedController played;
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        // Attached before the device connects, so that the write's end finds the controller it is
        // to be compared with.
        played.Attach(Probe::DeviceBase(w.Controller()));
        QVERIFY(OnWorker([&] { played.Connect({.deviceType = 2, .loaderProtocol = 1, .hardwareVersion = 1}); }));
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        auto* progress = w.findChild<QProgressBar*>("progress");
        // Begin disables the list and sets the range, the position moves the bar. Both run on a
        // worker, as the device thread would, while this thread handles the events they cause.
        QVERIFY(OnWorker([&] {
            CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &w.Controller());
            CTarvelDlg::OnDeviceEvent(NotifyWriteProgress, 40, &w.Controller());
        }));
        QVERIFY(!list->isEnabled());
        QCOMPARE(progress->maximum(), 100);
        QCOMPARE(progress->value(), 40);
        // The last block may report past the range: the bar stays full.
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteProgress, 103, &w.Controller()); }));
        // QProgressBar ignores a value outside its range, which would have left the bar at 40.
        // Seeing 100 shows that the window limits 103 before it sets the value.
        QCOMPARE(progress->value(), 100);
        // Set before the end is reported, because the message takes its wording from the
        // direction.
        Probe::SetUpgrading(w.Controller(), 1);
        BoxAnswerer answer(QMessageBox::Ok);
        // Does not finish until the result message has been answered, so the answerer must exist
        // first. The list and the bar can be checked as soon as this returns.
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 1, &w.Controller()); }));
        QCOMPARE(answer.texts, QStringList{"Firmware upgrade success!"});
        QVERIFY(list->isEnabled());
        QCOMPARE(progress->value(), 0);
    }

    void closingWhileAWorkerShowsAMessage() {
        // On the heap so that the test decides when it goes: the worker uses the controller inside
        // it and has to be joined before the delete.
        auto* w = new TarvelWindow;
        w->Start(IsolatedSettings(), 1033);
        w->show();
        // Tells the loop below that the report has returned, which it can do only after the window
        // has let the worker go.
        std::atomic<bool> reported{false};
        std::thread worker([&] {
            // Stage one fails: failure tone, then the modal message.
            CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 0, &w->Controller());
            reported = true;
        });
        // The message box runs its own event loop: the window is closed from
        // inside it, as the user's click on the close box would be.
        QElapsedTimer timer;
        // Lets the close happen once, though the timer may tick again while the box is still on
        // its way out.
        bool boxSeen = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, w, [&] {
            if (boxSeen || !qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
            boxSeen = true;
            // Measured from the moment of closing, so that the failure tone before the message
            // does not count towards the limit.
            timer.start();
            // Runs inside the message box's own event loop, with the worker still waiting for the
            // answer to that box: the close has to release both.
            w->reject();
        });
        poll.start(20);
        QElapsedTimer bound;
        bound.start();
        while (!reported && bound.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        poll.stop();
        QVERIFY(boxSeen);
        QVERIFY(reported);
        // The report must be over before the window is deleted, as the controller the worker was
        // given is part of the window.
        worker.join();
        delete w;
        QVERIFY2(timer.elapsed() < 3000, "closing took too long");
    }

    // "Install from file…" with a file that is no package: a message says
    // why, the refusal is recorded, and nothing else happens.
    void installFromADamagedFileSaysWhy() {
        // Keeps the records for the checks below. It is declared before the window, which holds a
        // pointer to it, and so outlives it.
        struct Recording : HistorySink {
            std::vector<HistoryRecord> records;
            void Record(const HistoryRecord& r) override { records.push_back(r); }
        } history;
        const QString path = QStringLiteral(TARVEL_BINARY_DIR "/qttest-not-a-package.zip");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Begins with the signature of a zip file but holds no archive, so a look at the first
            // bytes alone would take it for a package. The block around this closes the file, and
            // so writes it out, before it is installed.
            f.write("PK\x03\x04 not really");
        }
        TarvelWindow w;
        // Set before Start, so that the sink is in place for whatever the window records.
        w.SetHistory(&history);
        w.Start(IsolatedSettings(), 1033);
        BoxAnswerer answer(QMessageBox::Ok);
        w.InstallFile(path);
        QFile::remove(path);
        // One message only: the refusal is final and no question follows it.
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY2(answer.texts[0].startsWith("Cannot install ") && answer.texts[0].contains("not a package"),
                 qPrintable(answer.texts[0]));
        // The refusal must leave exactly one record, although no change was started.
        QCOMPARE(history.records.size(), size_t{1});
        QCOMPARE(QString::fromStdString(history.records[0].result), QStringLiteral("refused"));
        QVERIFY(w.findChild<QTreeWidget*>("firmwareList")->isEnabled());
    }

    // A build from a file: the Part's question as it stands, and below it
    // the file it comes from. Cancel changes nothing.
    void installFromFileNamesTheFile_data() {
        // The expected note has a %1 where the test puts the file's path, since the path depends
        // on the build directory.
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("note");
        QTest::newRow("English") << 1033 << "Are you sure to upgrade version 2.0.1 ?"
                                 << "The build comes from the file %1.";
        QTest::newRow("Chinese") << 2052 << "是否确认要升级版本2.0.1 ?" << "此版本来自文件 %1。";
    }
    void installFromFileNamesTheFile() {
        QFETCH(int, langId);
        QFETCH(QString, question);
        QFETCH(QString, note);
        const QString path = QStringLiteral(TARVEL_BINARY_DIR "/qttest-package-2.0.1.cab");
        // Type 2 and hardware 20 match the controller played by ConnectWithCatalogue, so the
        // package is accepted. Build 2.0.1 is above its application 1.2.3, which is why the
        // question says upgrade.
        PackageContents contents = PackageFor(2, 20, 2, 0, 1);
        QVERIFY(WritePackageFile(path.toStdString(), contents).Ok());
        TarvelWindow w;
        w.Start(IsolatedSettings(), static_cast<uint16_t>(langId));
        ConnectWithCatalogue(w);
        BoxAnswerer cancel(QMessageBox::Cancel);
        // Returns after the question has been cancelled, so the file is no longer needed and the
        // texts can be compared at once.
        w.InstallFile(path);
        QFile::remove(path);
        QCOMPARE(cancel.texts, QStringList{question});
        QCOMPARE(cancel.informative, QStringList{note.arg(path)});
        // Cancel must leave no change marked as running; otherwise a later close would ask about a
        // write that never began.
        QVERIFY(!w.Controller().ChangeRunning());
        // A question of the catalogue's says nothing of a file.
        QVERIFY(OnWorker([&] { w.AskConfirm("?"); }));
        // Proves two things: the file's note does not linger into the next question, and that
        // question did open, since otherwise the last entry would still be the note with the path.
        QCOMPARE(cancel.informative.last(), QString());
    }

    // Right-click gives the program's entries everywhere; over a text field
    // they follow the field's own menu, so that Copy stays.
    void theProgramsMenuEverywhere_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("over");
        QTest::addColumn<bool>("copy");
        // These three are text widgets with a menu of their own; the ones below have none, so the
        // program's entries stand alone there.
        for (const char* field : {"modelField", "versionField", "description"})
            QTest::newRow(field) << 1033 << field << true;
        for (const char* other : {"firmwareList", "adapterLamp", "networkLabel", "progress", "window"})
            QTest::newRow(other) << 1033 << other << false;
        QTest::newRow("description, Chinese") << 2052 << "description" << true;
        QTest::newRow("window, Chinese") << 2052 << "window" << false;
    }
    void theProgramsMenuEverywhere() {
        QFETCH(int, langId);
        QFETCH(QString, over);
        QFETCH(bool, copy);
        TarvelWindow w;
        w.Start(IsolatedSettings(), static_cast<uint16_t>(langId));
        w.findChild<QLineEdit*>("modelField")->setText("Nald HV20XX");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // "window" is a word of this table, not an object name: it stands for the window itself,
        // and the other words are looked up by name.
        QWidget* target = over == "window" ? static_cast<QWidget*>(&w) : w.findChild<QWidget*>(over);
        QVERIFY(target);
        // The list and the description take the event on their viewport.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) target = area->viewport();
        // The point defaults to two pixels inside the target, which lies within even the small
        // lamps.
        const QStringList entries = MenuOver(target);
        const QStringList program = langId == 2052
                                        ? QStringList{"关于 Tarvel(&A)...", "设置(&S)…", "从文件安装(&F)…"}
                                        : QStringList{"关于 Tarvel(&A)...", "&Settings…", "Install from &file…"};
        // Only the last three entries are compared, so the field's own ones may come before them
        // in any number. The size is checked first, as a shorter menu would give a negative start.
        QVERIFY2(entries.size() >= 3 && entries.mid(entries.size() - 3) == program, qPrintable(entries.join(" | ")));
        // Looks for part of the text, since a menu entry can also carry a mnemonic and a shortcut.
        // Either language is accepted, as the field's own menu comes from Qt and need not follow
        // the program's language.
        const bool hasCopy = std::any_of(entries.begin(), entries.end(), [](const QString& e) {
            return e.contains("Copy", Qt::CaseInsensitive) || e.contains("复制");
        });
        QCOMPARE(hasCopy, copy);
    }

    // A screen reader hears each lamp by its label with its state, and
    // every field, the list and the progress bar by a name.
    void accessibleNamesAndStates_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QStringList>("widgets");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("redStates");
        QTest::addColumn<QStringList>("greenStates");
        // Paired by index with the names of each row. The state columns hold two texts only, for
        // the adapter and the device lamp in that order.
        const QStringList widgets{"adapterLamp", "deviceLamp", "networkLamp", "modelField",
                                  "versionField", "firmwareList", "description", "progress"};
        QTest::newRow("English") << 1033 << widgets
                                 << QStringList{"Vexilo", "DeviceLink:", "NetLink:", "Hardware Version:",
                                                "Software Version:", "Firmware builds", "Description of the build",
                                                "Progress of the change"}
                                 << QStringList{"No adapter is connected.", "No controller is connected."}
                                 << QStringList{"The adapter is connected.", "A controller is connected."};
        QTest::newRow("Chinese") << 2052 << widgets
                                 << QStringList{"Vexilo", "设备链接", "网络链接", "硬件版本", "软件版本",
                                                "固件版本列表", "版本说明", "更新进度"}
                                 << QStringList{"没有连接适配器。", "没有连接设备。"}
                                 << QStringList{"适配器已连接。", "已连接设备。"};
    }
    void accessibleNamesAndStates() {
        QFETCH(int, langId);
        QFETCH(QStringList, widgets);
        QFETCH(QStringList, names);
        QFETCH(QStringList, redStates);
        QFETCH(QStringList, greenStates);
        TarvelWindow w;
        w.Start(IsolatedSettings(), static_cast<uint16_t>(langId));
        for (int i = 0; i < widgets.size(); ++i) {
            auto* widget = w.findChild<QWidget*>(widgets[i]);
            QVERIFY2(widget, qPrintable(widgets[i]));
            QCOMPARE(AccessibleText(widget, QAccessible::Name), names[i]);
        }
        auto* adapter = w.findChild<CColorFlag*>("adapterLamp");
        auto* device = w.findChild<CColorFlag*>("deviceLamp");
        // The role tells a screen reader that the widget shows a state; the name and value read
        // here would mean little without it.
        QCOMPARE(QAccessible::queryAccessibleInterface(adapter)->role(), QAccessible::Indicator);
        // Read before anything connects. The window is not shown in this test, so the states must
        // not depend on painting.
        const QStringList red{AccessibleText(adapter, QAccessible::Value), AccessibleText(device, QAccessible::Value)};
        QCOMPARE(red, redStates);
        // The state is offered both as value and as description, and the two must say the same.
        QCOMPARE(AccessibleText(adapter, QAccessible::Description), redStates[0]);
        ConnectWithCatalogue(w);
        const QStringList green{AccessibleText(adapter, QAccessible::Value),
                                AccessibleText(device, QAccessible::Value)};
        QCOMPARE(green, greenStates);
        // The tooltip may say more than the state but has to contain it, so that sighted users get
        // the same sentence.
        QVERIFY2(adapter->toolTip().contains(greenStates[0]), qPrintable(adapter->toolTip()));
    }

    // The seven Tab stops of the Parts, in order; a lamp with the focus
    // shows a frame, without it only its colour.
    void tabStopsAndTheLampsFocusFrame() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        w.show();
        w.activateWindow();
        // Without an active window there is no focus widget, and the calls below would work on a
        // null pointer.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* adapter = w.findChild<CColorFlag*>("adapterLamp");
        adapter->setFocus(Qt::TabFocusReason);
        QStringList stops{QApplication::focusWidget()->objectName()};
        // Seven presses from the first stop make eight names, the last being the first again. That
        // proves the order, that the ring closes, and that no other widget, such as the progress
        // bar, is a stop.
        for (int i = 0; i < 7; ++i) {
            // The key goes to whichever widget has the focus now, as a real key would; sending it
            // to a fixed widget would not walk the ring.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            stops << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(stops, (QStringList{"adapterLamp", "deviceLamp", "networkLamp", "modelField", "versionField",
                                     "firmwareList", "description", "adapterLamp"}));
        QVERIFY(adapter->hasFocus());
        // Taken while the lamp has the focus. The corner pixel belongs to the frame and the middle
        // one to the lamp, so the two checks tell frame and state colour apart.
        const QImage focused = adapter->grab().toImage();
        const QColor highlight = adapter->palette().color(QPalette::Highlight);
        QCOMPARE(focused.pixelColor(0, 0), highlight);
        // Red because nothing is connected: the frame must not cover or tint the state.
        QCOMPARE(focused.pixelColor(focused.width() / 2, focused.height() / 2), QColor(Qt::red));
        // Moves the focus on, so the second picture differs from the first in the focus alone and
        // the corner must be back to the lamp's colour.
        QTest::keyClick(adapter, Qt::Key_Tab);
        const QImage unfocused = adapter->grab().toImage();
        QCOMPARE(unfocused.pixelColor(0, 0), QColor(Qt::red));
    }

    // Enter on a selected row is its double click, with the same question;
    // elsewhere Enter and Esc do what the Parts say (the list is no longer
    // a place where Enter closes the window).
    void enterOnARow_data() {
        // The columns are the widget with the focus, the key, whether a row is selected, the
        // questions expected, and whether the window stays open.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("open");
        // Row 1, the one selected below, is build 1.0.0. The played controller runs 1.2.3, so the
        // question speaks of a downgrade.
        const QStringList question{"Are you sure to downgrade version 1.0.0 ?"};
        QTest::newRow("Enter on a selected row") << "firmwareList" << int(Qt::Key_Return) << true << question << true;
        QTest::newRow("keypad Enter on a selected row")
            << "firmwareList" << int(Qt::Key_Enter) << true << question << true;
        // An Enter that finds nothing to do must still be taken by the list: passed on to the
        // dialog, it would close the window.
        QTest::newRow("Enter on the list, no row selected")
            << "firmwareList" << int(Qt::Key_Return) << false << QStringList{} << true;
        QTest::newRow("Esc on the list closes") << "firmwareList" << int(Qt::Key_Escape) << true << QStringList{}
                                                << false;
        QTest::newRow("Enter on the model field closes")
            << "modelField" << int(Qt::Key_Return) << true << QStringList{} << false;
        // Only the model field stands for the fields where Enter closes; a lamp and the
        // description swallow it.
        QTest::newRow("Enter on a lamp") << "deviceLamp" << int(Qt::Key_Return) << true << QStringList{} << true;
        QTest::newRow("Enter on the description")
            << "description" << int(Qt::Key_Return) << true << QStringList{} << true;
    }
    void enterOnARow() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, selected);
        QFETCH(QStringList, asked);
        QFETCH(bool, open);
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        ConnectWithCatalogue(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        list->setCurrentItem(list->topLevelItem(1));
        // Setting the current item also selects it. Clearing the selection leaves the row current,
        // so this case shows that Enter goes by the selection and not by the current row.
        if (!selected) list->clearSelection();
        auto* target = w.findChild<QWidget*>(focus);
        target->setFocus();
        // In place before the key is sent, because a question may open while the key is still
        // being handled.
        BoxAnswerer cancel(QMessageBox::Cancel);
        QTest::keyClick(target, Qt::Key(key));
        // A question comes from the event loop; none is looked for a while.
        if (asked.isEmpty()) QTest::qWait(200);
        // An empty expectation matches at once, which is why those cases wait first: an unwanted
        // question gets its chance to open and be noted. The others are retried until the question
        // comes.
        QTRY_COMPARE_WITH_TIMEOUT(cancel.texts, asked, 10000);
        QCOMPARE(w.isVisible(), open);
        // The question was cancelled or never asked, so in no case may a change have begun.
        QVERIFY(!w.Controller().ChangeRunning());
    }

    // Long tooltips are wrapped, the Chinese ones (no blanks to break at)
    // among them.
    void longTooltipsWrap_data() {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }
    void longTooltipsWrap() {
        QFETCH(bool, chinese);
        // The dialog is given no language id, so the language has to be in force before it is
        // built, and stay so while its texts are read.
        const LanguageScope language(chinese);
        SettingsDialog dialog(TarvelSettings{});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* adapter = dialog.findChild<QLineEdit*>("adapter");
        // Shows the tooltip directly, without hovering or the usual delay, but through Qt's own
        // tooltip window, whose size is what counts here.
        QToolTip::showText(adapter->mapToGlobal(QPoint(4, 4)), adapter->toolTip(), adapter);
        QWidget* tip = nullptr;
        // The assignment inside the condition keeps the widget that the search found; it is
        // repeated until the tooltip is visible or the time is up.
        QTRY_VERIFY((tip = [] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == "qtooltip_label" && t->isVisible()) return t;
            // The cast gives both returns of the lambda the same type, which its deduced return
            // type requires.
            return static_cast<QWidget*>(nullptr);
        }()));
        const QLabel* label = qobject_cast<QLabel*>(tip);
        // Makes sure that the widget found is this field's tooltip and in the right language,
        // before its size is judged.
        QVERIFY(label && label->text().contains(chinese ? "适配器" : "USB port path"));
        const QFontMetrics fm(tip->font());
        // At least two lines high and at most 600 wide: the height proves that the text was
        // broken, the width that it was broken soon enough. Chinese has no blanks, so breaking at
        // words alone would leave one long line.
        QVERIFY2(tip->height() >= 2 * fm.height(), "the tooltip is one line");
        QVERIFY2(tip->width() <= 600, qPrintable(QString::number(tip->width())));
        QToolTip::hideText();
    }

    // Closing while a write runs cuts it: the user is asked first, and a
    // No keeps the window; once agreed, it closes.
    void closingDuringAWriteAsksFirst_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("question");
        QTest::newRow("English") << 1033
                                 << QStringLiteral("A firmware write is running. Stopping now leaves the controller to "
                                                   "be recovered by running the same change again. Stop anyway?");
        QTest::newRow("Chinese") << 2052
                                 << QStringLiteral("固件正在写入。现在停止, 控制器需要再次执行同一更新才能恢复。仍要停止吗?");
    }
    void closingDuringAWriteAsksFirst() {
        QFETCH(int, langId);
        QFETCH(QString, question);
        TarvelWindow w;
        w.Start(IsolatedSettings(), static_cast<uint16_t>(langId));
        w.show();
        // The begin report alone marks a change as running; neither a device nor a real write is
        // needed for the close question.
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &w.Controller()); }));
        QVERIFY(w.Controller().ChangeRunning());
        {
            // Lives in its own block so that its timer is gone before the answerer for Yes starts.
            // With both alive, either might answer the second question.
            BoxAnswerer no(QMessageBox::No);
            // Does not return before the question is answered, so the text can be compared right
            // after it.
            w.reject();
            QCOMPARE(no.texts, QStringList{question});
        }
        QVERIFY(w.isVisible());
        BoxAnswerer yes(QMessageBox::Yes);
        w.reject();
        QCOMPARE(yes.texts, QStringList{question});
        // The write has not ended here: agreeing is enough to close, without waiting for an end
        // report.
        QVERIFY(!w.isVisible());
    }

    // The change ends while the close question is open: the question goes
    // (answered No, so the window stays) before the result shows, and
    // nothing is left open after the result's OK.
    void aChangeThatEndsClosesTheCloseQuestion() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        w.show();
        Probe::SetUpgrading(w.Controller(), 1);
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &w.Controller()); }));
        // questionSeen holds the worker back until the close question is really open; ended tells
        // this thread that the worker's report has returned.
        std::atomic<bool> questionSeen{false}, ended{false};
        std::thread worker([&] {
            while (!questionSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Value 0 is a failed write, so a result message must follow. This call returns only
            // after that message is answered.
            CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 0, &w.Controller());
            ended = true;
        });
        // Becomes null when the box is deleted, so it can be asked later whether the question is
        // gone without touching a dead object.
        QPointer<QMessageBox> question;
        QStringList results;
        bool questionGoneBeforeResult = false, staleQuestion = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &w, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // The two boxes are told apart by their buttons: the close question offers No, the
            // result only OK.
            if (box->standardButtons() & QMessageBox::No) {
                // Left open: the change's end must answer it. Still open
                // after the result, it is stale: answered here, so the test
                // fails rather than waits.
                question = box;
                // Releases the worker, and only now: ending the change earlier would mean that
                // there was no question to close.
                questionSeen = true;
                if (!results.isEmpty()) {
                    staleQuestion = true;
                    box->button(QMessageBox::No)->click();
                }
                return;
            }
            results << box->text();
            // Judged while the result is on screen. A question that was deleted and one that is
            // merely hidden both count as gone.
            questionGoneBeforeResult = questionSeen && (!question || !question->isVisible());
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(20);
        // Stays in the question's event loop until the worker's end report closes the question;
        // the timer above goes on ticking inside it.
        w.reject();
        QElapsedTimer bound;
        bound.start();
        while (!ended && bound.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        poll.stop();
        QVERIFY(ended);
        worker.join();
        // A list of one: the result is shown once, and it is the failure text for an upgrade, as
        // set at the start.
        QCOMPARE(results, QStringList{"Firmware upgrade Failed\nThe firmware write did not complete; the controller "
                                      "may be left in its boot loader. Run the same change again to recover it."});
        QVERIFY(questionGoneBeforeResult);
        QVERIFY(!staleQuestion);
        QVERIFY(w.isVisible());
        // No box may remain, neither the result nor the question, or the window would stay blocked
        // for the user.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(w.findChild<QTreeWidget*>("firmwareList")->isEnabled());
    }

    void closingWithoutAWriteAsksNothing() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        w.show();
        // Answers No on purpose: should a question open by mistake, the window would stay and its
        // text be noted, so both checks below would fail.
        BoxAnswerer answer(QMessageBox::No);
        w.reject();
        QVERIFY(answer.texts.isEmpty());
        QVERIFY(!w.isVisible());
    }

    void closingDuringTheToneReturnsAtOnce() {
        auto* w = new TarvelWindow;
        w->Start(IsolatedSettings(), 1033);
        // A tone of sixty seconds, far beyond the limit below, so a quick return can only mean
        // that the close cut it short.
        std::thread worker([&] { w->Beep(3000, 60000); });
        // Gives the worker time to enter the tone; otherwise the close might come before there is
        // anything to cut.
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        w->reject();
        // No events are handled while joining, so the tone has to end without help from the
        // window's thread. The delete comes after it because the worker is inside one of the
        // window's methods.
        worker.join();
        delete w;
        QVERIFY(timer.elapsed() < 3000);
    }

    void settingsFileIsReadByThePlainReader() {
        TarvelSettings s;
        s.cloudHost = "fw.example.net";
        s.cloudPort = 4100;
        // Non-ASCII characters and a blank, the values most likely to be lost between Qt's writer
        // and the plain reader.
        s.cloudAccount = "账号 one";
        s.cloudPassword = "never-in-the-file";
        s.link.linkServicePort = 9100;
        s.link.serialPort = "/dev/ttyACM1";
        s.link.adapter = "1-2.3";
        QVERIFY(SaveQtSettings(s));
        TarvelSettings read;
        std::vector<std::string> warnings;
        // Goes through the reader without Qt. The two must agree on keys, encoding and quoting,
        // since they share one file.
        LoadSettingsFile(SettingsFilePath(), &read, &warnings);
        QVERIFY(warnings.empty());
        QCOMPARE(read.cloudHost, s.cloudHost);
        QCOMPARE(read.cloudPort, s.cloudPort);
        QCOMPARE(read.cloudAccount, s.cloudAccount);
        QCOMPARE(read.link.linkServicePort, s.link.linkServicePort);
        QCOMPARE(read.link.serialPort, s.link.serialPort);
        QCOMPARE(read.link.adapter, s.link.adapter);
        QFile file(QString::fromStdString(SettingsFilePath()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes, so the password would be found under whatever key it had been
        // written.
        QVERIFY(!file.readAll().contains("never-in-the-file"));
        TarvelSettings viaQt;
        LoadQtSettings(&viaQt, &warnings);
        QCOMPARE(viaQt.cloudAccount, s.cloudAccount);
        // With no password in the file, the loaded settings must not hold the one that was passed
        // to the save.
        QCOMPARE(viaQt.cloudPassword, std::string("570918"));
    }

    // A value refused: the message names the field by its label, the field
    // gets the focus, and nothing is saved.
    void settingsDialogRefusesBadValues_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("message");
        // The message column is a beginning, not the whole text. Rows that end after the label's
        // colon check only that the right field is named.
        QTest::newRow("port 0") << "port" << "0" << false
                                << "Firmware service port: The port must be a number from 1 to 65535.";
        // One above the largest 16-bit number: cut to 16 bits it would become 0, so the check has
        // to be made on the number as typed.
        QTest::newRow("port 65536") << "port" << "65536" << false << "Firmware service port: ";
        QTest::newRow("port text") << "port" << "http" << false << "Firmware service port: ";
        QTest::newRow("port, Chinese") << "port" << "0" << true << "固件服务端口: 端口必须是 1 到 65535 之间的数字。";
        QTest::newRow("host too long") << "host" << QString(128, 'h') << false << "Firmware service host: ";
        QTest::newRow("host with blank") << "host" << "fw example" << false << "Firmware service host: ";
        QTest::newRow("host empty") << "host" << "" << false << "Firmware service host: The host name is empty.";
        QTest::newRow("account too long") << "account" << QString(33, 'a') << false << "Account: ";
        QTest::newRow("password too long") << "password" << QString(33, 'p') << false << "Password: ";
        QTest::newRow("link port") << "linkPort" << "99999" << false
                                   << "Link service port: The port must be a number from 1 to 65535.";
        QTest::newRow("adapter: a service without its port") << "adapter" << "tcp:" << false << "Adapter: ";
    }
    void settingsDialogRefusesBadValues() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, chinese);
        QFETCH(QString, message);
        // Removed first, so that a file found at the end could only come from this dialog.
        QFile::remove(QString::fromStdString(SettingsFilePath()));
        const LanguageScope language(chinese);
        SettingsDialog dialog(TarvelSettings{});
        auto* edit = dialog.findChild<QLineEdit*>(field);
        edit->setText(value);
        BoxAnswerer answer(QMessageBox::Ok);
        QWidget* focusAfter = nullptr;
        // Runs once the dialog's own event loop has started, as a click on OK would. The focus is
        // read before the dialog is closed, since afterwards it would tell nothing.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.accept();  // returns once the warning has been answered
            focusAfter = dialog.focusWidget();
            // Ends the loop of exec() below, which a refused OK leaves running. If the bad value
            // had been accepted, the dialog would be closed already and its result would be
            // Accepted.
            if (dialog.isVisible()) dialog.reject();
        });
        dialog.exec();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY2(answer.texts[0].startsWith(message), qPrintable(answer.texts[0]));
        QCOMPARE(focusAfter, edit);
        // The refusal must come before anything is written, so not even the fields with good
        // values are saved.
        QVERIFY(!QFile::exists(QString::fromStdString(SettingsFilePath())));
    }

    // The dialog of a run whose environment overrides the port: it shows the
    // stored port with a mark, and OK leaves the stored port as it was
    // unless the user changed the field. `stored` is the file's port ("" for
    // none), `typed` what the user types into the port field ("" = nothing).
    void settingsDialogLeavesOverridesAlone_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filePort");
        QTest::addColumn<int>("runPort");
        // With 4100 stored and 45123 from the environment, an untouched field leaves 4100 in the
        // file and 45123 in use. Typing 4200 replaces both.
        QTest::newRow("stored port kept") << "4100" << "" << "4100" << 45123;
        QTest::newRow("no stored port stays none") << "" << "" << "" << 45123;
        QTest::newRow("a changed port is saved and used") << "4100" << "4200" << "4200" << 4200;
    }
    void settingsDialogLeavesOverridesAlone() {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, filePort);
        QFETCH(int, runPort);
        const QString path = QString::fromStdString(SettingsFilePath());
        QFile::remove(path);
        {
            // The block ends the object's life, which writes the file out before the settings are
            // loaded from it.
            QSettings file(path, QSettings::IniFormat);
            file.setValue(kKeyCloudHost, "fw.stored.example");
            if (!stored.isEmpty()) file.setValue(kKeyCloudPort, stored);
        }
        // Set only for the load below and removed straight after it, so that later tests are not
        // overridden too.
        qputenv("TARVEL_CLOUD_PORT", "45123");
        qputenv("TARVEL_CLOUD_PASSWORD", "from-env");
        std::vector<std::string> warnings;
        const RunSettings run = LoadRunSettings(&warnings);
        qunsetenv("TARVEL_CLOUD_PORT");
        qunsetenv("TARVEL_CLOUD_PASSWORD");
        QVERIFY(warnings.empty());
        QCOMPARE(run.effective.cloudPort, uint16_t(45123));
        // The load also notes which values came from the environment. The dialog depends on these
        // marks to keep such values out of the file, so a value that is not overridden must not be
        // marked.
        QVERIFY(run.overridden.cloudPort && run.overridden.cloudPassword && !run.overridden.cloudHost);

        const LanguageScope inEnglish(false);
        SettingsDialog dialog(run);
        auto* port = dialog.findChild<QLineEdit*>("port");
        // The field shows what the file holds, or the default when it holds nothing, but not the
        // 45123 in use; that number appears only in the mark beside the field.
        QCOMPARE(port->text(), stored.isEmpty() ? QString("2936") : stored);
        auto* mark = dialog.findChild<QLabel*>("portNote");
        QVERIFY(mark);
        QVERIFY(mark->text().contains("45123") && mark->text().contains("TARVEL_CLOUD_PORT"));
        QVERIFY(!dialog.findChild<QLabel*>("hostNote"));
        // The password's mark never shows the password.
        QVERIFY(!dialog.findChild<QLabel*>("passwordNote")->text().contains("from-env"));
        QCOMPARE(dialog.findChild<QLineEdit*>("host")->text(), QString("fw.stored.example"));
        // A change to another field, so that OK has something to save. It shows that saving the
        // host does not carry the overridden port into the file.
        dialog.findChild<QLineEdit*>("host")->setText("fw.new.example");
        if (!typed.isEmpty()) port->setText(typed);
        QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));

        QSettings file(path, QSettings::IniFormat);
        // A key that is absent reads as an empty string, so an empty filePort also proves that no
        // default port was written.
        QCOMPARE(file.value(kKeyCloudPort).toString(), filePort);
        QCOMPARE(file.value(kKeyCloudHost).toString(), QString("fw.new.example"));
        // The result is what the run goes on with. It may differ from the file: an untouched port
        // is still the one from the environment.
        const RunSettings& after = dialog.Result();
        QCOMPARE(after.effective.cloudPort, uint16_t(runPort));
        QCOMPARE(after.effective.cloudHost, std::string("fw.new.example"));
        QCOMPARE(after.effective.cloudPassword, std::string("from-env"));
        // A port the user typed is no longer an override, so its mark goes; an untouched one keeps
        // it.
        QCOMPARE(after.overridden.cloudPort, typed.isEmpty());
    }

    // An empty account or password: the client never connects and the lamp
    // stays red. With both set the same window does try (nothing listens).
    void anEmptyLoginNeverConnects_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("connects");
        QTest::newRow("empty account") << "" << "570918" << false;
        QTest::newRow("empty password") << "guest" << "" << false;
        // The control for the two rows above: it shows that the settings used here do lead to an
        // attempt when the login is complete.
        QTest::newRow("both set") << "guest" << "570918" << true;
    }
    void anEmptyLoginNeverConnects() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(bool, connects);
        TarvelSettings s = IsolatedSettings();
        s.cloudAccount = account.toStdString();
        s.cloudPassword = password.toStdString();
        TarvelWindow w;
        w.Start(s, 1033);
        // The client looks for work every 10 ms: one that would connect has
        // tried long before the others are judged (a loaded machine may
        // take longer, hence the wait for the first).
        if (connects) {
            // Counts attempts and not connections, since none can succeed here. The wait ends with
            // the first one.
            QTRY_VERIFY_WITH_TIMEOUT(Probe::Client(w.Controller()).connectAttempts.load() > 0, 10000);
        } else {
            QTest::qWait(300);
            // Zero attempts after the pause, not merely no connection: the empty login has to be
            // noticed before the network is touched.
            QCOMPARE(Probe::Client(w.Controller()).connectAttempts.load(), 0u);
        }
        QCOMPARE(ColorOf(w, "networkLamp"), "red");
    }

    // Refused settings and a missing login are said once, in one message;
    // with nothing to say no message opens.
    // `file` is the settings file the window starts with.
    void startNotes_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all well") << 1033 << "guest" << "" << QStringList{};
        // The expected texts are fragments that must all be found in the same message: the refused
        // value and the missing account are told together.
        QTest::newRow("refused and no account")
            << 1033 << "" << "[General]\ncloudPort=0\n"
            << QStringList{"These settings are not valid and were not used:",
                           "tarvel.ini (cloudPort): The port must be a number from 1 to 65535.", "No account is set",
                           "Settings… (right-click the window)"};
        // The note names the key in the file as it is spelt there, whatever the language, so that
        // the user can find it. 70000 is above the limit of 65535.
        QTest::newRow("the key named, Chinese")
            << 2052 << "" << "[General]\nlinkServicePort=70000\n"
            << QStringList{"以下设置无效", "tarvel.ini (linkServicePort): 链接服务: 端口必须是", "未设置账号", "设置"};
    }
    void startNotes() {
        QFETCH(int, langId);
        QFETCH(QString, account);
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        const QString path = QString::fromStdString(SettingsFilePath());
        // A file left by an earlier test would add notes of its own or hide the missing ones.
        QFile::remove(path);
        if (!file.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file.toUtf8());
        }
        std::vector<std::string> notes;
        // Needed before the load, as the notes are worded while the file is read and not when they
        // are shown.
        const LanguageScope language(langId == 2052);
        // Only the notes are wanted. The window below runs on isolated settings, so the values of
        // this file do not reach it.
        LoadRunSettings(&notes);
        QFile::remove(path);
        TarvelSettings s = IsolatedSettings();
        s.cloudAccount = account.toStdString();
        TarvelWindow w;
        w.Start(s, static_cast<uint16_t>(langId));
        BoxAnswerer answer(QMessageBox::Ok);
        w.ShowStartNotes(notes);
        // Gives a message that opens a little later the chance to be counted, which matters most
        // where none is expected.
        QTest::qWait(50);
        // One message however many notes there are, and none at all without notes.
        QCOMPARE(answer.texts.size(), expected.isEmpty() ? 0 : 1);
        for (const QString& e : expected) QVERIFY2(answer.texts.first().contains(e), qPrintable(answer.texts.first()));
    }
};

// Supplies the main function with its QApplication and runs the slots. The include after it brings
// in the meta-object code that a Q_OBJECT class defined in a source file needs.
QTEST_MAIN(TarvelWindowTest)
#include "tarvel_window_qttest.moc"
