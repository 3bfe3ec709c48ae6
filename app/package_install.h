// "Install from file…" of the windows: the package file the user chose is
// read and checked here, then handed to the controller as a change
// (CTarvelDlg::InstallPackage); a file that is refused is recorded in the
// history as such and nothing reaches the controller.
#pragma once

#include <string>

class CTarvelDlg;

// "" when the change was handed to the controller (which asks, writes and
// tells the end as for a build of the catalogue), else the sentence that
// says why the file was refused, for a warning.
std::string InstallPackageFile(CTarvelDlg& controller, const std::string& path);
