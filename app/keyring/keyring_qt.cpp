// The keyring through QtKeychain (Secret Service, KWallet, or the platform's
// own store). Its jobs report through signals, so each call runs a short
// event loop of its own; a keyring that does not answer is given up on.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

#include "app/keyring/keyring.h"
#include "support/cm_secret.h"

namespace {

// A keyring daemon that is being started can take a few seconds.
constexpr int kKeyringTimeoutMs = 5000;

// QtKeychain needs an application object for its event loop; a program
// without one (the terminal front end) gets a core application here.
void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "tarvel";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Runs the job to its end (or the time-out); true when it finished.
bool RunJob(QKeychain::Job* job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) loop.exec();
    return finished;
}

// Whether the job ran and succeeded; *error (when given) says why not.
bool JobSucceeded(QKeychain::Job* job, bool finished, std::string* error) {
    if (!finished) {
        if (error) *error = "the keyring did not answer";
        return false;
    }
    if (job->error() != QKeychain::NoError) {
        if (error) *error = job->errorString().toStdString();
        return false;
    }
    return true;
}

// A job that has not finished may still be answered; it goes when it is.
void ReleaseJob(QKeychain::Job* job, bool finished) {
    if (finished) delete job;
    else job->setAutoDelete(true);
}

}  // namespace

bool KeyringReadPassword(std::string* password, std::string* error) {
    EnsureApplication();
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeyringService));
    job->setAutoDelete(false);
    job->setKey(QString::fromLatin1(kKeyringKey));
    const bool finished = RunJob(job);
    const bool ok = JobSucceeded(job, finished, error);
    if (ok) {
        // Each of these copies is ours alone, so each is wiped in place; the
        // job's own copy goes with the job.
        QString text = job->textData();
        QByteArray utf8 = text.toUtf8();
        password->assign(utf8.constData(), static_cast<size_t>(utf8.size()));
        CMWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
        CMWipe(utf8.data(), static_cast<size_t>(utf8.size()));
    }
    ReleaseJob(job, finished);
    return ok;
}

bool KeyringWritePassword(const std::string& password, std::string* error) {
    EnsureApplication();
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeyringService));
    job->setAutoDelete(false);
    job->setKey(QString::fromLatin1(kKeyringKey));
    // Never fall back to a plain settings file.
    job->setInsecureFallback(false);
    QString text = QString::fromStdString(password);
    job->setTextData(text);
    CMWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    const bool finished = RunJob(job);
    const bool ok = JobSucceeded(job, finished, error);
    ReleaseJob(job, finished);
    return ok;
}
