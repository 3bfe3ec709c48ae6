// The window's cold start: the start-up of the tarvel program (app/qt/main.cpp),
// step for step, with one observer added that prints a line the moment the
// firmware list is first drawn with rows in it, and one the moment the
// window is first drawn at all. The benchmark driver starts it on the
// offscreen platform and timestamps the lines from the exec.
//
//   window_start            the real window: prints "window_drawn", then
//                           "catalogue_drawn ROWS"
//   window_start --empty    the toolkit alone: a dialog with one line of
//                           text (so that the fonts are set up, as for any
//                           window with words in it), drawn once; prints
//                           "window_drawn": what the toolkit's own start
//                           costs on this machine, before any of ours
//
// Settings come from the environment as for tarvel (TARVEL_CLOUD_HOST, ...).
// Ends once the list was drawn (or after kGiveUp).
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/language.h"
#include "app/qt/qt_language.h"
#include "app/qt/qt_settings.h"
#include "app/qt/tarvel_window.h"
#include "support/cm_socket.h"

namespace {

// Long enough for a device and a login on a loaded machine; the driver
// reports a row that never came as failed.
constexpr std::chrono::seconds kGiveUp{30};

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Prints once when the watched widget paints: with `list` set, only a
// paint of the list with rows in it counts.
class FirstPaint : public QObject {
public:
    FirstPaint(const char* line, QTreeWidget* list) : line_(line), list_(list) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint && (!list_ || list_->topLevelItemCount() > 0)) {
            done_ = true;
            if (list_) {
                char text[64];
                std::snprintf(text, sizeof text, "%s %d", line_, list_->topLevelItemCount());
                Say(text);
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            } else {
                Say(line_);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const char* line_;
    QTreeWidget* list_;
    bool done_ = false;
};

int EmptyDialog() {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Tarvel"), &dialog));
    FirstPaint drawn("window_drawn", nullptr);
    dialog.installEventFilter(&drawn);
    dialog.resize(520, 480);
    dialog.show();
    // The first paint comes from the event loop; quit after it.
    QTimer::singleShot(0, qApp, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--empty") == 0) return EmptyDialog();

    // As tarvel's main, without the history and the start notes (neither
    // is on the way to the list).
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setWindowIcon(TarvelIcon());
    if (!CMSocketStartup()) return 1;
    const uint16_t langId = SystemDefaultLanguageId();
    ChooseLanguage(LanguageOf(langId));
    InstallToolkitTranslation();
    std::vector<std::string> refused;
    const RunSettings settings = LoadRunSettings(&refused);

    TarvelWindow window;
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("firmwareList"));
    if (!list) return 1;
    FirstPaint windowDrawn("window_drawn", nullptr);
    FirstPaint listDrawn("catalogue_drawn", list);
    window.installEventFilter(&windowDrawn);
    list->viewport()->installEventFilter(&listDrawn);
    window.Start(settings, langId);
    window.show();
    QTimer::singleShot(kGiveUp, &app, [] {
        Say("gave_up");
        QCoreApplication::exit(1);
    });
    const int status = QApplication::exec();
    window.done(0);
    return status;
}
