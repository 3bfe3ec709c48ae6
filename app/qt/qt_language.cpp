#include "app/qt/qt_language.h"

#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallToolkitTranslation() {
    if (!ChineseChosen()) return true;
    // The window's Chinese is simplified Chinese for both identifiers that
    // choose it (2052 and 3076): the buttons follow it, so they are never
    // in the traditional script beside simplified labels.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // qt_zh_CN is the toolkit's catalogue that pulls in qtbase_zh_CN (where
    // the standard buttons are) and the module catalogues beside it.
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
