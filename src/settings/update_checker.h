#pragma once

#include "settings/semantic_version.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// One "item" of an appcast feed.
struct AppcastItem {
    std::optional<QString> title;
    std::optional<QString> date;
    std::optional<QString> description;
    std::optional<QString> releaseNotesLink;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> maximumSystemVersion;
    std::optional<QString> fileUrl;
    std::optional<QString> version;
    std::optional<QString> os;
    QStringList tags;
};

// The feed's items in document order; items without a version are dropped. A body larger than
// 1 MiB, not UTF-8, with a document type declaration (no entities are expanded) or malformed
// gives no items.
QList<AppcastItem> parseAppcastItems(const QByteArray &body);
inline constexpr qint64 kMaxAppcastBytes = 1024 * 1024;

bool hostSupportsItem(const AppcastItem &item, const QString &platform, const std::optional<QString> &osVersion);
// The highest supported version (the earlier on ties), its description rewritten to list the
// newer versions newest first. Items whose version does not parse are skipped.
std::optional<AppcastItem> bestAppcastItem(const QList<AppcastItem> &items, const SemanticVersion &installed,
                                           const QString &platform, const std::optional<QString> &osVersion);
std::optional<AppcastItem> criticalUpdateItem(const QList<AppcastItem> &items, const QString &platform,
                                              const std::optional<QString> &osVersion);

// What a store lookup found.
struct VersionInfo {
    std::optional<QString> appStoreListingURL;
    std::optional<SemanticVersion> appStoreVersion;
    std::optional<SemanticVersion> installedVersion;
    std::optional<bool> isCriticalUpdate;
    std::optional<SemanticVersion> minAppVersion;
    std::optional<QString> releaseNotes;
    QString toString() const;
};

// The version info of a feed for an installed version on this platform.
VersionInfo versionInfoFromItems(const QList<AppcastItem> &items, const SemanticVersion &installed,
                                 const QString &platform);

struct UpdateCheckerConfig {
    // Base URLs (scheme and host); an empty primary one means no update server is configured.
    QString feedBase;
    QString mirrorBase;
    QString feedPath = QStringLiteral("/Folimo/latest/linux_{lang}.xml");
    QString platform = QStringLiteral("linux");
    QString appName = QStringLiteral("Folimo");
    QString packageName = QStringLiteral("folimo");
    QString installedVersion;
    // The pause between prompts that were not forced.
    qint64 alertAgainMs = 3LL * 24 * 3600 * 1000;
    // Where an accepted update is opened; the program's link opener unless a test sets one.
    std::function<bool(const QString &url)> openUrl;
    // "now", for tests of the pause.
    std::function<QDateTime()> now;
};
// The program's configuration: the build's addresses and version.
UpdateCheckerConfig defaultUpdateCheckerConfig();

enum class UpdateCheckResult { updateAvailable, noUpdate, notConfigured };

// Finds a newer release in the update feed, decides whether to prompt, and keeps what the user
// was told and what they ignored in the box "tavrel". Lives on the UI thread.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(UpdateCheckerConfig config, QObject *parent = nullptr);
    ~UpdateChecker() override;

    bool serverConfigured() const { return !m_config.feedBase.isEmpty(); }
    // The first call loads the stored state and reads the feed; later calls share its result.
    void initialize(std::function<void(bool)> done = {});
    // Reads the feed again, then answers whether the prompt should show (force: the pause does
    // not hold it back).
    void checkForUpdate(bool force, std::function<void(UpdateCheckResult)> done);

    bool shouldDisplayUpgrade(bool force);
    bool isUpdateAvailable();
    bool blocked() const;
    bool isTooSoon() const;
    bool alreadyIgnoredThisVersion() const;

    void saveLastAlerted();
    void saveIgnored();
    // Opens the update's file or page; only https links are opened.
    bool sendUserToAppStore();

    QString appName() const { return m_config.appName; }
    QString installedVersionText() const { return m_config.installedVersion; }
    const VersionInfo &versionInfo() const { return m_info; }
    std::optional<SemanticVersion> lastVersionAlerted() const { return m_lastVersionAlerted; }
    std::optional<SemanticVersion> ignoredVersion() const { return m_ignored; }
    std::optional<QDateTime> lastTimeAlerted() const { return m_lastTimeAlerted; }
    // The feed address for the interface language.
    QString feedUrl() const;

private:
    void loadSavedState();
    void updateVersionInfo(std::function<void()> done);
    QDateTime now() const;

    UpdateCheckerConfig m_config;
    QNetworkAccessManager *m_http;
    bool m_initStarted = false;
    std::optional<bool> m_initResult;
    QList<std::function<void(bool)>> m_initWaiters;
    bool m_loggedUnconfigured = false;
    VersionInfo m_info;
    std::optional<SemanticVersion> m_available;
    std::optional<QDateTime> m_lastTimeAlerted;
    std::optional<SemanticVersion> m_lastVersionAlerted;
    std::optional<SemanticVersion> m_ignored;
    bool m_hasAlerted = false;
};

// The "di" registration: the checker goes into the service locator and starts initializing.
void registerUpdateChecker();
// The start-up check one second after the first frame: prompts through the given presenter.
void runStartupUpdateCheck(UpdateChecker &checker, std::function<void()> showPrompt);
