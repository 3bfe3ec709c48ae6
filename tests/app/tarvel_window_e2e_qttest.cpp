// The real window against tarvel-server and tarvel-devsim on the offscreen
// platform: the device and its catalogue appear, a double click on a row
// runs the whole change, the list is disabled while it runs, and the
// success message ends it; "Install from file…" with a cabinet does the
// same with no service at all.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <mutex>
#include <thread>

#include "app/qt/tarvel_window.h"
#include "app/tarvel_dlg.h"
#include "package/package_file.h"
#include "qt_window_fixture.h"
#include "support/log.h"

namespace {

// A simulator run with --port 0 until the test ends; Port() from its ready line.
class Sim {
public:
    bool Start(const QString& program, QStringList args) {
        args << "--port" << "0";
        process_.start(program, args);
        if (!process_.waitForStarted(10000)) return false;
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (t.elapsed() < 15000) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
            const auto m = QRegularExpression("listening [0-9.]+:([0-9]+)").match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = m.captured(1).toUShort();
                return true;
            }
        }
        return false;
    }
    ~Sim() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    uint16_t Port() const { return port_; }

private:
    QProcess process_;
    uint16_t port_ = 0;
};

std::vector<uint8_t> ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return {bytes.begin(), bytes.end()};
}

// The window's settings for the simulators: only the link service, on
// `linkPort`, and the firmware service on `cloudPort`.
TarvelSettings SimSettings(uint16_t linkPort, uint16_t cloudPort) {
    TarvelSettings s;
    s.link.hidEnabled = false;
    s.link.uartEnabled = false;
    s.link.linkServicePort = linkPort;
    s.cloudHost = "127.0.0.1";
    s.cloudPort = cloudPort;
    return s;
}

// Answers every message box with OK, noting its text.
void AnswerBoxes(QTimer& timer, QWidget& window, QStringList& texts, const std::function<void()>& each = {}) {
    QObject::connect(&timer, &QTimer::timeout, &window, [&texts, each] {
        if (each) each();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        texts << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    timer.start(10);
}

bool WaitFor(const std::function<bool()>& done, int boundMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace

class TarvelWindowE2ETest : public QObject {
    Q_OBJECT
private slots:
    void doubleClickRunsAWholeChange() {
        const QString build = TARVEL_BINARY_DIR;
        Sim server, device;
        QVERIFY(server.Start(TARVEL_SERVER_PATH, {"--catalogue", build + "/sim/server/demo-catalogue", "--accounts",
                                                  build + "/sim/server/demo-accounts", "--quiet"}));
        const QString flash = QDir::tempPath() + "/tarvel_window_e2e_flash.bin";
        QFile::remove(flash);
        QVERIFY(device.Start(TARVEL_DEVSIM_PATH,
                             {"--type", "2", "--hw", "1", "--app-version", "1.2.0", "--flash-out", flash}));

        TarvelWindow w;
        w.Start(SimSettings(device.Port(), server.Port()), 1033);
        w.show();
        auto* list = w.findChild<QTreeWidget*>("firmwareList");
        // The catalogue can come before the device's texts: the client asks
        // for it by itself once logged in.
        QVERIFY(WaitFor([&] {
            return list->topLevelItemCount() == 3 && w.findChild<QLineEdit*>("modelField")->text() == "Nald HV01XX";
        }));
        QCOMPARE(list->topLevelItem(0)->text(0), QString(" 2.00.01"));

        // Answer the question with OK and the final message with OK, noting
        // both, and whether the list was disabled while the change ran.
        QStringList texts;
        bool disabledSeen = false;
        int maximumSeen = 0;
        QTimer answer;
        AnswerBoxes(answer, w, texts, [&] {
            if (!list->isEnabled()) disabledSeen = true;
            maximumSeen = std::max(maximumSeen, w.findChild<QProgressBar*>("progress")->maximum());
        });
        const QRect row = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(WaitFor([&] { return texts.size() == 2; }, 60000));
        QCOMPARE(texts, (QStringList{"Are you sure to upgrade version 2.0.1 ?", "Firmware upgrade success!"}));
        QVERIFY(disabledSeen);
        QCOMPARE(maximumSeen, 100);
        QVERIFY(WaitFor([&] { return list->isEnabled(); }));
        // The device is back in its application, reporting the version it
        // was written with.
        QVERIFY(WaitFor([&] { return w.findChild<QLineEdit*>("versionField")->text() == "APP:V2.00.01"; }));
        QVERIFY(QFile(flash).size() >= 5127);
    }

    // A cabinet of the catalogue's build 2.0.1, installed from the file with
    // no service: the same question, write and end, and the flash holds the
    // image.
    void installFromACabinetRunsAWholeChange() {
        const QString build = TARVEL_BINARY_DIR;
        PackageContents contents = PackageFor(2, 1, 2, 0, 1);
        contents.firmware = ReadBytes(build + "/sim/server/demo-catalogue/type-2/hw-1/2.0.1/firmware.bin");
        QVERIFY(!contents.firmware.empty());
        const QString file = QDir::tempPath() + "/tarvel_window_e2e_package.cab";
        QVERIFY(WritePackageFile(file.toStdString(), contents).Ok());

        Sim device;
        const QString flash = QDir::tempPath() + "/tarvel_window_e2e_file_flash.bin";
        QFile::remove(flash);
        QVERIFY(device.Start(TARVEL_DEVSIM_PATH,
                             {"--type", "2", "--hw", "1", "--app-version", "1.2.0", "--flash-out", flash}));
        TarvelWindow w;
        w.Start(SimSettings(device.Port(), 1), 1033);  // no service
        w.show();
        QVERIFY(WaitFor([&] { return w.findChild<QLineEdit*>("versionField")->text() == "APP:V1.02.00"; }));

        QStringList texts;
        QTimer answer;
        AnswerBoxes(answer, w, texts);
        QTimer::singleShot(0, &w, [&] { w.InstallFile(file); });
        QVERIFY(WaitFor([&] { return texts.size() == 2; }, 60000));
        QCOMPARE(texts, (QStringList{"Are you sure to upgrade version 2.0.1 ?", "Firmware upgrade success!"}));
        QVERIFY(WaitFor([&] { return w.findChild<QLineEdit*>("versionField")->text() == "APP:V2.00.01"; }));
        const std::vector<uint8_t> written = ReadBytes(flash);
        QVERIFY(written.size() >= contents.firmware.size());
        QVERIFY(std::equal(contents.firmware.begin(), contents.firmware.end(), written.begin()));
        QFile::remove(file);
    }

    // A refused login and a service that cannot be reached both leave the
    // network lamp red; its tooltip (and what a screen reader hears) tells
    // them apart, the log has the refusal with its result, and the first
    // refusal is said once in a message.
    void aRefusedLoginIsToldApartFromNoService_data() {
        QTest::addColumn<int>("langId");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<QString>("state");  // %1 the service's address
        QTest::newRow("refused") << 1033 << true
                                 << "The firmware service at %1 refused the login of account \"guest\" (result 1). "
                                    "Check the account and password under Settings… (right-click the window).";
        QTest::newRow("refused, Chinese")
            << 2052 << true << "固件服务 %1 拒绝了账号“guest”的登录 (结果 1)。请在“设置”中检查账号和密码 (在窗口上单击右键)。";
        QTest::newRow("no service") << 1033 << false
                                    << "Not logged in: the firmware service at %1 cannot be reached, or has not "
                                       "answered yet.";
    }
    void aRefusedLoginIsToldApartFromNoService() {
        QFETCH(int, langId);
        QFETCH(bool, serviceUp);
        QFETCH(QString, state);
        const QString build = TARVEL_BINARY_DIR;
        Sim server;
        if (serviceUp)
            QVERIFY(server.Start(TARVEL_SERVER_PATH, {"--catalogue", build + "/sim/server/demo-catalogue", "--accounts",
                                                      build + "/sim/server/demo-accounts", "--quiet"}));
        std::mutex lock;
        QStringList lines;
        LogSetSink(
            [&](LogLevel, const std::string& line) {
                std::lock_guard hold(lock);
                lines << QString::fromStdString(line);
            },
            LogLevel::Info);
        TarvelSettings s;
        s.link.hidEnabled = false;
        s.link.uartEnabled = false;
        s.link.socketEnabled = false;
        s.cloudHost = "127.0.0.1";
        s.cloudPort = serviceUp ? server.Port() : 1;  // nothing listens on port 1
        s.cloudPassword = "not-the-password";
        QStringList notes;
        {
            TarvelWindow w;
            w.Start(s, static_cast<uint16_t>(langId));
            w.show();
            QTimer answer;
            connect(&answer, &QTimer::timeout, &w, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                notes << box->text();
                box->button(QMessageBox::Ok)->click();
            });
            answer.start(10);
            auto* lamp = w.findChild<QWidget*>("networkLamp");
            const QString expected = state.arg(QString::fromStdString(w.Controller().ServiceAddress()));
            auto said = [&] {
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(lamp);
                return face ? face->text(QAccessible::Description) : QString();
            };
            if (serviceUp) {
                QVERIFY(WaitFor([&] { return notes.size() == 1; }));
                QCOMPARE(notes, QStringList{expected});
                // A second refusal (the client logs in again later) is not
                // said again.
                std::thread later([&] { CTarvelDlg::OnClientEvent(&w.Controller(), 7, KindLogin, 1, 0); });
                WaitFor([] { return false; }, 300);
                later.join();
            } else {
                QVERIFY(WaitFor([&] {
                    std::lock_guard hold(lock);
                    return !lines.filter("cannot connect").isEmpty();
                }));
                WaitFor([] { return false; }, 300);
            }
            QCOMPARE(notes.size(), serviceUp ? 1 : 0);
            QCOMPARE(said(), expected);
            const QString tipPart = !serviceUp ? "127.0.0.1:1" : langId == 2052 ? "(结果 1)" : "(result 1)";
            QVERIFY2(lamp->toolTip().contains(tipPart), qPrintable(lamp->toolTip()));
        }
        LogSetSink(nullptr, LogLevel::Error);
        const QStringList refusals = lines.filter("login refused");
        if (serviceUp) {
            QCOMPARE(refusals.size(), 1);
            QVERIFY2(refusals[0].contains("account \"guest\": result 1"), qPrintable(refusals[0]));
        } else {
            QVERIFY(refusals.isEmpty());
        }
    }
};

QTEST_MAIN(TarvelWindowE2ETest)
#include "tarvel_window_e2e_qttest.moc"
