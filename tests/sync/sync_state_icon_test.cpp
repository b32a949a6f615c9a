#include "sync/ui/sync_state_icon.h"

#include "sync_devices.h"

#include <gtest/gtest.h>

namespace {

const QString kBook = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// A book the store lacks, so its pull fails and leaves its error on the resource.
TEST(SyncStateIconTest, FollowsThePullOfTheItem)
{
    const QString store = testenv::makeTempDir(QStringLiteral("iconstore"));
    useDevice(testenv::makeTempDir(QStringLiteral("icon")));
    configureLocalStore(store);
    historyCount();
    runPass(); // a good pass clears any earlier error, which would show the plain cloud
    SyncStateIcon icon(QStringLiteral("book"), kBook);
    EXPECT_EQ(icon.view(), (SyncIconView { SyncIconView::Cloud, 0 }));

    SyncResource pull;
    pull.syncType = SyncResource::Pull;
    pull.type = QStringLiteral("book");
    pull.id = kBook;
    pull.totalBytes = 1024;
    SyncController::instance().enqueueSyncResource(pull);
    EXPECT_EQ(icon.view().kind, SyncIconView::Spinning); // queued, nothing moved yet
    EXPECT_TRUE(waitForResource(pull).has_value());
    EXPECT_EQ(icon.view().kind, SyncIconView::Error);
    EXPECT_EQ(syncIconViewFor(QStringLiteral("book"), QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")).kind, SyncIconView::Cloud);
    awaitServingEvents(SyncController::instance().runCompletion());
    runPass(); // the failed pull is dropped
    EXPECT_EQ(icon.view().kind, SyncIconView::Cloud);
    ServiceLocator::instance().reset();
}

} // namespace
