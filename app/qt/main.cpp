// tarvel: the dialog.
#include <QApplication>
#include <cstdio>

#include "app/language.h"
#include "app/qt/qt_language.h"
#include "app/qt/qt_settings.h"
#include "app/qt/tarvel_window.h"
#include "support/cm_socket.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setWindowIcon(TarvelIcon());
    if (!CMSocketStartup()) {
        std::fprintf(stderr, "tarvel: the socket layer could not be started\n");
        return 1;
    }
    std::vector<std::string> warnings;
    const TarvelSettings settings = LoadRunSettings(&warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "tarvel: setting ignored (%s)\n", w.c_str());

    const uint16_t langId = SystemDefaultLanguageId();
    if (!InstallToolkitTranslation(IsChineseLanguage(langId)))
        std::fprintf(stderr, "tarvel: the toolkit's Chinese texts are not installed (qt6-translations-l10n): "
                             "standard buttons stay English\n");
    TarvelWindow window;
    window.Start(settings, langId);
    window.show();
    return app.exec();
}
