/*
 * Builds a developer page of setting tiles and holds the two data tools that some of them start.
 * The tiles for data and folders exist in development builds only, while the log and FPS tiles are
 * always built. The FPS switch mirrors a stored setting, and the stored value wins when saving
 * fails. The data tools are free functions that catch their own exceptions, so they can serve
 * directly as tap handlers without a page object.
 */
#include "settings/ui/laboratory_page.h"

#include "app/bootstrap/bootstrap.h"
#include "app/core/app_folders.h"
#include "app/core/build_info.h"
#include "app/core/data_root.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/rows.h"
#include "data/database/table_ops.h"
#include "settings/app_settings.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/page_header.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/route_context.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"
#include "view/widgets/toggle_switch.h"

#include <QSignalBlocker>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// Works on the live data root while the program runs. An exception from either step is reported
// and skips the toast, so the success message appears only after both have returned.
void wipeDataRoot()
{
    try {
        deleteProgramData(AppFolders::current().root());
        // Has to follow the deletion, so that logging starts again on a file opened after the old
        // data was removed.
        logging::reopenFileLog();
    } catch (...) {
        reportUncaughtError(std::current_exception());
        return;
    }
    showToast(QStringLiteral("数据已重置"));
}

// Collects all inserts first and sends them to the database in one call, which avoids a thousand
// separate writes. The rows differ only in their id.
void insertSampleBooks()
{
    try {
        Batch batch;
        QStringList ids;
        for (int i = 0; i < 1000; ++i) {
            BookTableCompanion c = BookTableCompanion::insert(QStringLiteral("title"), QStringLiteral("url"), true, false, 0, 0);
            // Set before toColumns is called, because the columns are taken from the companion as
            // it stands at that moment.
            c.id = newRowId();
            ids << c.id.value();
            addInsert(batch, BookEntry::table(), c.toColumns());
        }
        ServiceLocator::instance().get<AppDatabase>().runBatch(batch);
        // Reached only when the batch did not throw, so ids of rows that were not written are not
        // logged as created.
        logCreatedIds(ids);
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

// The switch is created without a parent in the initializer list and is later handed to its tile,
// which places it in the page.
LaboratoryPage::LaboratoryPage(QWidget *parent) : QWidget(parent), m_fps(new ToggleSwitch)
{
    setObjectName(QStringLiteral("LaboratoryPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageHeader::Options header;
    header.title = QStringLiteral("实验室"); // a developer page: Chinese in every locale
    outer->addWidget(new PageHeader(header));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(24);
    QPointer<LaboratoryPage> self(this);
    // Outside development builds this whole group is missing, so there is no tile that leads to
    // the reset or to the sample data.
    if (isDevelopmentBuild) {
        auto *reset = new SettingTile(QStringLiteral("重置数据"), QStringLiteral("restart_alt"), QColor(0xEF, 0x53, 0x50),
                                      QString(), nullptr, [self] {
                                          if (!self)
                                              return;
                                          ConfirmDialog::Options o;
                                          o.title = QStringLiteral("确定重置吗");
                                          o.message = QStringLiteral("重置后无法恢复");
                                          // The wipe hangs on the confirm action alone; tapping
                                          // the tile only opens the question.
                                          o.onConfirm = wipeDataRoot;
                                          showAppDialog(self, new ConfirmDialog(o));
                                      });
        auto *sample = new SettingTile(QStringLiteral("模拟 1w 本数"), QStringLiteral("library_add"),
                                       QColor(0x42, 0xA5, 0xF5), QString(), nullptr, insertSampleBooks);
        auto *data = new SettingTile(QStringLiteral("打开数据目录"), QStringLiteral("folder"), QColor(0x66, 0xBB, 0x6A),
                                     QString(), nullptr, [] { openLocalPath(AppFolders::current().root()); });
        auto *cache = new SettingTile(QStringLiteral("打开缓存目录"), QStringLiteral("folder_open"),
                                      QColor(0xFF, 0xA7, 0x26), QString(), nullptr,
                                      [] { openLocalPath(AppFolders::current().cache()); });
        column->addWidget(new SettingGroup(QStringLiteral("数据"), { reset, sample, data, cache }));
    }
    auto *logs = new SettingTile(QStringLiteral("系统日志"), QStringLiteral("article"), QColor(0x78, 0x90, 0x9C),
                                 QString(), nullptr, [self] {
                                     if (!self)
                                         return;
                                     // A page that lives inside a router pushes the log page
                                     // there, so going back returns here. Without such a context
                                     // the application's router is used below.
                                     if (const RouteContext ctx = routeContextOf(self)) {
                                         ctx.router->push(routes::LogRoute);
                                         return;
                                     }
                                     // Inside the wide settings dialog: the page opens in its place.
                                     closeAllDialogs(self->window());
                                     // Closing the dialogs may destroy this page, so nothing after
                                     // that call touches self.
                                     appRouter().push(routes::LogRoute);
                                 });
    // Set before the connection below is made, so showing the stored value does not count as a
    // user change and is not written back.
    m_fps->setChecked(showFpsSetting().state());
    connect(m_fps, &ToggleSwitch::toggled, this, [this](bool on) {
        if (!showFpsSetting().setPersistedSetting(on)) {
            // Without the blocker, setChecked would emit toggled again and start another attempt
            // to save. If turning the switch on fails while false is stored, it quietly returns to
            // off.
            const QSignalBlocker quiet(m_fps); // back to what is stored
            m_fps->setChecked(showFpsSetting().state());
        }
    });
    auto *fps = new SettingTile(QStringLiteral("显示 FPS"), QStringLiteral("speed"), QColor(0x7E, 0x57, 0xC2), QString(),
                                m_fps);
    column->addWidget(new SettingGroup(QStringLiteral("调试"), { logs, fps }));
    column->addStretch();
    outer->addWidget(verticalScroller(body), 1);
}

// Found by searching the widget tree: two groups in a development build, one otherwise.
QList<SettingGroup *> LaboratoryPage::groups() const { return findChildren<SettingGroup *>(); }
