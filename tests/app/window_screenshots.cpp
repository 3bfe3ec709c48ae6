// Screenshots of the real window on a real display (the screenshot script
// runs it under Xvfb), connected through this run's TARVEL_* settings to a
// firmware service and a simulated controller: the start note about the
// settings file, the window with the controller and its catalogue, the
// question, the progress of the change, the success message, the about
// box, the settings dialog, its refusal of a bad port and its adapter
// tooltip, the menu over the description, a lamp with the focus, the
// question of a change from a package file, a refused login and the
// network lamp's tooltip then. Each is written to
// OUTDIR/tarvel-NAME-STATE.png.
//
// Usage: tarvel_window_shots OUTDIR NAME
// The language is the system's, as for tarvel. It ends with 0 when every
// picture was taken, 1 (saying at which state it stopped) otherwise.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/language.h"
#include "app/qt/about_dialog.h"
#include "app/qt/color_flag.h"
#include "app/qt/qt_language.h"
#include "app/qt/qt_settings.h"
#include "app/qt/settings_dialog.h"
#include "app/qt/tarvel_window.h"
#include "app/tarvel_dlg.h"
#include "package/package_file.h"
#include "qt_window_fixture.h"

namespace {

// The whole sequence, from the start to the settings dialog; the change
// itself takes a few seconds.
constexpr int kOverallBoundMs = 90000;
// A window just shown is given this long to be drawn before it is taken.
constexpr int kSettleMs = 400;
constexpr int kPollMs = 50;

// The screen around every visible top-level window, with a margin.
bool Shoot(const QString& path) {
    QRect area;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) area |= w->frameGeometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.adjusted(-8, -8, 8, 8) & screen->geometry();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = shot.save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "cannot write", qPrintable(path));
    return saved;
}

template <class T>
T* ActiveModal() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

bool TooltipShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return true;
    return false;
}

void ShowTooltipOf(QWidget* w) {
    QToolTip::showText(w->mapToGlobal(QPoint(w->width() / 2, w->height())), w->toolTip(), w);
}

// A package file of build 1.0.0 for the simulated controller (type 2,
// hardware 1), for the question of a change from a file.
QString WritePackage(const QString& folder) {
    PackageContents contents = PackageFor(2, 1, 1, 0, 0, 4096);
    const QString path = folder + "/engine-1.0.0.zip";
    return WritePackageFile(path.toStdString(), contents).Ok() ? path : QString();
}

// One step: its name, the condition it waits for, and what it does then.
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvel_window_shots OUTDIR NAME\n");
        return 2;
    }
    const QString prefix = QString::fromLocal8Bit(argv[1]) + "/tarvel-" + QString::fromLocal8Bit(argv[2]) + "-";
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setWindowIcon(TarvelIcon());
    const uint16_t langId = SystemDefaultLanguageId();
    ChooseLanguage(LanguageOf(langId));
    InstallToolkitTranslation();
    std::vector<std::string> refused;
    const RunSettings run = LoadRunSettings(&refused);
    TarvelWindow window;
    window.Start(run, langId);
    window.show();
    QTemporaryDir files;
    const QString package = WritePackage(files.path());

    auto* list = window.findChild<QTreeWidget*>("firmwareList");
    auto* progress = window.findChild<QProgressBar*>("progress");
    auto* networkLamp = window.findChild<CColorFlag*>("networkLamp");
    auto* adapterLamp = window.findChild<CColorFlag*>("adapterLamp");
    auto* description = window.findChild<QPlainTextEdit*>("description");
    bool failed = false;
    auto shoot = [&](const char* state) { failed |= !Shoot(prefix + state + ".png"); };
    auto later = [&window](std::function<void()> fn) {
        // Modal boxes run their own loop: start them from the event loop,
        // never from inside a step.
        QMetaObject::invokeMethod(&window, std::move(fn), Qt::QueuedConnection);
    };
    auto answer = [](QMessageBox::StandardButton button) {
        if (auto* box = ActiveModal<QMessageBox>()) box->button(button)->click();
    };
    // Reports a stage of a change as a worker would (it waits for the
    // window, so never on the window's thread).
    std::thread reporter;
    QElapsedTimer sinceStep;
    auto settled = [&sinceStep](bool condition) { return condition && sinceStep.elapsed() >= kSettleMs; };

    const std::vector<Step> steps = {
        // The script's settings file holds a bad value: the start note names
        // its key.
        {"start note due", [] { return true; },
         [&] { later([&window, refused] { window.ShowStartNotes(refused); }); }},
        {"start-note", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("start-note");
             answer(QMessageBox::Ok);
         }},
        {"catalogue listed", [&] { return list->topLevelItemCount() > 0 && networkLamp->color == kColorGreen; },
         [&] {
             // The newest build selected, with its description below (the
             // window made active, as a user's click would: without a
             // window manager nothing else does).
             window.activateWindow();
             list->setFocus();
             list->setCurrentItem(list->topLevelItem(0));
             window.Controller().OnListClick(0);
         }},
        {"window", [&] { return sinceStep.elapsed() >= 1500; },
         [&] {
             shoot("window");
             later([&window] { window.Controller().OnListDblClick(0); });
         }},
        {"question", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("question");
             answer(QMessageBox::Ok);
         }},
        {"progress", [&] { return progress->value() >= progress->maximum() / 3; }, [&] { shoot("progress"); }},
        {"success", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("success");
             answer(QMessageBox::Ok);
             later([&window] { window.ShowAbout(); });
         }},
        {"about", [&] { return settled(ActiveModal<CAboutDlg>() != nullptr); },
         [&] {
             shoot("about");
             ActiveModal<CAboutDlg>()->reject();
             later([&window] { window.ShowSettings(); });
         }},
        {"settings", [&] { return settled(ActiveModal<SettingsDialog>() != nullptr); },
         [&] {
             shoot("settings");
             auto* dialog = ActiveModal<SettingsDialog>();
             dialog->findChild<QLineEdit*>("port")->setText("0");
             later([dialog] { dialog->accept(); });
         }},
        {"settings-error", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("settings-error");
             answer(QMessageBox::Ok);
         }},
        {"adapter tooltip due", [&] { return settled(ActiveModal<SettingsDialog>() != nullptr); },
         [&] { ShowTooltipOf(ActiveModal<SettingsDialog>()->findChild<QLineEdit*>("adapter")); }},
        {"adapter-tooltip", [&] { return settled(TooltipShown()); },
         [&] {
             shoot("adapter-tooltip");
             QToolTip::hideText();
             ActiveModal<SettingsDialog>()->reject();
             window.Controller().OnListClick(0);
         }},
        {"description shown", [&] { return !description->toPlainText().isEmpty(); },
         [&] {
             // The menu over the description: its own entries, then the
             // program's.
             description->selectAll();
             later([description] {
                 QWidget* viewport = description->viewport();
                 const QPoint at(viewport->width() / 3, viewport->height() / 3);
                 QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
                 QApplication::sendEvent(viewport, &event);
             });
         }},
        {"menu", [&] { return settled(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr); },
         [&] {
             shoot("menu");
             QApplication::activePopupWidget()->close();
         }},
        {"focus due", [&] { return QApplication::activePopupWidget() == nullptr; },
         [&] {
             window.activateWindow();
             adapterLamp->setFocus(Qt::TabFocusReason);
         }},
        {"focus", [&] { return settled(adapterLamp->hasFocus()); },
         [&] {
             shoot("focus");
             later([&window, package] { window.InstallFile(package); });
         }},
        {"install-question", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("install-question");
             answer(QMessageBox::Cancel);
             // The same service with a password it refuses.
             TarvelSettings refusedLogin = run.effective;
             refusedLogin.cloudPassword = "not-the-password";
             window.Controller().ApplyCloudSettings(refusedLogin);
         }},
        {"login-refused", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("login-refused");
             answer(QMessageBox::Ok);
         }},
        {"network tooltip due", [&] { return ActiveModal<QMessageBox>() == nullptr; },
         [&] { ShowTooltipOf(networkLamp); }},
        {"network-tooltip", [&] { return settled(TooltipShown()); },
         [&] {
             shoot("network-tooltip");
             QToolTip::hideText();
             // A write reported as the poll thread reports one; closing
             // the window then asks first.
             reporter = std::thread(
                 [&window] { CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &window.Controller()); });
         }},
        {"close question due", [&] { return window.Controller().ChangeRunning() && !list->isEnabled(); },
         [&] {
             reporter.join();
             later([&window] { window.reject(); });
         }},
        {"close-question", [&] { return settled(ActiveModal<QMessageBox>() != nullptr); },
         [&] {
             shoot("close-question");
             // The write fails while the question is open: the question
             // goes, the failure shows with its line below the Part's text.
             reporter = std::thread(
                 [&window] { CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 0, &window.Controller()); });
         }},
        {"failure",
         [&] {
             auto* box = ActiveModal<QMessageBox>();
             return settled(box && !(box->standardButtons() & QMessageBox::No));
         },
         [&] {
             shoot("failure");
             answer(QMessageBox::Ok);
         }},
        {"failure answered", [&] { return ActiveModal<QMessageBox>() == nullptr && list->isEnabled(); },
         [&] { reporter.join(); }},
    };

    size_t next = 0;
    QElapsedTimer overall;
    overall.start();
    sinceStep.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (next == steps.size()) {
            poll.stop();
            window.reject();
            QApplication::exit(failed ? 1 : 0);
            return;
        }
        if (overall.elapsed() > kOverallBoundMs) {
            std::fprintf(stderr, "tarvel_window_shots: gave up waiting for: %s\n", steps[next].name);
            poll.stop();
            window.reject();
            if (reporter.joinable()) reporter.detach();
            QApplication::exit(1);
            return;
        }
        if (!steps[next].ready()) return;
        steps[next].act();
        ++next;
        sinceStep.restart();
    });
    poll.start(kPollMs);
    return app.exec();
}
