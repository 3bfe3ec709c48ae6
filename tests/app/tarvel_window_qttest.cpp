// The dialog on the offscreen platform: texts, rows, lamps, the hidden
// gesture, the list during a change, and closing while a worker reports.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/change_record.h"
#include "app/firmware_rows.h"
#include "app/qt/color_flag.h"
#include "app/qt/qt_settings.h"
#include "app/qt/settings_dialog.h"
#include "app/qt/tarvel_window.h"
#include "app/settings_store.h"
#include "app/tarvel_dlg.h"
#include "played_controller_fixture.h"
#include "tarvel_dlg_probe.h"

using Probe = CTarvelDlgProbe;

namespace {

TarvelSettings IsolatedSettings() {
    TarvelSettings s;
    s.link.hidEnabled = false;
    s.link.uartEnabled = false;
    s.link.socketEnabled = false;
    s.cloudPort = 1;  // nothing listens there
    return s;
}

// Runs fn on a worker thread while the window's thread goes on handling
// events; false when it did not end within the bound.
bool OnWorker(const std::function<void()>& fn, int boundMs = 10000) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts << box->text();
            box->button(box->standardButtons() & button_ ? button_ : QMessageBox::Ok)->click();
        });
        timer_.start(20);
    }
    QStringList texts;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
};

QString ColorOf(const TarvelWindow& w, const char* lamp) {
    const uint32_t c = w.findChild<CColorFlag*>(lamp)->color;
    return c == kColorGreen ? "green" : c == kColorRed ? "red" : "other";
}

}  // namespace

class TarvelWindowTest : public QObject {
    Q_OBJECT
private slots:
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
        const char* names[] = {"adapterLabel", "deviceLabel", "networkLabel", "hardwareLabel", "softwareLabel"};
        for (int i = 0; i < 5; ++i) QCOMPARE(w.findChild<QLabel*>(names[i])->text(), labels[i]);
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(list->headerItem()->text(c), headings[c]);
            QCOMPARE(list->columnWidth(c), widths[c]);
        }
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!list->header()->sectionsClickable());
        QCOMPARE(w.windowTitle(), QString("Upgrade Tools V1.2.16"));
        for (const char* lamp : {"adapterLamp", "deviceLamp", "networkLamp"}) QCOMPARE(ColorOf(w, lamp), "red");
    }

    void rowTexts() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        const std::vector<FirmwareRow> rows = {
            MakeFirmwareRow(1, 10, 0, 5, false, "2024-06-01 10:00", 65536, 4096),
            MakeFirmwareRow(2, 1, 2, 3, false, "2024-05-01", 40960, 0),
            MakeFirmwareRow(3, 1, 2, 3, true, "2024-05-02", 40961, 12),
        };
        QVERIFY(OnWorker([&] { w.FillFirmwareList(0, rows); }));
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        QCOMPARE(list->topLevelItemCount(), 3);
        const QStringList expected[] = {{"10.00.05", "2024-06-01 10:00", "65536", "4096"},
                                        {" 1.02.03", "2024-05-01", "40960", "0"},
                                        {" 1.02.03(Debug)", "2024-05-02", "40961", "12"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) QCOMPARE(list->topLevelItem(r)->text(c), expected[r][c]);
        // A catalogue answer with an error leaves the list empty.
        QVERIFY(OnWorker([&] { w.FillFirmwareList(3, rows); }));
        QCOMPARE(list->topLevelItemCount(), 0);
    }

    void lampsAndFieldsFromWorkers() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        CDeviceBase& base = Probe::DeviceBase(w.Controller());
        QVERIFY(OnWorker([&] {
            base.OnLinkState(1, LinkSocket);
            base.StoreIdentity(
                {.deviceType = 2, .hardwareVersion = 20, .versionMajor = 1, .versionMinor = 2, .versionPatch = 3});
            base.SetDeviceOnline(1);
        }));
        QCOMPARE(ColorOf(w, "adapterLamp"), "green");
        QCOMPARE(ColorOf(w, "deviceLamp"), "green");
        QCOMPARE(ColorOf(w, "networkLamp"), "red");
        QCOMPARE(w.findChild<QLineEdit*>("modelField")->text(), QString("Nald HV20XX"));
        QCOMPARE(w.findChild<QLineEdit*>("versionField")->text(), QString("APP:V1.02.03"));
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
        played.Attach(Probe::DeviceBase(w.Controller()));
        QVERIFY(OnWorker([&] { played.Connect({.deviceType = 2, .loaderProtocol = 1, .hardwareVersion = 1}); }));
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        auto* progress = w.findChild<QProgressBar*>("progress");
        QVERIFY(OnWorker([&] {
            CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &w.Controller());
            CTarvelDlg::OnDeviceEvent(NotifyWriteProgress, 40, &w.Controller());
        }));
        QVERIFY(!list->isEnabled());
        QCOMPARE(progress->maximum(), 100);
        QCOMPARE(progress->value(), 40);
        // The last block may report past the range: the bar stays full.
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteProgress, 103, &w.Controller()); }));
        QCOMPARE(progress->value(), 100);
        Probe::SetUpgrading(w.Controller(), 1);
        BoxAnswerer answer(QMessageBox::Ok);
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 1, &w.Controller()); }));
        QCOMPARE(answer.texts, QStringList{"Firmware upgrade success!"});
        QVERIFY(list->isEnabled());
        QCOMPARE(progress->value(), 0);
    }

    void closingWhileAWorkerShowsAMessage() {
        auto* w = new TarvelWindow;
        w->Start(IsolatedSettings(), 1033);
        w->show();
        std::atomic<bool> reported{false};
        std::thread worker([&] {
            // Stage one fails: failure tone, then the modal message.
            CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 0, &w->Controller());
            reported = true;
        });
        // The message box runs its own event loop: the window is closed from
        // inside it, as the user's click on the close box would be.
        QElapsedTimer timer;
        bool boxSeen = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, w, [&] {
            if (boxSeen || !qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
            boxSeen = true;
            timer.start();
            w->reject();
        });
        poll.start(20);
        QElapsedTimer bound;
        bound.start();
        while (!reported && bound.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        poll.stop();
        QVERIFY(boxSeen);
        QVERIFY(reported);
        worker.join();
        delete w;
        QVERIFY2(timer.elapsed() < 3000, "closing took too long");
    }

    // "Install from file…" with a file that is no package: a message says
    // why, the refusal is recorded, and nothing else happens.
    void installFromADamagedFileSaysWhy() {
        struct Recording : HistorySink {
            std::vector<HistoryRecord> records;
            void Record(const HistoryRecord& r) override { records.push_back(r); }
        } history;
        const QString path = QStringLiteral(TARVEL_BINARY_DIR "/qttest-not-a-package.zip");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("PK\x03\x04 not really");
        }
        TarvelWindow w;
        w.SetHistory(&history);
        w.Start(IsolatedSettings(), 1033);
        BoxAnswerer answer(QMessageBox::Ok);
        w.InstallFile(path);
        QFile::remove(path);
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY2(answer.texts[0].startsWith("Cannot install ") && answer.texts[0].contains("not a package"),
                 qPrintable(answer.texts[0]));
        QCOMPARE(history.records.size(), size_t{1});
        QCOMPARE(QString::fromStdString(history.records[0].result), QStringLiteral("refused"));
        QVERIFY(w.findChild<QTreeWidget*>("firmwareList")->isEnabled());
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
        QVERIFY(OnWorker([&] { CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &w.Controller()); }));
        QVERIFY(w.Controller().ChangeRunning());
        {
            BoxAnswerer no(QMessageBox::No);
            w.reject();
            QCOMPARE(no.texts, QStringList{question});
        }
        QVERIFY(w.isVisible());
        BoxAnswerer yes(QMessageBox::Yes);
        w.reject();
        QCOMPARE(yes.texts, QStringList{question});
        QVERIFY(!w.isVisible());
    }

    void closingWithoutAWriteAsksNothing() {
        TarvelWindow w;
        w.Start(IsolatedSettings(), 1033);
        w.show();
        BoxAnswerer answer(QMessageBox::No);
        w.reject();
        QVERIFY(answer.texts.isEmpty());
        QVERIFY(!w.isVisible());
    }

    void closingDuringTheToneReturnsAtOnce() {
        auto* w = new TarvelWindow;
        w->Start(IsolatedSettings(), 1033);
        std::thread worker([&] { w->Beep(3000, 60000); });
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        w->reject();
        worker.join();
        delete w;
        QVERIFY(timer.elapsed() < 3000);
    }

    void settingsFileIsReadByThePlainReader() {
        TarvelSettings s;
        s.cloudHost = "fw.example.net";
        s.cloudPort = 4100;
        s.cloudAccount = "账号 one";
        s.cloudPassword = "never-in-the-file";
        s.link.linkServicePort = 9100;
        s.link.serialPort = "/dev/ttyACM1";
        s.link.adapter = "1-2.3";
        QVERIFY(SaveQtSettings(s));
        TarvelSettings read;
        std::vector<std::string> warnings;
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
        QVERIFY(!file.readAll().contains("never-in-the-file"));
        TarvelSettings viaQt;
        LoadQtSettings(&viaQt, &warnings);
        QCOMPARE(viaQt.cloudAccount, s.cloudAccount);
        QCOMPARE(viaQt.cloudPassword, std::string("570918"));
    }

    void settingsDialogRefusesBadValues_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("port 0") << "port" << "0";
        QTest::newRow("port 65536") << "port" << "65536";
        QTest::newRow("port text") << "port" << "http";
        QTest::newRow("host too long") << "host" << QString(128, 'h');
        QTest::newRow("host with blank") << "host" << "fw example";
        QTest::newRow("host empty") << "host" << "";
        QTest::newRow("account too long") << "account" << QString(33, 'a');
        QTest::newRow("password too long") << "password" << QString(33, 'p');
        QTest::newRow("link port") << "linkPort" << "99999";
        QTest::newRow("adapter: a service without its port") << "adapter" << "tcp:";
    }
    void settingsDialogRefusesBadValues() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFile::remove(QString::fromStdString(SettingsFilePath()));
        SettingsDialog dialog(TarvelSettings{}, false);
        dialog.findChild<QLineEdit*>(field)->setText(value);
        BoxAnswerer answer(QMessageBox::Ok);
        QTimer::singleShot(0, &dialog, [&] {
            dialog.accept();  // returns once the warning has been answered
            if (dialog.isVisible()) dialog.reject();
        });
        dialog.exec();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(answer.texts.size(), 1);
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
            QSettings file(path, QSettings::IniFormat);
            file.setValue(kKeyCloudHost, "fw.stored.example");
            if (!stored.isEmpty()) file.setValue(kKeyCloudPort, stored);
        }
        qputenv("TARVEL_CLOUD_PORT", "45123");
        qputenv("TARVEL_CLOUD_PASSWORD", "from-env");
        std::vector<std::string> warnings;
        const RunSettings run = LoadRunSettings(&warnings);
        qunsetenv("TARVEL_CLOUD_PORT");
        qunsetenv("TARVEL_CLOUD_PASSWORD");
        QVERIFY(warnings.empty());
        QCOMPARE(run.effective.cloudPort, uint16_t(45123));
        QVERIFY(run.overridden.cloudPort && run.overridden.cloudPassword && !run.overridden.cloudHost);

        SettingsDialog dialog(run, false);
        auto* port = dialog.findChild<QLineEdit*>("port");
        QCOMPARE(port->text(), stored.isEmpty() ? QString("2936") : stored);
        auto* mark = dialog.findChild<QLabel*>("portNote");
        QVERIFY(mark);
        QVERIFY(mark->text().contains("45123") && mark->text().contains("TARVEL_CLOUD_PORT"));
        QVERIFY(!dialog.findChild<QLabel*>("hostNote"));
        // The password's mark never shows the password.
        QVERIFY(!dialog.findChild<QLabel*>("passwordNote")->text().contains("from-env"));
        QCOMPARE(dialog.findChild<QLineEdit*>("host")->text(), QString("fw.stored.example"));
        dialog.findChild<QLineEdit*>("host")->setText("fw.new.example");
        if (!typed.isEmpty()) port->setText(typed);
        QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));

        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value(kKeyCloudPort).toString(), filePort);
        QCOMPARE(file.value(kKeyCloudHost).toString(), QString("fw.new.example"));
        const RunSettings& after = dialog.Result();
        QCOMPARE(after.effective.cloudPort, uint16_t(runPort));
        QCOMPARE(after.effective.cloudHost, std::string("fw.new.example"));
        QCOMPARE(after.effective.cloudPassword, std::string("from-env"));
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
            QTRY_VERIFY_WITH_TIMEOUT(Probe::Client(w.Controller()).connectAttempts.load() > 0, 10000);
        } else {
            QTest::qWait(300);
            QCOMPARE(Probe::Client(w.Controller()).connectAttempts.load(), 0u);
        }
        QCOMPARE(ColorOf(w, "networkLamp"), "red");
    }

    // Refused settings and a missing login are said once, in one message;
    // with nothing to say no message opens.
    void startNotes_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all well") << 1033 << "guest" << QStringList{} << QStringList{};
        QTest::newRow("refused and no account")
            << 1033 << "" << QStringList{"tarvel.ini: The port must be a number from 1 to 65535."}
            << QStringList{"These settings are not valid and were not used:",
                           "tarvel.ini: The port must be a number from 1 to 65535.", "No account is set",
                           "Settings..."};
        QTest::newRow("Chinese") << 2052 << "" << QStringList{} << QStringList{"未设置账号", "设置"};
    }
    void startNotes() {
        QFETCH(int, langId);
        QFETCH(QString, account);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, expected);
        TarvelSettings s = IsolatedSettings();
        s.cloudAccount = account.toStdString();
        TarvelWindow w;
        w.Start(s, static_cast<uint16_t>(langId));
        std::vector<std::string> notes;
        for (const QString& r : refused) notes.push_back(r.toStdString());
        BoxAnswerer answer(QMessageBox::Ok);
        w.ShowStartNotes(notes);
        QTest::qWait(50);
        QCOMPARE(answer.texts.size(), expected.isEmpty() ? 0 : 1);
        for (const QString& e : expected) QVERIFY2(answer.texts.first().contains(e), qPrintable(answer.texts.first()));
    }
};

QTEST_MAIN(TarvelWindowTest)
#include "tarvel_window_qttest.moc"
