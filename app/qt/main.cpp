// tarvel: the dialog.
#include <QApplication>
#include <QTimer>
#include <cstdio>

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

int main(int argc, char** argv) {
    // The password is held in memory while the tool runs: no core of it.
    CMDisableCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setWindowIcon(TarvelIcon());
    if (!CMSocketStartup()) {
        std::fprintf(stderr, "%s", QtTextOf(QtTextId::SocketsFailed, false));
        return 1;
    }
    const uint16_t langId = SystemDefaultLanguageId();
    const bool chinese = IsChineseLanguage(langId);
    if (!InstallToolkitTranslation(chinese))
        std::fprintf(stderr, "%s", QtTextOf(QtTextId::ToolkitTranslationMissing, chinese));
    std::vector<std::string> refused;
    const RunSettings settings = LoadRunSettings(&refused, chinese);
    for (const std::string& r : refused) std::fprintf(stderr, QtTextOf(QtTextId::SettingIgnored, chinese), r.c_str());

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
