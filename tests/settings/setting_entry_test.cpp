/*
 * Exercises typed settings against a real store on disk. The storage tests begin with a fresh data
 * root, write through entries, then compare what an entry reads, its in-memory state, the raw
 * value in the "settings" box and the captured log. Entries outlive a single test while the store
 * beneath them is replaced, so each storage test has to set up its own stored values first. Synced
 * entries add a companion time and a shared sign, and the import tests rely on both to tell a
 * local write from an imported one.
 */
#include "app/core/background.h"
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "settings/setting_entry.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "sync/sync_controller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {
// The box is looked up on each call instead of being cached, because tests close and reopen the
// store between uses. The result is dereferenced unchecked, so the store must be open before this
// is called.
Box &settingsBox() { return *boxes::find(QStringLiteral("settings")); }

// A record setting stored as JSON text, synced like "profile".
struct Goal {
    // Goal {} is the entry's default, so a missing record reads as 30 minutes.
    int minutes = 30;
};
// The entry is defined on the first call and shared by later tests through the static reference.
// Its in-memory state therefore lives longer than the store of any one test.
SettingEntry<Goal> &goalSetting()
{
    static SettingEntry<Goal> &entry = defineSyncedSetting<Goal>(
        QStringLiteral("test.goal"), Goal {},
        [](const QVariant &stored) -> std::optional<Goal> {
            // Text without the exact prefix is rejected with nullopt. The prefix allows no spaces,
            // so it must stay in step with the encoder below.
            const QString text = settings::detail::storedText(stored);
            if (!text.startsWith(QStringLiteral("{\"minutes\":")))
                return std::nullopt;
            // The prefix is 11 characters long: for {"minutes":45} mid(11) leaves 45} and
            // chopped(1) drops the brace, giving 45. toInt() yields 0 for text that is no number,
            // so such a record decodes to 0 minutes and is not rejected.
            return Goal { text.mid(11).chopped(1).toInt() };
        },
        [](const Goal &g) -> std::optional<QVariant> {
            // Negative goals have no stored form: the box refuses the bytes, so the write fails.
            if (g.minutes < 0)
                return QVariant(QByteArray("bad"));
            // Goal { 45 } becomes {"minutes":45}, the compact form the decoder's fixed offset
            // depends on.
            return QVariant(QStringLiteral("{\"minutes\":%1}").arg(g.minutes));
        });
    return entry;
}
} // namespace

TEST(Settings, OpenStoreOpensTheThreeBoxesInTheDatabasesFolder)
{
    const QString root = testenv::useFreshSettingsStore();
    for (const char *name : { "settings", "delete_log", "create_log" }) {
        Box *box = boxes::find(QString::fromLatin1(name));
        // A fatal check, since the next line dereferences the pointer.
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->filePath(), root + QStringLiteral("/databases/") + QLatin1String(name) + QStringLiteral(".box"));
    }
}

TEST(Settings, PlainValuesReadDefaultsAndRoundTrip)
{
    testenv::useFreshSettingsStore();
    auto &flag = defineSetting<bool>(QStringLiteral("test.flag"), true);
    auto &count = defineSetting<qint64>(QStringLiteral("test.count"), -1);
    auto &width = defineSetting<double>(QStringLiteral("test.width"), 150.0);
    auto &name = defineSetting<QString>(QStringLiteral("test.name"), QStringLiteral("x"));
    EXPECT_TRUE(readSetting(flag));
    EXPECT_EQ(readSetting(count), -1);
    EXPECT_EQ(readSetting(width), 150.0);
    EXPECT_EQ(readSetting(name), QStringLiteral("x"));
    // Reading a default must not write it: the key stays absent until the first explicit write.
    EXPECT_FALSE(settingsBox().contains(QStringLiteral("test.flag")));

    // Writing the default stores it.
    EXPECT_TRUE(writeSetting(flag, true));
    EXPECT_EQ(settingsBox().get(QStringLiteral("test.flag")), QVariant(true));
    EXPECT_TRUE(writeSetting(flag, false));
    EXPECT_TRUE(writeSetting(count, qint64(7)));
    // The function receives the current value, so 7 becomes 21, which is what the reopened store
    // must return below.
    EXPECT_TRUE(updateSetting(count, [](qint64 v) { return v * 3; }));
    EXPECT_TRUE(writeSetting(width, 212.5));
    EXPECT_TRUE(writeSetting(name, QStringLiteral("第二")));

    // Read back from a reopened store, not from memory.
    boxes::closeAll();
    // The references obtained before closeAll() are used again from here on, so an entry has to
    // find the reopened box and not hold on to the closed one.
    openSettingsStore();
    EXPECT_FALSE(readSetting(flag));
    EXPECT_EQ(readSetting(count), 21);
    EXPECT_EQ(readSetting(width), 212.5);
    EXPECT_EQ(readSetting(name), QStringLiteral("第二"));
    // A second definition with the same key and type returns the first entry, and its differing
    // default of false does not produce another one.
    EXPECT_EQ(&defineSetting<bool>(QStringLiteral("test.flag"), false), &flag); // one entry per key
    // The same key with another value type is a programming error and throws, because one key
    // cannot serve two types.
    EXPECT_THROW(defineSetting<QString>(QStringLiteral("test.flag"), QString()), AppError);
}

TEST(Settings, AStoredValueOfAnotherTypeReadsAsTheDefaultWithAWarning)
{
    testenv::useFreshSettingsStore();
    auto &flag = defineSetting<bool>(QStringLiteral("test.typed"), true);
    // Put straight into the box, since the typed entry offers no way to store text under a bool
    // key.
    settingsBox().put(QStringLiteral("test.typed"), QStringLiteral("yes"));
    testenv::LogCapture log;
    EXPECT_TRUE(readSetting(flag));
    EXPECT_TRUE(log.contains(QStringLiteral("error getting preference[test.typed]: "), LogLevel::Warning));
    // Stops the test here if nothing was logged, because last() needs a non-empty list.
    ASSERT_FALSE(log.records().isEmpty());
    EXPECT_FALSE(log.records().last().trace.isEmpty());
}

TEST(Settings, ReadsWithoutAnOpenStoreGiveTheDefault)
{
    testenv::useFreshDataRoot();
    // Boxes left open by an earlier test would make the store usable, so they are closed before
    // the entry is read.
    boxes::closeAll();
    auto &flag = defineSetting<bool>(QStringLiteral("test.closed"), true);
    testenv::LogCapture log;
    EXPECT_TRUE(readSetting(flag));
    // A write without a store reports failure through its return value and a log line, not through
    // an exception.
    EXPECT_FALSE(writeSetting(flag, false));
    EXPECT_TRUE(log.contains(QStringLiteral("error getting preference[test.closed]")));
    EXPECT_TRUE(log.contains(QStringLiteral("error updating preference[test.closed]")));
}

TEST(Settings, EnumerationsAreStoredByName)
{
    testenv::useFreshSettingsStore();
    EXPECT_EQ(readSetting(themeModeSetting()), ThemeMode::system);
    EXPECT_TRUE(writeSetting(themeModeSetting(), ThemeMode::dark));
    EXPECT_EQ(settingsBox().get(QStringLiteral("themeMode")), QVariant(QStringLiteral("dark")));
    EXPECT_EQ(readSetting(themeModeSetting()), ThemeMode::dark);

    // The decoder handles unknown text itself: its result for such text is title, while the
    // entry's default is recent. The two differ so that the cases below can tell an unknown name
    // from a missing value.
    auto &sort = defineEnumSetting<BookSortType>(QStringLiteral("test.sortType"), BookSortType::recent, [](const QString &s) {
        return std::optional<BookSortType>(decodeBookSortType(s));
    });
    // Each text is stored under both keys, so a row can be valid for one enumeration and unknown
    // to the other. "light" is a theme but no sort type, giving light and title; "author" is a
    // sort type but no theme, giving the default system and author.
    const struct {
        const char *stored; // null: nothing stored
        ThemeMode theme;
        BookSortType sort;
    } cases[] = {
        { nullptr, ThemeMode::system, BookSortType::recent },
        { "light", ThemeMode::light, BookSortType::title },
        { "Dark", ThemeMode::system, BookSortType::title }, // names are case-sensitive
        { "author", ThemeMode::system, BookSortType::author },
    };
    for (const auto &c : cases) {
        if (c.stored) {
            settingsBox().put(QStringLiteral("themeMode"), QString::fromLatin1(c.stored));
            settingsBox().put(QStringLiteral("test.sortType"), QString::fromLatin1(c.stored));
        } else {
            // Both keys must be gone for this row, because the write of dark above would otherwise
            // still be read.
            settingsBox().removeAll({ QStringLiteral("themeMode"), QStringLiteral("test.sortType") });
        }
        EXPECT_EQ(readSetting(themeModeSetting()), c.theme) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(readSetting(sort), c.sort) << (c.stored ? c.stored : "(none)");
    }
}

TEST(Settings, TextListsJoinWithCommas)
{
    testenv::useFreshSettingsStore();
    // The default is a non-empty list, so a stored empty list that was mistaken for a missing
    // value would show up as "d".
    auto &list = defineSetting<QStringList>(QStringLiteral("test.list"), QStringList { QStringLiteral("d") },
                                            &decodeTextList, &encodeTextList);
    // The empty list is the delicate case: it is stored as empty text and must come back with no
    // elements, not with one empty element. "b c" shows that only commas separate, not spaces.
    for (const QStringList &value : { QStringList {}, QStringList { QStringLiteral("a") },
                                      QStringList { QStringLiteral("a"), QStringLiteral("b c") } }) {
        ASSERT_TRUE(writeSetting(list, value));
        EXPECT_EQ(settingsBox().get(QStringLiteral("test.list")).toString(), value.join(QLatin1Char(',')));
        EXPECT_EQ(readSetting(list), value);
    }
}

TEST(Settings, SyncedWritesStampTheCompanionAndClearTheSign)
{
    testenv::useFreshSettingsStore();
    // A non-empty sign is planted first, so that both its survival after a plain write and its
    // clearing after a synced write can be seen.
    ASSERT_TRUE(writeSetting(syncMetadataSignSetting(), QStringLiteral("sign-1")));
    auto &plain = defineSetting<qint64>(QStringLiteral("test.plainCount"), 0);
    ASSERT_TRUE(writeSetting(plain, qint64(3)));
    // A plain setting gets no companion time and leaves the sign alone.
    EXPECT_FALSE(settingsBox().contains(QStringLiteral("test.plainCount.updateAt")));
    EXPECT_EQ(readSetting(syncMetadataSignSetting()), QStringLiteral("sign-1"));

    // The stored time has whole seconds only. A write at 10:00:00.900 is kept as 10:00:00, which
    // would lie before an exact start time, hence the slack.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(writeSetting(goalSetting(), Goal { 45 }));
    EXPECT_EQ(settingsBox().get(QStringLiteral("test.goal")).toString(), QStringLiteral("{\"minutes\":45}"));
    const auto stamp = settingUpdatedAt(goalSetting());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_GE(*stamp, before.addSecs(-1));
    // The companion key is the setting's key plus ".updateAt", holding the time in the
    // formatDateTime() form.
    EXPECT_EQ(settingsBox().get(QStringLiteral("test.goal.updateAt")).toString(), formatDateTime(*stamp));
    EXPECT_EQ(readSetting(syncMetadataSignSetting()), QString());
    EXPECT_EQ(readSetting(goalSetting()).minutes, 45);
}

TEST(Settings, AFailedSyncedWriteStoresNothingAndTheStateKeepsTheStoredValue)
{
    testenv::useFreshSettingsStore();
    // A successful write comes first, so there is a value and a companion time that the failed
    // write could damage.
    ASSERT_TRUE(goalSetting().setPersistedSetting(Goal { 20 }));
    const QVariant stamp = settingsBox().get(QStringLiteral("test.goal.updateAt"));
    // This has to follow the goal write above, which clears the sign as a synced write does.
    ASSERT_TRUE(writeSetting(syncMetadataSignSetting(), QStringLiteral("sign-2")));
    // Attached after the setup writes, so it counts signals from the failing write alone.
    QSignalSpy changed(&goalSetting(), &SettingEntryBase::changed);
    testenv::LogCapture log;

    // -5 makes the encoder return bytes, which the box refuses. Value, companion and sign must all
    // remain as they were, so the write may not leave a partial result.
    EXPECT_FALSE(goalSetting().setPersistedSetting(Goal { -5 }));
    EXPECT_EQ(goalSetting().state().minutes, 20);
    EXPECT_EQ(readSetting(goalSetting()).minutes, 20);
    EXPECT_EQ(settingsBox().get(QStringLiteral("test.goal.updateAt")), stamp);
    EXPECT_EQ(readSetting(syncMetadataSignSetting()), QStringLiteral("sign-2")); // no sync scheduled
    // Views are told, so that they show the stored value again.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("error updating preference[test.goal]: "), LogLevel::Warning));
}

TEST(Settings, AWriteTheFullDiskRefusesIsReportedAndTheOldValueStays)
{
    const QString root = testenv::useFreshSettingsStore();
    // The failure message is compared in English below.
    setChineseInterface(false);
    auto &id = deviceIdSetting();
    ASSERT_TRUE(writeSetting(id, QStringLiteral("before")));
    // One spy watches the entry and the other the shared failure reporter, since a refused write
    // has to notify both.
    QSignalSpy changed(&id, &SettingEntryBase::changed);
    QSignalSpy reported(&SettingWriteFailures::instance(), &SettingWriteFailures::failed);
    {
        // No file may grow any more: the disk is full as far as this process can tell.
        testenv::FileSizeLimit full(0);
        // One large and one short value are tried, through the free function and through the
        // entry's own method. Each refusal counts once in both spies, which gives the 2 expected
        // below.
        EXPECT_FALSE(writeSetting(id, QString(300000, QLatin1Char('x'))));
        EXPECT_FALSE(id.setPersistedSetting(QStringLiteral("after")));
    }
    // The limit has ended with its scope by now, but neither refused value may appear in the state
    // or in a read.
    EXPECT_EQ(id.state(), QStringLiteral("before"));
    EXPECT_EQ(readSetting(id), QStringLiteral("before"));
    // Fatal, because the following lines index into the recorded signals.
    ASSERT_EQ(reported.count(), 2);
    EXPECT_EQ(reported.at(0).at(0).toString(), QStringLiteral("deviceId"));
    // The reason in words: a full disk (or one whose writes fail, which a size limit looks like).
    const QString message = reported.at(0).at(1).toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The setting was not saved: the disk"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("full"))) << message.toStdString();
    EXPECT_EQ(changed.count(), 2);

    // What is on disk is the old value too, and writes work again once there is room.
    boxes::closeAll();
    // Reopening discards what was held in memory, so the next read shows what the file really
    // contains after the refused writes.
    openSettingsStore();
    EXPECT_EQ(readSetting(id), QStringLiteral("before"));
    EXPECT_TRUE(writeSetting(id, QStringLiteral("after")));
    EXPECT_EQ(readSetting(id), QStringLiteral("after"));
    (void)root;
}

TEST(Settings, StateFollowsEveryWriteAndNotifies)
{
    testenv::useFreshSettingsStore();
    auto &width = sidebarWidthSetting();
    QSignalSpy changed(&width, &SettingEntryBase::changed);
    EXPECT_EQ(width.state(), 150.0);
    // The function is given the current 150, so the state becomes 160.
    ASSERT_TRUE(width.updatePersistedSetting([](double w) { return w + 10; }));
    EXPECT_EQ(width.state(), 160.0);
    // The free function must update the entry's state as well, not just the box. Together with the
    // update above that makes two signals.
    ASSERT_TRUE(writeSetting(width, 90.0));
    EXPECT_EQ(width.state(), 90.0);
    EXPECT_EQ(changed.count(), 2);
}

TEST(Settings, WorkerThreadsSeeDefaultsAndCannotWrite)
{
    testenv::useFreshSettingsStore();
    // Stored as true, so a false read on the worker can only be the default and not the stored
    // value.
    ASSERT_TRUE(writeSetting(showFpsSetting(), true));
    testenv::LogCapture log;
    auto job = runInBackground([] {
        return std::make_pair(readSetting(showFpsSetting()), writeSetting(showFpsSetting(), false));
    });
    const auto [read, wrote] = waitFor(job);
    EXPECT_FALSE(read);
    EXPECT_FALSE(wrote);
    // Back on the main thread the stored true is still there, so the worker's refused write had no
    // effect.
    EXPECT_TRUE(readSetting(showFpsSetting()));
    EXPECT_TRUE(log.contains(QStringLiteral("error getting preference[showFps]"), LogLevel::Warning));
}

TEST(Settings, ImportOfSyncedValuesComparesUpdateTimes)
{
    const QString localText = QStringLiteral("2024-05-01 10:00:00");
    // A value is imported when it is present and its time is not before the local one: 09:59:59
    // loses against 10:00:00, while an equal time wins. With a local time in place, a record
    // without a time is refused, as is one without a value however late its time is.
    const struct {
        const char *name;
        nlohmann::ordered_json item; // null: the record lacks the entry
        bool imported;
    } cases[] = {
        { "older", { { "value", "{\"minutes\":1}" }, { "updateAt", "2024-05-01 09:59:59" } }, false },
        { "equal", { { "value", "{\"minutes\":2}" }, { "updateAt", "2024-05-01 10:00:00" } }, true },
        { "newer", { { "value", "{\"minutes\":3}" }, { "updateAt", "2024-06-01 00:00:00" } }, true },
        { "year zero", { { "value", "{\"minutes\":4}" }, { "updateAt", kYearZeroDateTime } }, false },
        { "no time", { { "value", "{\"minutes\":5}" } }, false },
        { "no value", { { "updateAt", "2030-01-01 00:00:00" } }, false },
        { "null value", { { "value", nullptr }, { "updateAt", "2030-01-01 00:00:00" } }, false },
        { "missing entry", nullptr, false },
    };
    // The store is rebuilt for each row, because an import changes the value and companion the
    // next row compares against.
    for (const auto &c : cases) {
        testenv::useFreshSettingsStore();
        // Written directly to the box, since writeSetting() would stamp the companion with the
        // current time instead of the fixed local one.
        settingsBox().putAll({ { QStringLiteral("test.goal"), QStringLiteral("{\"minutes\":9}") },
                               { QStringLiteral("test.goal.updateAt"), localText } });
        ASSERT_TRUE(writeSetting(syncMetadataSignSetting(), QStringLiteral("sign")));
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        // A null item means the key is left out altogether, which differs from the "null value"
        // row, where the entry exists but its value is null.
        if (!c.item.is_null())
            record["test.goal"] = c.item;
        // An unrelated entry is present in each record and must not affect the import.
        record["other"] = { { "value", "x" } };
        QSignalSpy changed(&goalSetting(), &SettingEntryBase::changed);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

        importSyncedSetting(record, goalSetting());

        const int minutes = readSetting(goalSetting()).minutes;
        if (c.imported) {
            // Character 11 is the digit after {"minutes": and is turned into a number by
            // subtracting '0'. This works for the single-digit values in the table only.
            EXPECT_EQ(minutes, int(c.item["value"].get<std::string>()[11] - '0')) << c.name;
            // The companion holds the import time, not the remote time.
            EXPECT_GE(*settingUpdatedAt(goalSetting()), before) << c.name;
            EXPECT_EQ(changed.count(), 1) << c.name;
        } else {
            // A refused import leaves the 9 and its companion untouched and sends no signal.
            EXPECT_EQ(minutes, 9) << c.name;
            EXPECT_EQ(settingsBox().get(QStringLiteral("test.goal.updateAt")).toString(), localText) << c.name;
            EXPECT_EQ(changed.count(), 0) << c.name;
        }
        EXPECT_EQ(readSetting(syncMetadataSignSetting()), QStringLiteral("sign")) << c.name; // imports schedule no sync
    }
}

TEST(Settings, ImportWithoutALocalTimeStoresTheValue)
{
    testenv::useFreshSettingsStore();
    // The record has no time either. The "no time" row above is refused because a local time
    // exists; with none stored, the value is taken and the companion is created.
    importSyncedSetting({ { "test.goal", { { "value", "{\"minutes\":6}" } } } }, goalSetting());
    EXPECT_EQ(readSetting(goalSetting()).minutes, 6);
    EXPECT_TRUE(settingUpdatedAt(goalSetting()).has_value());
}

TEST(Settings, DateTimeTexts)
{
    const QDateTime t(QDate(2024, 3, 9), QTime(7, 5, 4));
    EXPECT_EQ(formatDateTime(t), QStringLiteral("2024-03-09 07:05:04"));
    EXPECT_EQ(formatDateTime(t, QStringLiteral("yyyy/MM/dd")), QStringLiteral("2024/03/09"));
    EXPECT_EQ(parseLocalDateTime(QStringLiteral("2024-03-09 07:05:04")), t);
    // Text that gives no usable date comes back as an empty optional, so callers must check before
    // using the result.
    EXPECT_FALSE(parseLocalDateTime(QString::fromLatin1(kYearZeroDateTime)).has_value());
    EXPECT_FALSE(parseLocalDateTime(QStringLiteral("garbage")).has_value());
}
