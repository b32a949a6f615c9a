#pragma once

#include "app/core/app_folders.h"
#include "data/database/rows.h"
#include "data/database/stream.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <future>
#include <mutex>
#include <optional>

// fonts/ under the data root: imported fonts named by the upper-case MD5 of their content.
class FontsFolder : public StorageFolder {
public:
    FontsFolder() : StorageFolder(QStringLiteral("fonts")) {}
};

// A font the platform offers; on the desktop a family of the system's font database, without
// a path (it needs no loading).
struct SystemFontEntry {
    QString id;
    QString name;
    std::optional<QString> path;
};

// The fonts the reader and the interface can use: the default entry "_system", the system
// families and the imported fonts (table fonts, files in fonts/). A font id is the value stored
// wherever a font is chosen; Qt registers an imported font under the family names of the file,
// so the ids resolve to families through fontFamiliesFor.
class FontManager : public QObject {
    Q_OBJECT
public:
    static inline const QString kDefaultFontId = QStringLiteral("_system");

    static FontManager &instance();

    // Waits for a list still being made (setSystemFonts with a scan).
    const QList<SystemFontEntry> &systemFonts() const;
    void setSystemFonts(const QList<SystemFontEntry> &fonts);
    // The list a scan gives once it is done; the readers above wait for it.
    void setSystemFonts(std::shared_future<QList<SystemFontEntry>> scan);
    const QList<CustomFonts> &importedFonts() const { return m_imported; }
    void onFontListChanged(const QList<CustomFonts> &rows);

    // The default entry ("系统字体" / "Default").
    CustomFonts defaultEntry() const;
    // The default entry, the system fonts, then the imported fonts.
    QList<CustomFonts> fontChoices() const;
    // The default entry and the system fonts.
    QList<CustomFonts> systemFontChoices() const;
    QStringList allFontIds() const;
    bool isSystemFont(const QString &id) const;
    // A system font, or an imported one whose file is on this device.
    bool isFontAvailable(const QString &id) const;
    // The text after the last "." of the lower-cased path is ttf, otf or ttc.
    static bool isSupportedFontFile(const QString &path);
    // 32 hex digits: the only ids that become paths.
    static bool isImportedFontId(const QString &id);

    // Stores a font that Qt can register (at most 50 MiB) as fonts/<MD5> with a row named after
    // the file up to its first "."; false (logged) otherwise, leaving nothing behind.
    bool importFont(const QString &path);
    // True when the family can be used now. A font that fails keeps its file and is refused for
    // the rest of the run.
    bool loadFont(const QString &id);
    // Rows, files and loaded entries of the imported ids (system ids are skipped), then one sync
    // delete per font.
    void deleteFonts(const QStringList &ids);
    const QStringList &loadedFamilies() const { return m_loaded; }

    // The Qt families of a font id: none for the default, the registered families of an
    // imported font, else the id itself (a system family). Safe from any thread.
    QStringList familiesOf(const QString &id) const;

    // Subscribes onFontListChanged to the fonts table.
    void watchFonts(const Stream<QList<CustomFonts>> &stream);
    // A test's fresh start.
    void resetForTest();

Q_SIGNALS:
    void importedFontsChanged();

private:
    FontManager() = default;
    bool registerFile(const QString &id, const QByteArray &bytes, QString *error);

    mutable QList<SystemFontEntry> m_systemFonts;
    mutable std::shared_future<QList<SystemFontEntry>> m_systemFontsScan;
    QList<CustomFonts> m_imported;
    QStringList m_loaded { kDefaultFontId };
    QSet<QString> m_refused;
    mutable std::mutex m_familiesMutex;
    QHash<QString, QStringList> m_families;
    Subscription m_watch;
};

// FontManager::instance().familiesOf(id).
QStringList fontFamiliesFor(const QString &id);

// The desktop's font families as system fonts: no private or symbol (icon) families.
QList<SystemFontEntry> desktopSystemFonts();

// desktopSystemFonts made once on a thread of its own: listing the families first fills the font
// database, which the first text drawn needs as well, so start-up begins it before its steps.
std::shared_future<QList<SystemFontEntry>> desktopSystemFontsScan();

// Start-up step "fonts": the system font list, then the watch of the fonts table.
void initFontList();
