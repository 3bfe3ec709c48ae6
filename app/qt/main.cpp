// tarvel: the dialog.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "app/change_record.h"
#include "app/history.h"
#include "app/language.h"
#include "app/log_file.h"
#include "app/qt/qt_language.h"
#include "app/qt/qt_settings.h"
#include "app/qt/qt_texts.h"
#include "app/qt/tarvel_window.h"
#include "support/cm_process.h"
#include "support/cm_socket.h"
#include "tarvel_version.h"

namespace {

// --help and --version are answered before the toolkit starts, so that they
// work without a display (where the toolkit would abort) and never open the
// window. Every other argument is the toolkit's (-platform, -style, ...).
// -1 when the window is to run, else the exit status.
int AnswerOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(QtTextOf(QtTextId::Usage), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("tarvel %s\n", TARVEL_VERSION);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = AnswerOptions(argc, argv); status >= 0) return std::fflush(stdout) == 0 ? status : 1;
    // The password is held in memory while the tool runs: no core of it.
    CMDisableCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setWindowIcon(TarvelIcon());
    if (!CMSocketStartup()) {
        std::fprintf(stderr, "%s", QtTextOf(QtTextId::SocketsFailed));
        return 1;
    }
    const uint16_t langId = SystemDefaultLanguageId();
    ChooseLanguage(LanguageOf(langId));
    if (!InstallToolkitTranslation())
        std::fprintf(stderr, "%s", QtTextOf(QtTextId::ToolkitTranslationMissing));
    std::vector<std::string> refused;
    const RunSettings settings = LoadRunSettings(&refused);
    for (const std::string& r : refused) std::fprintf(stderr, QtTextOf(QtTextId::SettingIgnored), r.c_str());

    // Declared first, so that they outlive the window that records into them.
    const LogOffAtExit logOff;
    StartWindowLog();
    FileHistory history(HistoryFilePath());
    TarvelWindow window;
    window.SetHistory(&history);
    window.Start(settings, langId);
    window.show();
    // A desktop user never sees standard error: what was refused, and a
    // missing login, are said once in the window, once it is up.
    QTimer::singleShot(0, &window, [&window, refused] { window.ShowStartNotes(refused); });
    return app.exec();
}
