/*
 * Keeps the list of usable fonts, registers font files with Qt and maps stored font ids to Qt
 * family names. System families come from a background scan that systemFonts collects on first
 * use; imported fonts arrive as table rows through watchFonts into m_imported. importFont and
 * loadFont both register through registerFile, which fills m_families and m_loaded, and familiesOf
 * reads m_families. An imported font therefore has to pass one of these two before familiesOf can
 * name its real families. The mutex guards m_families alone.
 */
#include "theme/font/font_manager.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/import/import_queue.h"
#include "book/store/book_store.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "layout/source/stored_files.h"
#include "sync/sync_controller.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRegularExpression>

namespace {
const Logger &log() { return Logger::get(QStringLiteral("FontManager")); }

constexpr qint64 kMaxFontBytes = 50LL * 1024 * 1024;

CustomFonts memoryEntry(const QString &id, const QString &name)
{
    CustomFonts f;
    f.id = id;
    f.name = name;
    f.updateAt = f.createAt = Timestamp::nowLocal();
    return f;
}
} // namespace

FontManager &FontManager::instance()
{
    static FontManager *manager = new FontManager;
    return *manager;
}

const QList<SystemFontEntry> &FontManager::systemFonts() const
{
    // get() blocks until the scan ends and rethrows its exception. The future is then dropped, so
    // the wait and a failure happen once; after a failure the list stays empty until
    // setSystemFonts is called. This const method writes mutable members without a lock, so calls
    // from several threads must not overlap.
    if (m_systemFontsScan.valid()) {
        try {
            m_systemFonts = m_systemFontsScan.get();
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("listing the system fonts failed"), e);
            m_systemFonts.clear();
        }
        m_systemFontsScan = {};
    }
    return m_systemFonts;
}

void FontManager::setSystemFonts(const QList<SystemFontEntry> &fonts)
{
    // A scan still pending would overwrite the given list at the next systemFonts call.
    m_systemFontsScan = {};
    m_systemFonts = fonts;
}

void FontManager::setSystemFonts(std::shared_future<QList<SystemFontEntry>> scan)
{
    m_systemFonts.clear();
    m_systemFontsScan = std::move(scan);
}

void FontManager::onFontListChanged(const QList<CustomFonts> &rows)
{
    m_imported = rows;
    Q_EMIT importedFontsChanged();
}

CustomFonts FontManager::defaultEntry() const { return memoryEntry(kDefaultFontId, pairedText("系统字体", "Default")); }

QList<CustomFonts> FontManager::systemFontChoices() const
{
    QList<CustomFonts> out { defaultEntry() };
    for (const SystemFontEntry &f : systemFonts())
        out << memoryEntry(f.id, f.name);
    return out;
}

QList<CustomFonts> FontManager::fontChoices() const { return systemFontChoices() + m_imported; }

QStringList FontManager::allFontIds() const
{
    QStringList ids { kDefaultFontId };
    for (const SystemFontEntry &f : systemFonts())
        ids << f.id;
    for (const CustomFonts &f : m_imported)
        ids << f.id;
    return ids;
}

bool FontManager::isSystemFont(const QString &id) const
{
    // Answered before systemFonts, so asking about the default never waits for the scan.
    if (id == kDefaultFontId)
        return true;
    const QList<SystemFontEntry> &system = systemFonts();
    return std::any_of(system.begin(), system.end(), [&](const SystemFontEntry &f) { return f.id == id; });
}

bool FontManager::isFontAvailable(const QString &id) const
{
    if (isSystemFont(id))
        return true;
    // The pattern check comes first, so no other text is used as a file name. Rows and earlier
    // refusals are not consulted: a present file is enough.
    return isImportedFontId(id) && storedFileExists(FontsFolder(), id);
}

bool FontManager::isSupportedFontFile(const QString &path)
{
    const QString lower = path.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && fontExtensions().contains(lower.mid(dot + 1));
}

bool FontManager::isImportedFontId(const QString &id)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9A-F]{32}$"));
    return md5.match(id).hasMatch();
}

bool FontManager::registerFile(const QString &id, const QByteArray &bytes, QString *error)
{
    const int handle = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList families = handle < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(handle);
    // Qt may return a handle yet report no family; such a font could not be addressed by name, so
    // it is unregistered again and refused.
    if (families.isEmpty()) {
        if (handle >= 0)
            QFontDatabase::removeApplicationFont(handle);
        *error = QStringLiteral("not a font the text engine can use");
        return false;
    }
    {
        // familiesOf may read the hash on another thread while a font is being registered here.
        std::lock_guard lock(m_familiesMutex);
        m_families.insert(id, families);
    }
    if (!m_loaded.contains(id))
        m_loaded << id;
    return true;
}

bool FontManager::importFont(const QString &path)
{
    try {
        const QFileInfo info(path);
        if (!info.exists())
            throw AppError(QStringLiteral("file not exist"));
        if (info.size() > kMaxFontBytes)
            throw AppError(QStringLiteral("font larger than 50 MiB"));
        const QString fileName = info.fileName();
        const QString name = fileName.section(QLatin1Char('.'), 0, 0);
        // The id depends on the content alone, so a copy under another file name gets the same id.
        // Importing it again skips registration when it is loaded, but writes the file and the row
        // once more.
        const QString id = md5HexOfFile(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read: ") + file.errorString());
        const QByteArray bytes = file.readAll();
        QString error;
        // A file Qt cannot use is refused before anything is stored.
        if (!m_loaded.contains(id) && !registerFile(id, bytes, &error))
            throw AppError(error);
        writeStoredBytes(FontsFolder(), id, bytes);
        ServiceLocator::instance().get<FontDao>().insertFont(id, name);
        m_refused.remove(id);
        log().info(QStringLiteral("import font ") + path + QStringLiteral(" to ") + id);
        return true;
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("import font ") + path + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Looks in the loaded ids, then the system list, then the imported rows. Failures differ by
// source: a system font that cannot be read or registered throws AppError, while an imported one
// is logged, remembered in m_refused and answered with false.
bool FontManager::loadFont(const QString &id)
{
    if (m_loaded.contains(id))
        return true;
    const QList<SystemFontEntry> &systemList = systemFonts();
    const auto system = std::find_if(systemList.begin(), systemList.end(), [&](const SystemFontEntry &f) { return f.id == id; });
    if (system != systemList.end()) {
        // Without a path there is nothing to register; the id is not added to m_loaded.
        if (!system->path)
            return true;
        QFile file(*system->path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read ") + *system->path);
        QString error;
        if (!registerFile(id, file.readAll(), &error))
            throw AppError(error);
        log().debug(QStringLiteral("load font: ") + id + QStringLiteral(" from system. path: ") + *system->path);
        return true;
    }
    // Such an id is not added to m_refused, so it can still load once its row arrives through the
    // watch.
    if (!allFontIds().contains(id) || !isImportedFontId(id)) {
        log().warning(QStringLiteral("font ") + id + QStringLiteral(" not found"));
        return false;
    }
    if (m_refused.contains(id))
        return false;
    log().debug(QStringLiteral("load font: ") + id);
    try {
        const std::optional<QByteArray> bytes = readStoredBytes(FontsFolder(), id);
        if (!bytes)
            throw AppError(QStringLiteral("font file missing"));
        QString error;
        if (!registerFile(id, *bytes, &error))
            throw AppError(error);
        return true;
    } catch (const std::exception &e) {
        // The file stays: it may be the only copy, and sync can still carry it.
        log().warning(QStringLiteral("load font ") + id + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        m_refused.insert(id);
        return false;
    }
}

void FontManager::deleteFonts(const QStringList &ids)
{
    QStringList remaining;
    for (const QString &id : ids) {
        // Duplicates are dropped so that each font gets one sync delete: _system, A, A leaves just
        // A.
        if (!isSystemFont(id) && isImportedFontId(id) && !remaining.contains(id))
            remaining << id;
    }
    if (remaining.isEmpty())
        return;
    // m_imported is not touched here; it changes when the watched table delivers its new rows.
    ServiceLocator::instance().get<FontDao>().deleteFontsByIds(remaining);
    QList<SyncResource> resources;
    for (const QString &id : remaining) {
        deleteStoredFile(FontsFolder(), id);
        m_loaded.removeOne(id);
        resources << SyncResource { SyncResource::Delete, QStringLiteral("font"), id, id, 0 };
    }
    SyncController::instance().enqueueSyncResources(resources);
}

QStringList FontManager::familiesOf(const QString &id) const
{
    if (id.isEmpty() || id == kDefaultFontId)
        return {};
    // An id without registered families is returned as its own family. That suits a system family;
    // an imported id needs loadFont first. The list is copied while the lock is held.
    std::lock_guard lock(m_familiesMutex);
    const auto it = m_families.constFind(id);
    return it != m_families.constEnd() ? *it : QStringList { id };
}

void FontManager::watchFonts(const Stream<QList<CustomFonts>> &stream)
{
    m_watch = stream.listen([this](const QList<CustomFonts> &rows) { onFontListChanged(rows); });
}

void FontManager::resetForTest()
{
    m_watch = Subscription();
    m_imported.clear();
    setSystemFonts(QList<SystemFontEntry>());
    m_loaded = QStringList { kDefaultFontId };
    m_refused.clear();
}

QStringList fontFamiliesFor(const QString &id) { return FontManager::instance().familiesOf(id); }

QList<SystemFontEntry> desktopSystemFonts()
{
    QList<SystemFontEntry> out;
    for (const QString &family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
        // all_of is true for an empty list, so a family that reports no writing system is left out
        // as well.
        const bool symbolOnly = std::all_of(systems.begin(), systems.end(),
                                            [](QFontDatabase::WritingSystem w) { return w == QFontDatabase::Symbol; });
        if (symbolOnly || family.contains(QLatin1String("Icons")))
            continue;
        // Id and family name are the same text, which is why familiesOf can return a system id
        // unchanged.
        out << SystemFontEntry { family, family, std::nullopt };
    }
    return out;
}

std::shared_future<QList<SystemFontEntry>> desktopSystemFontsScan()
{
    static std::mutex mutex;
    static std::shared_future<QList<SystemFontEntry>> scan;
    std::lock_guard lock(mutex);
    // The lock and the valid() test make all callers share one scan, whichever thread asks first;
    // its result, or its exception, is kept for later calls.
    if (!scan.valid())
        scan = background::startOwnThreadJob(desktopSystemFonts);
    return scan;
}

void initFontList()
{
    FontManager &manager = FontManager::instance();
    // Only hands over the future, so start-up does not wait for the scan here.
    manager.setSystemFonts(desktopSystemFontsScan());
    if (FontDao *dao = ServiceLocator::instance().tryGet<FontDao>())
        manager.watchFonts(dao->watchAllFonts());
}
