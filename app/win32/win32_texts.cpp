#include "app/win32/win32_texts.h"

#include "app/language.h"

#include <cstddef>
#include <iterator>

namespace {

using Pair = TextPair;

// In the order of Win32TextId.
constexpr Pair kTexts[] = {
    {"Set cloudAccount under HKEY_CURRENT_USER\\Software\\Tarvel; the password is the credential "
     "Tarvel/cloudPassword in the Windows Credential Manager.",
     "请在注册表 HKEY_CURRENT_USER\\Software\\Tarvel 中设置 cloudAccount; 密码是 Windows "
     "凭据管理器中的 Tarvel/cloudPassword。"},
    {"Install from &file…", "从文件安装(&F)…"},
    {"Install from file", "从文件安装"},
    {"Package files (*.cab)", "固件包 (*.cab)"},
    {"All files (*.*)", "所有文件 (*.*)"},
};

static_assert(std::size(kTexts) == static_cast<size_t>(Win32TextId::AllFilesFilter) + 1,
              "one text pair per Win32TextId");

}  // namespace

const char* Win32TextOf(Win32TextId id) {
    return Pick(kTexts[static_cast<int>(id)]);
}
