// The cloud password in the Windows Credential Manager: a generic credential
// of the logged-in user, which Windows keeps encrypted with the user's
// logon secret. It never goes into the registry.
#include <windows.h>
#include <wincred.h>

#include "app/keyring/keyring.h"
#include "support/cm_secret.h"
#include "support/os/win_text_windows.h"

namespace {
// The credential's name as the Credential Manager lists it.
constexpr const wchar_t* kCredentialTarget = L"Tarvel/cloudPassword";
}  // namespace

bool KeyringReadPassword(std::string* password, std::string* error) {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(kCredentialTarget, CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = GetLastError();
        if (error)
            *error = code == ERROR_NOT_FOUND ? "no password is stored in the Windows Credential Manager"
                                             : "cannot read the Windows Credential Manager: " + wintext::ErrorText(code);
        return false;
    }
    // The blob is the UTF-16 text without a null; an odd size is not ours.
    const DWORD bytes = credential->CredentialBlobSize;
    std::wstring wide(reinterpret_cast<const wchar_t*>(credential->CredentialBlob), bytes / sizeof(wchar_t));
    // CredFree gives the blob back as it is: wiped first, as every other
    // copy made here.
    SecureZeroMemory(credential->CredentialBlob, bytes);
    CredFree(credential);
    if (bytes % sizeof(wchar_t) != 0) {
        if (error) *error = "the stored password is damaged";
        CMWipeString(wide);
        return false;
    }
    std::string narrow = wintext::Narrow(wide.c_str());
    CMWipeString(*password);
    *password = narrow;
    CMWipeString(narrow);
    CMWipeString(wide);
    return true;
}

bool KeyringWritePassword(const std::string& password, std::string* error) {
    std::wstring wide = wintext::Widen(password);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kCredentialTarget);
    credential.CredentialBlobSize = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<BYTE*>(wide.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = const_cast<wchar_t*>(L"Tarvel");
    const bool stored = CredWriteW(&credential, 0) != 0;
    const DWORD code = stored ? 0 : GetLastError();
    CMWipeString(wide);
    if (!stored && error)
        *error = "cannot store the password in the Windows Credential Manager: " + wintext::ErrorText(code);
    return stored;
}
