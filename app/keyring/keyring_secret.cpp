// The keyring through libsecret (the Secret Service of the desktop session),
// for tarvel-cli: a headless host must not need Qt to read the password.
//
// The entry is the one the window writes through QtKeychain, whose
// Secret Service backend stores it under the schema "org.qt.keychain" with
// the attributes user = key, server = service and type = "plaintext" (text
// data). Looking up the same attributes here finds the password the user
// saved in the window's settings. (On a KDE desktop without the Secret
// Service, QtKeychain keeps it in KWallet instead, which only the window
// reads; tarvel-cli then takes TARVEL_CLOUD_PASSWORD.)
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/keyring/keyring.h"

namespace {

// A keyring daemon that is being started can take a few seconds; one that
// never answers must not hold the program for D-Bus's own 25 s.
constexpr std::chrono::milliseconds kKeyringTimeout{5000};

// QtKeychain's schema and the type it gives text data.
constexpr const char* kSchemaName = "org.qt.keychain";
constexpr const char* kTextType = "plaintext";

const SecretSchema* QtKeychainSchema() {
    static const SecretSchema schema = {
        kSchemaName,
        SECRET_SCHEMA_NONE,
        {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A cancellable that cancels itself when the time is up, so that the
// library's blocking call returns with an error instead of waiting on.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
        watch_ = std::thread([this, timeout] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wake_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watch_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* Cancellable() const { return cancellable_; }
    bool Expired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watch_;
};

// The error's text, freed here; a cancelled call is the time-out.
void TakeError(GError* gerror, const Deadline& deadline, std::string* error) {
    if (error) *error = deadline.Expired() ? "the keyring did not answer" : gerror ? gerror->message : "unknown error";
    if (gerror) g_error_free(gerror);
}

}  // namespace

bool KeyringReadPassword(std::string* password, std::string* error) {
    Deadline deadline(kKeyringTimeout);
    GError* gerror = nullptr;
    gchar* found = secret_password_lookup_sync(QtKeychainSchema(), deadline.Cancellable(), &gerror, "user",
                                               kKeyringKey, "server", kKeyringService, "type", kTextType, nullptr);
    if (gerror) {
        TakeError(gerror, deadline, error);
        return false;
    }
    if (!found) {
        if (error) *error = "the keyring holds no password for Tarvel";
        return false;
    }
    *password = found;
    secret_password_free(found);
    return true;
}

bool KeyringWritePassword(const std::string& password, std::string* error) {
    Deadline deadline(kKeyringTimeout);
    GError* gerror = nullptr;
    const std::string label = std::string(kKeyringKey) + "@" + kKeyringService;
    const gboolean stored = secret_password_store_sync(
        QtKeychainSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), deadline.Cancellable(),
        &gerror, "user", kKeyringKey, "server", kKeyringService, "type", kTextType, nullptr);
    if (!stored) {
        TakeError(gerror, deadline, error);
        return false;
    }
    return true;
}
