// A fresh folder for one test's files, removed with them when the test is
// done. POSIX (mkdtemp): the tests that use it run on Linux.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace testutil {

class TempDir {
public:
    // <parent>/<name>XXXXXX, made with mkdtemp so that tests side by side
    // never share one; Root() is empty when it could not be made.
    explicit TempDir(const std::string& parent = std::filesystem::temp_directory_path().string(),
                     const std::string& name = "tarvel-test-") {
        std::string pattern = parent + "/" + name + "XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Root() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file below the folder, making the folders on its way.
    void Write(const std::string& relative, const std::string& content) const {
        const auto path = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

private:
    std::string path_;
};

}  // namespace testutil
