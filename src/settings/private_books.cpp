/*
 * Hides private books behind a password lock and drives the pull-down gesture that locks and
 * unlocks them. Books are hidden while the lock flag and the security setting are both on, and
 * hiddenChanged fires when either one changes. The password is kept as a text record holding
 * scheme, iteration count, salt and PBKDF2 hash. The functions ending in InBackground and the
 * unlocking pull derive the hash on a worker, then apply the result to the settings or the lock
 * flag on the UI thread.
 */
#include "settings/private_books.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "i18n/locale_settings.h"
#include "settings/app_settings.h"

#include <QByteArray>
#include <QPromise>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

PrivateBooks &PrivateBooks::instance()
{
    static PrivateBooks books;
    return books;
}

PrivateBooks::PrivateBooks()
{
    connect(&securityEnabledSetting(), &SettingEntryBase::changed, this, &PrivateBooks::hiddenChanged);
}

void PrivateBooks::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    // Stored before the signal, so listeners that call hidden() see the new state. With the
    // security setting off the signal still fires, though hidden() stays false.
    m_locked = locked;
    Q_EMIT hiddenChanged();
}

bool PrivateBooks::hidden() const { return m_locked && securityEnabledSetting().state(); }

// ---- password ----

namespace {
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray out(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                                     iterations, EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char *>(out.data()));
    if (ok != 1)
        throw AppError(QStringLiteral("password derivation failed"));
    return out;
}

Logger &lockLog() { return Logger::get(QStringLiteral("PrivateBooks")); }

// Stores the record, then turns the lock on; false when a write failed.
bool turnLockOn(const QString &record)
{
    // Password first: in the other order a failed record write could leave the lock on with no
    // password, and PullToUnlock::run cannot unlock without a record.
    if (!writeSetting(lockPasswordSetting(), record))
        return false;
    return writeSetting(securityEnabledSetting(), true);
}

// Turns the lock off and forgets the password; false when turning it off failed.
bool turnLockOff()
{
    if (!writeSetting(securityEnabledSetting(), false))
        return false;
    // The result is ignored because the lock is already off; a record left behind is overwritten
    // by the next turnLockOn.
    writeSetting(lockPasswordSetting(), QString());
    return true;
}

// The key derivation takes a good part of a second: it runs on a worker, then apply takes its
// result on the UI thread (the fallback when it failed, the failure logged). The future ends with
// apply's answer.
template <class T, class Apply>
QFuture<bool> afterDerivation(std::function<T()> derivation, T fallback, Apply apply, const QString &failure)
{
    // QPromise can only be moved, but finish is copied into fail and both must reach the same
    // promise.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto finish = [promise, apply, failure](const T &value) {
        // Stays false when apply throws, so the future still ends with an answer. addResult comes
        // before finish because a finished future takes no more results.
        bool ok = false;
        try {
            ok = apply(value);
        } catch (const std::exception &e) {
            lockLog().error(failure, e);
        }
        promise->addResult(ok);
        promise->finish();
    };
    auto fail = [finish, fallback, failure](std::exception_ptr error) {
        lockLog().error(failure, error);
        // apply runs after a failure as well, with the fallback, so a waiting pull still gets its
        // done(false).
        finish(fallback);
    };
    try {
        whenDone(runInBackground(std::move(derivation)), &PrivateBooks::instance(), finish, fail);
    } catch (...) {
        fail(std::current_exception());
    }
    return promise->future();
}
} // namespace

SettingEntry<QString> &lockPasswordSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("security.password"), QString());
    return entry;
}

QString hashLockPassword(const QString &password, int iterations)
{
    if (iterations < 1)
        throw AppError(QStringLiteral("bad iteration count"));
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        throw AppError(QStringLiteral("no random bytes for the salt"));
    const QByteArray hash = derive(password, salt, iterations);
    // Base64 contains no "$", so the record splits back into exactly four parts. With 100000
    // iterations it is 90 characters: 13 for the scheme, 6 for the count, 24 for the salt, 44 for
    // the hash and 3 separators.
    return QStringList { kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                         QString::fromLatin1(hash.toBase64()) }
        .join(QLatin1Char('$'));
}

bool verifyLockPassword(const QString &password, const QString &record)
{
    const QStringList parts = record.split(QLatin1Char('$'));
    // A malformed or unknown record counts as a wrong password. The iteration count comes from the
    // record, so records made with another count still verify.
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // The comparison below reads kHashBytes from both sides, so a shorter hash must be refused
    // here. CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    try {
        const QByteArray actual = derive(password, salt, iterations);
        return CRYPTO_memcmp(actual.constData(), expected.constData(), kHashBytes) == 0;
    } catch (const std::exception &e) {
        lockLog().error(QStringLiteral("password check failed"), e);
        return false;
    }
}

bool hasLockPassword() { return !readSetting(lockPasswordSetting()).isEmpty(); }

bool enablePrivateBookLock(const QString &password, int iterations)
{
    if (password.isEmpty())
        return false;
    QString record;
    try {
        record = hashLockPassword(password, iterations);
    } catch (const std::exception &e) {
        lockLog().error(QStringLiteral("cannot hash the lock password"), e);
        return false;
    }
    return turnLockOn(record);
}

bool disablePrivateBookLock(const QString &password)
{
    const QString record = readSetting(lockPasswordSetting());
    if (!record.isEmpty() && !verifyLockPassword(password, record))
        return false;
    return turnLockOff();
}

QFuture<bool> enablePrivateBookLockInBackground(const QString &password, int iterations)
{
    if (password.isEmpty())
        return QtFuture::makeReadyFuture(false);
    // The empty fallback stands for a failed hash; apply refuses it, so neither the record nor the
    // setting is touched.
    return afterDerivation<QString>(
        [password, iterations] { return hashLockPassword(password, iterations); }, QString(),
        [](const QString &record) { return !record.isEmpty() && turnLockOn(record); },
        QStringLiteral("cannot hash the lock password"));
}

QFuture<bool> disablePrivateBookLockInBackground(const QString &password)
{
    const QString record = readSetting(lockPasswordSetting());
    if (record.isEmpty())
        return QtFuture::makeReadyFuture(turnLockOff());
    return afterDerivation<bool>([password, record] { return verifyLockPassword(password, record); }, false,
                                 [](bool right) { return right && turnLockOff(); }, QStringLiteral("password check failed"));
}

bool checkBiometricAvailable() { return false; }

bool authenticateBiometric(const QString &) { return false; }

// ---- pull-down ----

QString pullToUnlockLabel(PullState state, bool startedLocked, bool succeeded)
{
    // Holding the pointer keeps these translations alive for the call even if the language changes
    // meanwhile.
    const std::shared_ptr<const Translations> tr = currentTranslations();
    switch (state) {
    case PullState::armed:
        return startedLocked ? tr->keyText("pulldown_release_unlock") : tr->keyText("pulldown_release_lock");
    case PullState::ready:
    case PullState::processing:
    case PullState::processed:
        return startedLocked ? tr->keyText("pulldown_unlocking") : tr->keyText("pulldown_locking");
    case PullState::done:
        if (startedLocked)
            return succeeded ? tr->keyText("pulldown_unlock_success") : tr->keyText("pulldown_unlock_fail");
        return tr->keyText("pulldown_lock_success");
    default:
        return startedLocked ? tr->keyText("pulldown_pull_unlock") : tr->keyText("pulldown_pull_lock");
    }
}

bool pullToUnlockIconOpen(PullState state, bool startedLocked, bool succeeded)
{
    // Until the pull is done the icon shows the state it started from. A pull that started locked
    // goes from closed to open on success and stays closed on failure; one that started unlocked
    // goes from open to closed.
    if (state == PullState::done)
        return startedLocked && succeeded;
    return !startedLocked;
}

// The lock state is copied at the start, so run keeps its direction even if the flag changes
// during the gesture. books is held by reference and must outlive the pull.
PullToUnlock::PullToUnlock(PrivateBooks &books) : m_books(books), m_pullStartedLocked(books.locked()) {}

void PullToUnlock::run(const PasswordPrompt &askPassword, const std::function<void(bool)> &done)
{
    if (!m_pullStartedLocked) {
        // The books are shown and the pull locks them: no password needed.
        m_books.setLocked(true);
        m_unlockSucceeded = true;
        done(true);
        return;
    }
    const QString record = readSetting(lockPasswordSetting());
    if (record.isEmpty() || !askPassword) {
        m_unlockSucceeded = false;
        done(false);
        return;
    }
    // Shared by the copies of the callback, so only the first answer counts. alive expires with
    // m_alive, after which this must not be touched.
    auto finished = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = m_alive;
    askPassword([this, alive, record, done, finished](std::optional<QString> password) -> QFuture<void> {
        if (*finished || alive.expired())
            return QtFuture::makeReadyFuture();
        *finished = true;
        // An absent password fails the pull without a check; an empty one is still verified.
        if (!password) {
            m_unlockSucceeded = false;
            done(false);
            return QtFuture::makeReadyFuture();
        }
        // The lock flag changes only once the check is done.
        return QFuture<void>(afterDerivation<bool>(
            [password = *password, record] { return verifyLockPassword(password, record); }, false,
            [this, alive, done](bool right) {
                // Checked again because the pull may have been destroyed while the worker was
                // deriving.
                if (alive.expired())
                    return false;
                // Set before setLocked, whose signal runs listeners that may read the outcome;
                // done comes last, when both are up to date.
                m_unlockSucceeded = right;
                if (right)
                    m_books.setLocked(false);
                done(right);
                return right;
            },
            QStringLiteral("password check failed")));
    });
}
