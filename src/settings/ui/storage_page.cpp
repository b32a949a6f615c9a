/*
 * Counts the data folder's size and offers the actions on it: clearing the cache, resetting
 * everything, moving the data directory. refresh sends the listing to a worker, and its answer
 * fills the total and the two rows; a generation number keeps an older answer from overwriting a
 * newer one. The row buttons ask through a confirmation dialog before clearCache or resetAllData
 * runs. A directory goes from chooseDataDirectory through applyDirectory to setCustomDataRoot, and
 * the path label follows by DataRootPath's signal.
 */
#include "settings/ui/storage_page.h"

#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/build_info.h"
#include "app/core/data_root.h"
#include "app/core/logger.h"
#include "app/bootstrap/bootstrap.h"
#include "app/window/app_shutdown.h"
#include "book/import/import_queue.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "statistics/statistics_format.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/page_header.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
Logger &log() { return classLogger<StoragePage>(); }

// Splits the formatted text at its last space to style the number and the unit apart: "12.5 MB"
// becomes "12.5" and "MB".
QString sizeRichText(double bytes, double pixelSize)
{
    const QString text = formatFileSize(qint64(bytes));
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    // No colour of its own: the label's follows the theme.
    return quantityRichText(newFormattedQuantity(text.left(space), text.mid(space + 1)), pixelSize, QColor());
}

// The cast holds only while SettingsListItem::subtitleText returns a QLabel; with another widget
// type the label calls on the result would be undefined behaviour.
QLabel *muted(const QString &text) { return static_cast<QLabel *>(SettingsListItem::subtitleText(text)); }

QPushButton *smallPrimary(const QString &text)
{
    auto *button = primaryButton(text);
    button->setProperty("size", QStringLiteral("small"));
    QFont f = button->font();
    f.setPixelSize(11);
    button->setFont(f);
    return button;
}

// The circle with the total.
class TotalCircle : public QWidget {
public:
    explicit TotalCircle(QWidget *content) : QWidget()
    {
        setFixedSize(150, 150);
        auto *column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(currentAppTheme().colors.primary, 3));
        p.setBrush(Qt::NoBrush);
        // The 3 px pen reaches 1.5 px to either side of the line, so an inset of 2 keeps the whole
        // ring inside the 150 px square.
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
};

// One picker for the whole program, empty until setFolderPicker is called; while it is empty,
// chooseDataDirectory uses the Qt dialog.
StoragePage::FolderPicker &folderPicker()
{
    static StoragePage::FolderPicker picker;
    return picker;
}

struct Sizes {
    double total = 0;
    double cache = 0;
};
} // namespace

// Without showAction there is no button and actionButton() stays null. An absent actionLabel gives
// the clear label, and an empty action makes the button do nothing.
StorageUsageRow::StorageUsageRow(const QString &title, const QString &description, std::function<void()> action,
                                 bool showAction, const std::optional<QString> &actionLabel, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 5, 16, 5);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *titleLabel = new QLabel(title);
    titleLabel->setTextFormat(Qt::PlainText);
    m_size = new QLabel;
    m_size->setTextFormat(Qt::RichText);
    column->addWidget(titleLabel);
    column->addWidget(m_size);
    column->addWidget(muted(description));
    row->addLayout(column, 1);
    if (showAction) {
        m_button = smallPrimary(actionLabel.value_or(currentTranslations()->keyText("storage_clear")));
        connect(m_button, &QPushButton::clicked, this, [action] {
            if (action)
                action();
        });
        row->addWidget(m_button, 0, Qt::AlignVCenter);
    }
    setSize(0);
}

void StorageUsageRow::setSize(double bytes)
{
    m_sizeText = formatFileSize(qint64(bytes));
    m_size->setText(sizeRichText(bytes, 16));
}

void StoragePage::setFolderPicker(FolderPicker picker) { folderPicker() = std::move(picker); }

StoragePage::StoragePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StoragePage"));
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageHeader::Options header;
    header.title = tr->keyText("storage_title");
    outer->addWidget(new PageHeader(header));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 10, 0, 20);
    column->setSpacing(0);
    auto *circleContent = new QWidget;
    auto *circleColumn = new QVBoxLayout(circleContent);
    circleColumn->setSpacing(5);
    auto *totalTitle = muted(tr->keyText("storage_total"));
    totalTitle->setAlignment(Qt::AlignCenter);
    m_total = new QLabel;
    m_total->setAlignment(Qt::AlignCenter);
    circleColumn->addWidget(totalTitle);
    circleColumn->addWidget(m_total);
    column->addWidget(new TotalCircle(circleContent), 0, Qt::AlignHCenter);
    column->addSpacing(20);

    // The dialogs' callbacks may run after the page is gone, so they hold it weakly and test it
    // first.
    QPointer<StoragePage> self(this);
    m_cache = new StorageUsageRow(tr->keyText("storage_cache"), tr->keyText("storage_cache_desc"), [self] {
        if (!self)
            return;
        // Fetched at the click, so the dialog speaks the language of that moment rather than the
        // one the page was built in.
        const std::shared_ptr<const Translations> t = currentTranslations();
        ConfirmDialog::Options o;
        o.title = t->keyText("storage_clear_confirm_title");
        o.message = t->keyText("storage_clear_confirm_content");
        o.onConfirm = [self] {
            if (self)
                self->clearCache();
        };
        showAppDialog(self, new ConfirmDialog(o));
    }, true);
    // Outside development builds this row still shows its size, but has no reset button.
    m_other = new StorageUsageRow(tr->keyText("storage_other"), tr->keyText("storage_other_desc"), [self] {
        if (!self)
            return;
        const std::shared_ptr<const Translations> t = currentTranslations();
        ConfirmDialog::Options o;
        o.title = t->keyText("storage_reset_confirm_title");
        o.message = t->keyText("storage_reset_confirm_content");
        o.onConfirm = [self] {
            if (self)
                self->resetAllData();
        };
        showAppDialog(self, new ConfirmDialog(o));
    }, isDevelopmentBuild, tr->keyText("storage_reset"));
    column->addWidget(m_cache);
    column->addWidget(m_other);

    auto *dir = new QWidget;
    auto *dirColumn = new QVBoxLayout(dir);
    dirColumn->setContentsMargins(16, 5, 16, 5);
    dirColumn->setSpacing(2);
    auto *dirTitle = new QLabel(tr->keyText("storage_data_directory"));
    dirTitle->setTextFormat(Qt::PlainText);
    dirColumn->addWidget(dirTitle);
    dirColumn->addWidget(muted(tr->keyText("storage_data_directory_desc")));
    m_path = new QLabel(DataRootPath::instance().value());
    m_path->setTextFormat(Qt::PlainText);
    m_path->setWordWrap(true);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dirColumn->addWidget(m_path);
    dirColumn->addSpacing(10);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    m_select = smallPrimary(tr->keyText("storage_data_directory_select"));
    m_resetDir = smallPrimary(tr->keyText("storage_data_directory_reset"));
    buttons->addWidget(m_select);
    buttons->addWidget(m_resetDir);
    dirColumn->addLayout(buttons);
    column->addWidget(dir);
    column->addStretch();
    connect(m_select, &QPushButton::clicked, this, &StoragePage::chooseDataDirectory);
    // No value drops the custom root. An exception must not leave the slot, since Qt does not
    // support exceptions passing through signal delivery, so it ends in the log.
    connect(m_resetDir, &QPushButton::clicked, this, [] {
        try {
            setCustomDataRoot(std::nullopt);
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("reset of the data directory failed"), e);
        }
    });
    // The label follows the root by itself, so neither applyDirectory nor the reset button sets
    // its text.
    connect(&DataRootPath::instance(), &DataRootPath::changed, m_path, &QLabel::setText);

    outer->addWidget(verticalScroller(body), 1);
    refresh();
}

void StoragePage::refresh()
{
    // Marks this count as the newest. If refresh runs twice, the counts are 1 and 2; answer 1 then
    // finds m_generation at 2 and is dropped, while m_counting stays true until answer 2.
    const int generation = ++m_generation;
    m_counting = true;
    const QString root = AppFolders::current().root();
    const QString cache = AppFolders::current().cache();
    // Listing a large root takes a while: it runs on a worker.
    whenDone(
        runInBackground([root, cache] { return Sizes { double(folderSize(root)), double(folderSize(cache)) }; }), this,
        [this, generation](const Sizes &sizes) {
            if (generation != m_generation)
                return;
            m_counting = false;
            m_totalText = formatFileSize(qint64(sizes.total));
            m_total->setText(sizeRichText(sizes.total, 20));
            m_cache->setSize(sizes.cache);
            // With 500 MB in total and 120 MB of cache, other is 380 MB. Files can change between
            // the two listings and make the cache look larger than the total; max then gives 0.
            m_other->setSize(std::max(0.0, sizes.total - sizes.cache));
        },
        [this, generation](const std::exception_ptr &error) {
            // The last good sizes stay on show. A failure of an outdated count is logged as well,
            // but leaves the flag to the newer one.
            if (generation == m_generation)
                m_counting = false;
            log().warning(QStringLiteral("counting the storage failed"), error);
        });
}

void StoragePage::clearCache()
{
    try {
        deleteProgramEntry(AppFolders::current().root(), QStringLiteral("cache"));
        // The log file lay in the deleted folder: a new one takes the next lines.
        logging::reopenFileLog();
    } catch (...) {
        reportUncaughtError(std::current_exception());
        return;
    }
    refresh();
    showToast(currentTranslations()->keyText("storage_clear_success"));
}

void StoragePage::resetAllData()
{
    const QString root = AppFolders::current().root();
    // Nothing may hold a file open or write one again while the data goes.
    orderlyShutdown();
    try {
        deleteProgramData(root);
    } catch (...) {
        // A failed deletion is reported but does not stop the exit: the program has been shut down
        // already and cannot go on.
        reportUncaughtError(std::current_exception());
    }
    refresh();
    // The exit waits until the current event is done, and hangs on qApp so that it fires even if
    // this page is deleted first.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void StoragePage::chooseDataDirectory()
{
    // The second check is asked when the first says no, and the method gives up if both do.
    if (!checkStoragePermission() && !checkPlatformPermission())
        return;
    std::optional<QString> chosen;
    if (folderPicker())
        chosen = folderPicker()(this);
    else
        chosen = QFileDialog::getExistingDirectory(window(), QString(), QString());
    // getExistingDirectory returns an empty string on cancel, never a missing value, so the typed
    // path comes up only when an installed picker returns no value.
    if (!chosen) {
        // No picker: the path is typed in.
        const std::shared_ptr<const Translations> tr = currentTranslations();
        QPointer<StoragePage> self(this);
        showAppDialog(this, new PathInputDialog(tr->keyText("storage_data_directory_select"),
                                                pairedText("请输入存储目录路径", "Please input storage directory path"),
                                                DataRootPath::instance().value(), [self](const QString &path) {
                                                    if (self && !path.isEmpty())
                                                        self->applyDirectory(path);
                                                }));
        return;
    }
    if (!chosen->isEmpty())
        applyDirectory(*chosen);
}

// Shared by the picker and the typed path, so a refused folder ends in the same toast either way.
void StoragePage::applyDirectory(const QString &path)
{
    try {
        setCustomDataRoot(path);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("the chosen data directory cannot be used"), e);
        showToast(currentTranslations()->keyText("storage_directory_access_denied"));
    }
}
