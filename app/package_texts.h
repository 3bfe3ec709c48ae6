// What the user is told about a package file that was refused or could not
// be written, in English or Chinese, for the window and tarvel-cli alike.
#pragma once

#include <string>

#include "package/package_problem.h"

// One sentence naming what is wrong (the detail, made printable, included).
std::string PackageProblemText(const PackageProblem& problem);

// The package's device does not match the connected controller's.
std::string PackageMismatchText(unsigned fileType, unsigned fileHardware, unsigned deviceType, unsigned deviceHardware);

// A package file chosen in a window was refused: "Cannot install FILE: WHY".
std::string PackageInstallRefusedText(const std::string& file, const std::string& why);
