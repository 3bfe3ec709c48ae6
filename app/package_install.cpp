#include "app/package_install.h"

#include "app/ui_texts.h"
#include "app/tarvel_dlg.h"
#include "package/package_file.h"

std::string InstallPackageFile(CTarvelDlg& controller, const std::string& path) {
    PackageContents contents;
    std::string sha;
    const PackageProblem problem = ReadPackageFile(path, &contents, &sha);
    // The history names the file with its digest whenever it could be read.
    const std::string source = "file " + path + (sha.empty() ? "" : " sha256:" + sha);
    if (!problem.Ok()) {
        const std::string why = PackageProblemText(problem);
        controller.RecordRefusedFile(source, why);
        return PackageInstallRefusedText(path, why);
    }
    controller.InstallPackage(contents, source);
    return "";
}
