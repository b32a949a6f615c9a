/*
 * The sync settings page and the view of sync details live here, with the helpers that open them.
 * The page copies the stored settings into its widgets with load() and writes them back with
 * save() on each edit, so there is no separate apply step; a failed write loads the stored values
 * again. refreshStatus() derives warnings, texts and enabled buttons from the form and the
 * controller. Both views listen to the controller's changed signal, and the text fields are
 * reached by object name, so the names used when building, loading and saving must agree.
 */
#include "sync/ui/sync_page.h"

#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "app/ui/shell_plugins.h"
#include "data/database/app_database.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "sync/storage/s3_storage.h"
#include "sync/storage/local_folder_storage.h"
#include "sync/storage/webdav_storage.h"
#include "sync/sync_controller.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"
#include "view/widgets/toggle_switch.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The position is the shared key: the storage combo box, the pages of the form stack and this list
// must keep the same order, as load(), save() and refreshStatus() go from index to meaning.
const QStringList kStorages { QStringLiteral("none"), QStringLiteral("webdav"), QStringLiteral("s3"), QStringLiteral("local") };
// Seconds, in the order of the interval combo box: index 1 is 300 for 5 minutes, index 4 is 3600
// for one hour, and index 0 stands for disabled.
const QList<int> kIntervals { 0, 300, 600, 1800, 3600 };

// The object name is how field() finds the edit later. The edit has no parent until a layout takes
// it in.
QLineEdit *lineEdit(const QString &name, const QString &placeholder, bool secret = false)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QWidget *switchRow(const QString &title, const QString &subtitle, ToggleSwitch *toggle)
{
    return new SettingsListItem(nullptr, SettingsListItem::titleText(title),
                                subtitle.isEmpty() ? nullptr : SettingsListItem::subtitleText(subtitle), toggle);
}

QLabel *note(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// A type other than book or font gets the metadata text, so a new resource type needs its own
// branch here.
QString typeText(const QString &type)
{
    const auto tr = currentTranslations();
    if (type == QLatin1String("book"))
        return tr->keyText("sync_resource_type_book");
    if (type == QLatin1String("font"))
        return tr->keyText("sync_resource_type_font");
    return tr->keyText("sync_resource_type_metadata");
}

// Takes the text form because history rows store it; queued resources are turned into the same
// text with syncTypeName() first. Push is the fallthrough case.
QString syncTypeText(const QString &syncType)
{
    const auto tr = currentTranslations();
    if (syncType == QLatin1String("pull"))
        return tr->keyText("sync_download");
    if (syncType == QLatin1String("delete"))
        return tr->keyText("sync_delete");
    return tr->keyText("sync_upload");
}

} // namespace

// Tells whether the password would leave this machine over http. An https URL or a loopback host
// gives false; a host name other than localhost gives true, because it is not looked up.
bool isPlainHttpToRemoteHost(const QString &url)
{
    const QUrl u(url.trimmed());
    if (u.scheme() != QLatin1String("http"))
        return false;
    const QString host = u.host();
    // localhost is a name, not a numeric address, so the loopback test below would not recognise
    // it.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    const QHostAddress address(host);
    // A null address means the host is a name such as nas, which counts as remote.
    return address.isNull() || !address.isLoopback();
}

// The order of the steps matters: the forms are built, the whole body is put into the page, then
// load() fills it, and the remaining edit signals are connected last. Filling the widgets at
// construction therefore writes nothing back.
SyncPage::SyncPage(QWidget *parent)
    : QWidget(parent), m_storage(new QComboBox), m_forms(new QStackedWidget), m_plainHttp(note(QStringLiteral("PlainHttpWarning"))),
      m_archivePassword(lineEdit(QStringLiteral("ArchivePassword"), pairedText("同步密码（加密存档）", "Sync password (encrypts the archive)"), true)),
      m_archiveNote(note(QStringLiteral("ArchiveNote"))), m_verify(secondaryButton(currentTranslations()->keyText("sync_cloud_storage_verify"))),
      m_syncNow(primaryButton(currentTranslations()->keyText("sync_now"))),
      m_allowMerge(secondaryButton(pairedText("仍然合并", "Merge Anyway"))), m_lastTime(note(QStringLiteral("LastSyncTime"))),
      m_error(note(QStringLiteral("SyncError"))), m_auto(new ToggleSwitch), m_interval(new QComboBox), m_wifi(new ToggleSwitch),
      m_books(new ToggleSwitch), m_fonts(new ToggleSwitch), m_button(new ToggleSwitch)
{
    setObjectName(QStringLiteral("SyncPage"));
    const auto tr = currentTranslations();
    m_storage->setObjectName(QStringLiteral("StorageType"));
    m_storage->addItems({ tr->keyText("sync_storage_type_none"), QStringLiteral("WebDAV"), QStringLiteral("S3"),
                          tr->keyText("sync_storage_type_local") });
    m_interval->setObjectName(QStringLiteral("SyncInterval"));
    m_interval->addItems({ tr->keyText("sync_interval_disable"), tr->keyText("sync_interval_5min"), tr->keyText("sync_interval_10min"),
                           tr->keyText("sync_interval_30min"), tr->keyText("sync_interval_1hour") });
    m_verify->setObjectName(QStringLiteral("VerifyStorage"));
    m_syncNow->setObjectName(QStringLiteral("SyncNow"));
    m_allowMerge->setObjectName(QStringLiteral("AllowLargeMerge"));
    m_plainHttp->setText(pairedText("警告：通过未加密的 http 发送密码，网络上的他人可以读取。",
                                    "Warning: the password travels over plain http, readable by others on the network."));
    m_error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    m_plainHttp->setStyleSheet(QStringLiteral("color: #e65100;"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageHeader::Options header;
    header.title = tr->keyText("sync_title");
    column->addWidget(new PageHeader(header));

    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 8, 16, 16);
    rows->setSpacing(12);
    // Fills m_forms with one page for each storage type, which load() relies on.
    buildStorageForms();
    auto *verifyRow = new QHBoxLayout;
    verifyRow->addStretch(1);
    verifyRow->addWidget(m_verify);
    auto *storage = new QWidget;
    auto *storageColumn = new QVBoxLayout(storage);
    storageColumn->setContentsMargins(0, 0, 0, 0);
    storageColumn->addWidget(m_storage);
    storageColumn->addWidget(m_forms);
    storageColumn->addWidget(m_plainHttp);
    storageColumn->addWidget(m_archivePassword);
    storageColumn->addWidget(m_archiveNote);
    storageColumn->addLayout(verifyRow);
    rows->addWidget(new SettingGroup(tr->keyText("sync_cloud_storage"), { storage }));

    auto *intervalRow = new SettingsListItem(nullptr, SettingsListItem::titleText(tr->keyText("sync_interval")),
                                             SettingsListItem::subtitleText(tr->keyText("sync_interval_desc")), m_interval);
    rows->addWidget(new SettingGroup(tr->keyText("sync_options"),
                                     { switchRow(tr->keyText("sync_auto"), tr->keyText("sync_auto_desc"), m_auto), intervalRow,
                                       switchRow(tr->keyText("sync_wifi"), tr->keyText("sync_wifi_desc"), m_wifi),
                                       switchRow(tr->keyText("sync_show_sync_button"), tr->keyText("sync_show_sync_button_desc"), m_button) }));
    rows->addWidget(new SettingGroup(tr->keyText("sync_content"),
                                     { switchRow(tr->keyText("sync_books"), tr->keyText("sync_books_desc"), m_books),
                                       switchRow(tr->keyText("sync_fonts"), tr->keyText("sync_fonts_desc"), m_fonts) }));
    auto *status = new QWidget;
    auto *statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    statusColumn->addWidget(m_lastTime);
    statusColumn->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_allowMerge);
    buttons->addStretch(1);
    buttons->addWidget(m_syncNow);
    statusColumn->addLayout(buttons);
    rows->addWidget(status);
    rows->addStretch(1);
    // The stretch gives the scrolling body all the height below the header. From here on the
    // fields belong to the page's child tree, where findChild() can reach them.
    column->addWidget(verticalScroller(body), 1);

    load();
    // The form is switched before saving, so the page already shows the fields of the chosen
    // storage when the status is refreshed.
    connect(m_storage, &QComboBox::currentIndexChanged, this, [this](int index) {
        showForm(index);
        save();
    });
    // textEdited reports typing but not setText(), so load() does not set it off. The search also
    // covers the archive password, which is a line edit inside the page.
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, this, [this] { save(); });
    for (ToggleSwitch *toggle : { m_auto, m_wifi, m_books, m_fonts, m_button })
        connect(toggle, &ToggleSwitch::toggled, this, [this] { save(); });
    connect(m_interval, &QComboBox::currentIndexChanged, this, [this] { save(); });
    connect(m_verify, &QPushButton::clicked, this, &SyncPage::verify);
    connect(m_syncNow, &QPushButton::clicked, this, [this] { syncNowWithDetails(this); });
    // The permission is given before the pass starts, so that the pull of this pass can go on with
    // the large merge.
    connect(m_allowMerge, &QPushButton::clicked, this, [] {
        SyncController::instance().allowLargeMerge();
        SyncController::instance().triggerSync();
    });
    connect(&SyncController::instance(), &SyncController::changed, this, &SyncPage::refreshStatus);
    refreshStatus();
}

// Adds the pages in the order of kStorages: none, WebDAV, S3, local.
void SyncPage::buildStorageForms()
{
    const auto tr = currentTranslations();
    // An empty page for "none" keeps the index of the stack equal to that of the combo box.
    m_forms->addWidget(new QWidget);

    auto *dav = new QWidget;
    auto *davForm = new QFormLayout(dav);
    davForm->addRow(tr->keyText("sync_webdav_server"), lineEdit(QStringLiteral("WebDavUrl"), tr->keyText("sync_webdav_server_placeholder")));
    davForm->addRow(tr->keyText("sync_webdav_username"), lineEdit(QStringLiteral("WebDavUser"), tr->keyText("sync_webdav_username_placeholder")));
    davForm->addRow(tr->keyText("sync_webdav_password"),
                    lineEdit(QStringLiteral("WebDavPassword"), tr->keyText("sync_webdav_password_placeholder"), true));
    davForm->addRow(tr->keyText("sync_webdav_folder"), lineEdit(QStringLiteral("WebDavFolder"), tr->keyText("sync_webdav_folder_placeholder")));
    m_forms->addWidget(dav);

    auto *s3 = new QWidget;
    auto *s3Form = new QFormLayout(s3);
    s3Form->addRow(tr->keyText("sync_s3_endpoint"), lineEdit(QStringLiteral("S3Endpoint"), tr->keyText("sync_s3_endpoint_placeholder")));
    s3Form->addRow(tr->keyText("sync_s3_access_key"), lineEdit(QStringLiteral("S3AccessKey"), tr->keyText("sync_s3_access_key_placeholder")));
    s3Form->addRow(tr->keyText("sync_s3_secret_key"),
                   lineEdit(QStringLiteral("S3SecretKey"), tr->keyText("sync_s3_secret_key_placeholder"), true));
    s3Form->addRow(tr->keyText("sync_s3_bucket"), lineEdit(QStringLiteral("S3Bucket"), tr->keyText("sync_s3_bucket_placeholder")));
    s3Form->addRow(tr->keyText("sync_s3_region"), lineEdit(QStringLiteral("S3Region"), tr->keyText("sync_s3_region_placeholder")));
    s3Form->addRow(tr->keyText("sync_s3_folder"), lineEdit(QStringLiteral("S3Folder"), tr->keyText("sync_s3_folder_placeholder")));
    auto *pathStyle = new ToggleSwitch;
    pathStyle->setObjectName(QStringLiteral("S3PathStyle"));
    s3Form->addRow(tr->keyText("sync_s3_path_style"), pathStyle);
    // Connected here because the constructor's loop covers just the toggles held as members. It is
    // already live during the first load(), where m_loading holds save() back.
    connect(pathStyle, &ToggleSwitch::toggled, this, [this] { save(); });
    m_forms->addWidget(s3);

    auto *local = new QWidget;
    auto *localRow = new QHBoxLayout(local);
    QLineEdit *path = lineEdit(QStringLiteral("LocalPath"), tr->keyText("sync_local_path"));
    QPushButton *pick = secondaryButton(tr->keyText("sync_local_select"));
    localRow->addWidget(path, 1);
    localRow->addWidget(pick);
    connect(pick, &QPushButton::clicked, this, [this, path] {
        const QString chosen = QFileDialog::getExistingDirectory(this, currentTranslations()->keyText("sync_local_select"), path->text());
        // A cancelled dialog returns an empty string and leaves the path as it was. setText() does
        // not emit textEdited, so the new path has to be saved by hand.
        if (!chosen.isEmpty()) {
            path->setText(chosen);
            save();
        }
    });
    m_forms->addWidget(local);
}

// Gives null for an unknown name, and the callers use the result unchecked: a renamed edit must be
// renamed in load(), save() and refreshStatus() too.
QLineEdit *SyncPage::field(const QString &name) const { return findChild<QLineEdit *>(name); }

void SyncPage::showForm(int index)
{
    // The stack takes the height of its current form only, not that of the tallest one.
    for (int i = 0; i < m_forms->count(); ++i)
        m_forms->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    m_forms->setCurrentIndex(index);
    m_forms->adjustSize();
}

void SyncPage::load()
{
    // Each setter below may emit a change signal. Without this flag save() would run halfway
    // through and store a mix of loaded values and old widget contents, notably when a failed
    // save() calls load() on a connected page.
    m_loading = true;
    const SyncConfig config = currentSyncConfig();
    // An unknown storage name gives -1 from indexOf, which becomes 0, the "none" entry.
    const int index = std::max<int>(0, int(kStorages.indexOf(config.storage)));
    m_storage->setCurrentIndex(index);
    // Called directly because the combo box emits nothing when its index stays the same, and at
    // construction its signal is not connected yet.
    showForm(index);
    const WebDavConfig dav = WebDavConfig::fromJsonText(readSetting(syncWebDavSetting()));
    field(QStringLiteral("WebDavUrl"))->setText(dav.url);
    field(QStringLiteral("WebDavUser"))->setText(dav.username);
    field(QStringLiteral("WebDavPassword"))->setText(dav.password);
    field(QStringLiteral("WebDavFolder"))->setText(dav.folder);
    const S3Config s3 = S3Config::fromJsonText(readSetting(syncS3Setting()));
    field(QStringLiteral("S3Endpoint"))->setText(s3.endpoint);
    field(QStringLiteral("S3AccessKey"))->setText(s3.accessKey);
    field(QStringLiteral("S3SecretKey"))->setText(s3.secretKey);
    field(QStringLiteral("S3Bucket"))->setText(s3.bucket);
    field(QStringLiteral("S3Region"))->setText(s3.region);
    field(QStringLiteral("S3Folder"))->setText(s3.folder);
    findChild<ToggleSwitch *>(QStringLiteral("S3PathStyle"))->setChecked(s3.pathStyle);
    field(QStringLiteral("LocalPath"))->setText(LocalFolderConfig::fromJsonText(readSetting(syncLocalSetting())).path);
    m_archivePassword->setText(readSetting(syncPasswordSetting()));
    m_auto->setChecked(config.autoSync);
    // An interval outside the list, say 900, also gives -1 and is shown as index 0.
    m_interval->setCurrentIndex(std::max<int>(0, int(kIntervals.indexOf(config.autoSyncInterval))));
    m_wifi->setChecked(config.onlyWIFI);
    m_books->setChecked(config.dataBookFile);
    m_fonts->setChecked(config.dataFontFile);
    m_button->setChecked(config.showSyncButton);
    m_loading = false;
    // Comes after the flag is cleared and the fields are filled, since the warnings depend on the
    // texts just loaded.
    refreshStatus();
}

void SyncPage::save()
{
    if (m_loading)
        return;
    // Starts from the stored configuration, so values this page has no widget for are kept.
    SyncConfig config = currentSyncConfig();
    // Compared before the new values overwrite the old ones, else the difference would be lost.
    const bool timerChanged = config.autoSync != m_auto->isChecked() || config.autoSyncInterval != kIntervals.value(m_interval->currentIndex());
    config.storage = kStorages.value(m_storage->currentIndex());
    config.autoSync = m_auto->isChecked();
    config.autoSyncInterval = kIntervals.value(m_interval->currentIndex());
    config.onlyWIFI = m_wifi->isChecked();
    config.dataBookFile = m_books->isChecked();
    config.dataFontFile = m_fonts->isChecked();
    config.showSyncButton = m_button->isChecked();
    // Stops at the first write that did not reach the disk; the page then shows what is stored.
    bool saved = writeSetting(syncConfigSetting(), config.toJsonText())
        && writeSetting(syncWebDavSetting(), WebDavConfig { field(QStringLiteral("WebDavUrl"))->text().trimmed(), field(QStringLiteral("WebDavUser"))->text(),
                                                            field(QStringLiteral("WebDavPassword"))->text(), field(QStringLiteral("WebDavFolder"))->text().trimmed() }
                                                 .toJsonText());
    S3Config s3;
    s3.endpoint = field(QStringLiteral("S3Endpoint"))->text().trimmed();
    s3.accessKey = field(QStringLiteral("S3AccessKey"))->text().trimmed();
    // The secret is kept exactly as typed, since a space may belong to it; the other fields lose
    // the blanks that pasting tends to bring along.
    s3.secretKey = field(QStringLiteral("S3SecretKey"))->text();
    s3.bucket = field(QStringLiteral("S3Bucket"))->text().trimmed();
    s3.region = field(QStringLiteral("S3Region"))->text().trimmed();
    s3.folder = field(QStringLiteral("S3Folder"))->text().trimmed();
    s3.pathStyle = findChild<ToggleSwitch *>(QStringLiteral("S3PathStyle"))->isChecked();
    // The && skips these writes once an earlier one has failed.
    saved = saved && writeSetting(syncS3Setting(), s3.toJsonText())
        && writeSetting(syncLocalSetting(), LocalFolderConfig { field(QStringLiteral("LocalPath"))->text().trimmed() }.toJsonText());
    // Compared first so that an edit elsewhere on the page does not clear the metadata sign. The
    // sign is cleared after the password is stored, so a failed password write leaves it in place.
    if (saved && m_archivePassword->text() != readSetting(syncPasswordSetting())) {
        saved = writeSetting(syncPasswordSetting(), m_archivePassword->text())
            && writeSetting(syncMetadataSignSetting(), QString()); // the next pass re-encrypts
    }
    // load() replaces the edit with the stored values and refreshes the status itself, so nothing
    // is left to do here.
    if (!saved) {
        load();
        return;
    }
    // The timer reads the stored configuration, so it restarts after the write. Restarting it for
    // an unrelated edit would begin its waiting time again with each typed letter.
    if (timerChanged)
        SyncController::instance().startAutoSyncTimer();
    refreshStatus();
}

// Runs after load() and save() and whenever the controller changes. It sets no input widget, so it
// cannot set off another save.
void SyncPage::refreshStatus()
{
    const auto tr = currentTranslations();
    // Index 1 is WebDAV. The text in the field is tested, so the warning follows the typing.
    m_plainHttp->setVisible(m_storage->currentIndex() == 1 && isPlainHttpToRemoteHost(field(QStringLiteral("WebDavUrl"))->text()));
    m_archiveNote->setText(m_archivePassword->text().isEmpty()
                               ? pairedText("未设置同步密码：存档只用内置默认密码加密，仅起混淆作用。",
                                            "No sync password set: the archive uses the built-in default, so it is only obfuscated.")
                               : pairedText("存档用同步密码加密；其他设备须使用相同密码。",
                                            "The archive is encrypted with the sync password; other devices need the same one."));
    const SyncController &sync = SyncController::instance();
    const qint64 last = readSetting(syncLastTimeSetting());
    // A running sync comes before the stored time. That time is in milliseconds since the epoch,
    // and zero or less reads as no sync so far.
    m_lastTime->setText(sync.isBusy() ? tr->keyText("sync_running")
                        : last > 0    ? tr->keyText("sync_last_time", { { "time", QDateTime::fromMSecsSinceEpoch(last).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) } })
                                      : tr->keyText("sync_never"));
    m_error->setText(sync.lastSyncError());
    m_error->setVisible(!m_error->text().isEmpty());
    m_allowMerge->setVisible(sync.largeMergePending());
    // Asks for the stored configuration, not the form, which is why save() writes before it
    // refreshes.
    m_syncNow->setEnabled(!sync.isBusy() && isStorageConfigured());
    m_verify->setEnabled(m_storage->currentIndex() != 0);
}

// Tests the connection on a worker and reports the outcome in a toast. The storage is built from
// the stored settings, so the form is saved first.
void SyncPage::verify()
{
    save();
    const std::shared_ptr<SyncStorage> storage = createConfiguredStorage();
    const auto tr = currentTranslations();
    // No storage could be made from the settings, so there is nothing to contact.
    if (!storage) {
        showToast(tr->keyText("sync_config_invalid"));
        return;
    }
    // Prevents a second check by another press; refreshStatus() in either callback enables the
    // button again.
    m_verify->setEnabled(false);
    // The page may be closed while the check runs. The callbacks touch it only through this
    // pointer, and the toast does not need it.
    QPointer<SyncPage> self(this);
    // The worker's lambda holds a copy of the shared pointer, which keeps the storage alive for as
    // long as the check takes.
    whenDone(runInBackground([storage] { return storage->checkConnection(); }), this,
             [self](const SyncResult &r) {
                 const auto tr = currentTranslations();
                 if (self)
                     self->refreshStatus();
                 if (r.success)
                     return showToast(tr->keyText("sync_cloud_storage_success"));
                 // A refused login is recognised by the code in data and gets a translated text;
                 // other failures show the storage's own message.
                 const QString why = r.data.toString() == QLatin1String(WebDavStorage::kUnauthorized)
                     ? tr->keyText("sync_webdav_error_unauthorized")
                     : r.message;
                 showToast(tr->keyText("sync_cloud_storage_failed", { { "error", why } }));
             },
             [self](const std::exception_ptr &) {
                 if (self)
                     self->refreshStatus();
                 showToast(currentTranslations()->keyText("sync_cloud_storage_failed", { { "error", QString() } }));
             });
}

SyncDetailsView::SyncDetailsView(QWidget *parent) : QWidget(parent), m_tasks(new QListWidget), m_history(new QListWidget)
{
    setObjectName(QStringLiteral("SyncDetails"));
    const auto tr = currentTranslations();
    m_tasks->setObjectName(QStringLiteral("SyncTasks"));
    m_history->setObjectName(QStringLiteral("SyncHistory"));
    for (QListWidget *list : { m_tasks, m_history }) { // errors are long: wrapped, not cut
        list->setWordWrap(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(tr->keyText("sync_details"));
    title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 16px;"));
    column->addWidget(title);
    column->addWidget(m_tasks, 1);
    column->addWidget(new QLabel(tr->keyText("sync_history_title") + QStringLiteral(" · ") + tr->keyText("sync_history_limit")));
    column->addWidget(m_history, 2);
    setMinimumSize(420, 420);
    connect(&SyncController::instance(), &SyncController::changed, this, &SyncDetailsView::refresh);
    refresh();
}

// Rebuilds both lists from scratch on each change, so no row has to be matched to a resource.
void SyncDetailsView::refresh()
{
    const auto tr = currentTranslations();
    const SyncController &sync = SyncController::instance();
    m_tasks->clear();
    // Each row reads direction, kind, name, then the state after the dash.
    const auto add = [&](const SyncResource &r, const QString &state) {
        m_tasks->addItem(syncTypeText(syncTypeName(r.syncType)) + QStringLiteral(" · ") + typeText(r.type) + QStringLiteral(" · ") + r.name
                         + QStringLiteral(" — ") + state);
    };
    for (const SyncResource &r : sync.queue()) {
        // An error comes first, even if bytes were transferred. Without one, -1 bytes means the
        // transfer has not started and shows the comparing text, while 0 already counts as
        // running.
        if (r.state->error())
            add(r, tr->keyText("sync_failed") + QStringLiteral(": ") + *r.state->error());
        else
            add(r, r.transferredBytes >= 0 ? tr->keyText("sync_running") : tr->keyText("sync_compare"));
    }
    for (const SyncResource &r : sync.doneResources())
        add(r, tr->keyText("sync_success"));
    // A pass can be busy with an empty queue, for instance while it creates its context, so the
    // placeholder tells running from up to date.
    if (m_tasks->count() == 0)
        m_tasks->addItem(sync.isBusy() ? tr->keyText("sync_running") : tr->keyText("sync_latest"));

    m_history->clear();
    try {
        // julianday() turns the time text into a number, so rows written with different time
        // formats or zone offsets still sort by moment. The id settles equal times, newest first.
        const sql::ResultSet rows = ServiceLocator::instance().get<AppDatabase>().customSelect(QStringLiteral(
            "SELECT create_at, resource_type, sync_type, resource_name, error FROM sync_history ORDER BY julianday(create_at) DESC, id DESC LIMIT 200"));
        for (int i = 0; i < rows.size(); ++i) {
            // The error column is null for a successful transfer; an empty text would still count
            // as failed.
            const bool failed = !sql::isNull(rows.row(i).at(4));
            // Ten characters of date, one separator and eight of time make 19, so fractions and a
            // zone suffix are cut and the T becomes a space.
            m_history->addItem(sql::valueText(rows.row(i).at(0)).left(19).replace(QLatin1Char('T'), QLatin1Char(' ')) + QStringLiteral("  ") + syncTypeText(sql::valueText(rows.row(i).at(2)))
                               + QStringLiteral(" · ") + typeText(sql::valueText(rows.row(i).at(1))) + QStringLiteral(" · ")
                               + sql::valueText(rows.row(i).at(3)) + QStringLiteral(" — ")
                               + (failed ? tr->keyText("sync_history_failed") + QStringLiteral(": ") + sql::valueText(rows.row(i).at(4))
                                         : tr->keyText("sync_history_ok")));
        }
    } catch (const std::exception &) {
    }
    // Also shown when the query threw before adding a row.
    if (m_history->count() == 0)
        m_history->addItem(tr->keyText("sync_history_empty"));
}

// A press during a running sync opens the details without starting another pass. With neither a
// context nor an active window the sync still starts, but no dialog appears.
void syncNowWithDetails(QWidget *context)
{
    SyncController &sync = SyncController::instance();
    if (!sync.isBusy())
        sync.triggerSync();
    if (!context)
        context = QApplication::activeWindow();
    if (context)
        showAdaptiveDialog(context, new SyncDetailsView);
}

// Queues the download of one book and shows the details.
void pullBookWithDetails(QWidget *context, const BookEntry &book)
{
    SyncController &sync = SyncController::instance();
    // The search includes the done list, so a book already pulled and still listed there is not
    // queued a second time.
    if (!sync.findPullResource(QStringLiteral("book"), book.id)) {
        SyncResource pull;
        // Must be set, because a new resource is a push by default.
        pull.syncType = SyncResource::Pull;
        pull.type = QStringLiteral("book");
        pull.id = book.id;
        pull.name = book.title;
        // An unknown size becomes 0 bytes.
        pull.totalBytes = book.size.value_or(0);
        sync.enqueueSyncResource(pull);
    }
    // Once the queued pull has started the run loop the controller is busy, so this call just
    // opens the details; if it is idle, a full pass starts as well.
    syncNowWithDetails(context);
}

void installSyncViews()
{
    // The shell gets a factory, not a view, so each request creates a new one that reads the
    // controller's current state.
    shellplugins::setSyncDetailsFactory([] { return new SyncDetailsView; });
}
