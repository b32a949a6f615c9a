#pragma once

#include <QList>
#include <QString>

// Things start-up repaired or found that the user must hear of once (a damaged settings file set
// aside, a library started empty). Both languages are kept, since start-up runs before the
// interface language is known; the window shows them once it is up.
struct StartupNotice {
    QString zh;
    QString en;
    QString text() const; // in the current interface language
};

void addStartupNotice(StartupNotice notice);
// The notices so far, left in place.
QList<StartupNotice> pendingStartupNotices();
// The notices so far, in order; the list is empty afterwards.
QList<StartupNotice> takeStartupNotices();
