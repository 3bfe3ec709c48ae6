// The application manifest as the built programs carry it: resource 1 of
// type RT_MANIFEST in tarvel.exe and tarvel-cli.exe, read as Windows reads
// it, with the common controls of version 6, per-monitor DPI awareness and
// the supported versions of Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ManifestOf(const std::string& program) {
    HMODULE module =
        LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return "";
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = LoadResource(module, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

TEST(ApplicationManifest, BothProgramsCarryIt) {
    const char* required[] = {
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        ">PerMonitorV2, PerMonitor</dpiAwareness>",
        ">true/pm</dpiAware>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
        "<requestedExecutionLevel level=\"asInvoker\"",
    };
    for (const char* program : {"/app/win32/tarvel.exe", "/app/cli/tarvel-cli.exe"}) {
        const std::string manifest = ManifestOf(std::string(TARVEL_BINARY_DIR) + program);
        ASSERT_FALSE(manifest.empty()) << program << " has no manifest resource";
        for (const char* text : required) EXPECT_NE(manifest.find(text), std::string::npos) << program << ": " << text;
    }
}

}  // namespace
