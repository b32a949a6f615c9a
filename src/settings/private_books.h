#pragma once

#include <QObject>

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
