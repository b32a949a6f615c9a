#pragma once

#include "settings/setting_entry.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The private-book lock flag (in memory only: every start begins locked) and the flag derived from
// it: private books and tags are hidden while the lock is on ("security.enabled") and locked.
class PrivateBooks : public QObject {
    Q_OBJECT
public:
    static PrivateBooks &instance();
    bool locked() const { return m_locked; }
    void setLocked(bool locked);
    // locked when "security.enabled" is true, otherwise false.
    bool hidden() const;

Q_SIGNALS:
    // After any change of the lock or of "security.enabled".
    void hiddenChanged();

private:
    PrivateBooks();
    bool m_locked = true;
};

inline bool privateBooksHidden() { return PrivateBooks::instance().hidden(); }

// ---- the lock password ----
// This platform has no biometric service, so the lock is guarded by a password of the user's,
// kept only as a salted PBKDF2-SHA256 hash: "pbkdf2-sha256$<iterations>$<salt>$<hash>" (Base64).

// "security.password": the hash record; empty when no password is set.
SettingEntry<QString> &lockPasswordSetting();

inline constexpr int kLockPasswordIterations = 600000;

// A new record for the password with a fresh random salt. Throws AppError when no random bytes
// can be had or the derivation fails.
QString hashLockPassword(const QString &password, int iterations = kLockPasswordIterations);
// True only when the record is well formed and the password derives the same hash.
bool verifyLockPassword(const QString &password, const QString &record);

bool hasLockPassword();
// Turning the lock on: stores the password's hash, then "security.enabled" true. False (nothing
// turned on) for an empty password or a failed write.
bool enablePrivateBookLock(const QString &password, int iterations = kLockPasswordIterations);
// Turning the lock off needs the password when one is set; the hash is removed with it, so the
// next turning on asks for a new one. False when the password is wrong or a write failed.
bool disablePrivateBookLock(const QString &password);
// Whether turning the lock off asks for the password.
inline bool disablingLockNeedsPassword() { return hasLockPassword(); }
// The same two, called on the UI thread: the key derivation runs on a worker so that the window
// stays responsive, the settings are written on the UI thread afterwards. Each future ends with
// the answer above once the writes are done; it needs the UI thread's event loop to get there.
QFuture<bool> enablePrivateBookLockInBackground(const QString &password, int iterations = kLockPasswordIterations);
QFuture<bool> disablePrivateBookLockInBackground(const QString &password);

// ---- biometrics ----
// No biometric service exists on this platform: both answer false.
bool checkBiometricAvailable();
bool authenticateBiometric(const QString &reason);

// ---- the pull-down lock of the bookshelf ----

// The states of the pull control.
enum class PullState { inactive, drag, armed, ready, processing, processed, done };

// The header's line for a state.
QString pullToUnlockLabel(PullState state, bool pullStartedLocked, bool unlockSucceeded);
// True for the open-lock icon, false for the closed one.
bool pullToUnlockIconOpen(PullState state, bool pullStartedLocked, bool unlockSucceeded);

// The per-view state of a pull and the pull's action.
class PullToUnlock {
public:
    // Takes the lock password the user gave (none when the user cancelled) and returns the check it
    // started; the prompt may stay open until that is done.
    using PasswordAnswer = std::function<QFuture<void>(std::optional<QString>)>;
    // Asks the user for the lock password and hands it to the answer.
    using PasswordPrompt = std::function<void(PasswordAnswer answer)>;

    explicit PullToUnlock(PrivateBooks &books = PrivateBooks::instance());

    bool pullStartedLocked() const { return m_pullStartedLocked; }
    bool unlockSucceeded() const { return m_unlockSucceeded; }
    // Every drag step: the pull starts from the current lock flag.
    void dragStep() { m_pullStartedLocked = m_books.locked(); }

    // The pull action. Locking needs nothing. Unlocking asks for the password and unlocks only
    // when it is the right one (checked on a worker); with no password set it fails.
    // done(success) runs once, on the UI thread.
    void run(const PasswordPrompt &askPassword, const std::function<void(bool)> &done);

private:
    PrivateBooks &m_books;
    // Gone with this object, so a late answer of the prompt does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_pullStartedLocked;
    bool m_unlockSucceeded = false;
};
