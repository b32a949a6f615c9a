/*
 * Reads an appcast feed, works out whether a newer version is offered, and decides if the user
 * should be prompted. A check downloads the feed, parses it into items, and reduces those to one
 * VersionInfo in m_info, which the decision, the ignore action and the store link all read.
 * initialize loads the stored alert time and ignored version before the first fetch, so it should
 * finish before a decision is asked for. Feed problems are logged and end as "no update" instead
 * of reaching the caller as errors. Callbacks may run before the call returns, when no download is
 * needed.
 */
#include "settings/update_checker.h"

#include "app/core/app_error.h"
#include "app/core/build_info.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "settings/box_store.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {
Logger &log() { return classLogger<UpdateChecker>(); }

// The box name and keys identify state kept between runs; changing one makes the values stored
// under the old name invisible.
const QString kBox = QStringLiteral("tavrel");
const QString kLastTime = QStringLiteral("lastTimeAlerted");
const QString kLastVersion = QStringLiteral("lastVersionAlerted");
const QString kIgnored = QStringLiteral("userIgnoredVersion");

// These overloads serve the log lines and also the release notes text, so a missing date or
// description appears there as the word null.
QString orNull(const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); }
QString orNull(const std::optional<SemanticVersion> &v) { return v ? v->toString() : QStringLiteral("null"); }

// Turns a parse failure into an empty result, so one bad entry is skipped by the callers and the
// rest of the feed still counts. A missing version is parsed as an empty string.
std::optional<SemanticVersion> itemVersion(const AppcastItem &item, const char *context)
{
    try {
        return SemanticVersion::parse(item.version.value_or(QString()));
    } catch (const AppError &e) {
        log().debug(QString::fromUtf8(context) + e.message());
        return std::nullopt;
    }
}

// "2024-05-01 13:45:10.123456", the microseconds only when not zero.
QString storedTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
} // namespace

// Walks the XML once, tracking element depth by hand. The result is all or nothing: an empty,
// oversized, wrongly encoded or malformed feed yields an empty list, the same as a feed without
// items.
QList<AppcastItem> parseAppcastItems(const QByteArray &body)
{
    if (body.isEmpty() || body.size() > kMaxAppcastBytes)
        return {};
    // Stateless decoding treats a multi-byte character cut off at the end as an error instead of
    // waiting for more input, so a truncated body is caught by hasError.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError()) {
        log().debug(QStringLiteral("parseItemsFromXMLString exception: the feed is not UTF-8"));
        return {};
    }
    QList<AppcastItem> items;
    QXmlStreamReader xml(text);
    // With namespaces off, qualified names keep their prefix as written, so the comparisons below
    // need the literal "sparkle:" prefix, whatever namespace the feed binds it to.
    xml.setNamespaceProcessing(false);
    std::optional<AppcastItem> current;
    int itemDepth = -1;
    int depth = 0;
    // atEnd() also becomes true on a parse error, which is why hasError is tested after the loop.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            // Documents with their own declarations are refused rather than expanded.
            log().debug(QStringLiteral("parseItemsFromXMLString exception: document type declarations are not read"));
            return {};
        }
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = xml.qualifiedName().toString();
            // In a feed nested as rss, channel, item, the item starts at depth 3 and its fields at
            // depth 4. An item element inside an open item does not start a new one.
            if (name == QStringLiteral("item") && !current) {
                current = AppcastItem();
                itemDepth = depth;
                continue;
            }
            // Only direct children are fields of the item; a title nested deeper must not
            // overwrite the item's own. Skipped elements still reach the end branch, which keeps
            // depth correct.
            if (!current || depth != itemDepth + 1)
                continue;
            auto inner = [&xml, &depth]() {
                const QString t = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth; // readElementText consumed the end element
                return t;
            };
            if (name == QStringLiteral("title"))
                current->title = inner();
            else if (name == QStringLiteral("pubDate"))
                current->date = inner();
            else if (name == QStringLiteral("description"))
                current->description = inner();
            else if (name == QStringLiteral("sparkle:releaseNotesLink"))
                current->releaseNotesLink = inner();
            else if (name == QStringLiteral("sparkle:minimumSystemVersion"))
                current->minimumSystemVersion = inner();
            else if (name == QStringLiteral("sparkle:maximumSystemVersion"))
                current->maximumSystemVersion = inner();
            else if (name == QStringLiteral("sparkle:version"))
                current->version = inner();
            else if (name == QStringLiteral("enclosure")) {
                // The version attribute is only a fallback. If the sparkle:version element came
                // first, the attribute is skipped; if it comes later, it overwrites the attribute,
                // so the element wins in either order.
                for (const QXmlStreamAttribute &a : xml.attributes()) {
                    const QString an = a.qualifiedName().toString();
                    if (an == QStringLiteral("url"))
                        current->fileUrl = a.value().toString();
                    else if (an == QStringLiteral("sparkle:version") && !current->version)
                        current->version = a.value().toString();
                    else if (an == QStringLiteral("sparkle:os"))
                        current->os = a.value().toString();
                }
            } else if (name == QStringLiteral("sparkle:tags")) {
                // Collects the names of direct children and consumes the closing tag too. With the
                // tags element at depth 4, a child raises depth to 5 and is added, its end returns
                // depth to 4, and the end of the tags element breaks out with depth 3, as the
                // outer loop expects.
                int tagDepth = depth;
                while (!xml.atEnd()) {
                    const auto t = xml.readNext();
                    if (t == QXmlStreamReader::StartElement) {
                        ++depth;
                        if (depth == tagDepth + 1)
                            current->tags << xml.qualifiedName().toString();
                    } else if (t == QXmlStreamReader::EndElement) {
                        if (depth-- == tagDepth)
                            break;
                    }
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Compared before the decrement, so depth still counts the closing item. Items without
            // a version are dropped here, since nothing could be compared for them.
            if (current && depth == itemDepth) {
                if (current->version && !current->version->isEmpty())
                    items << *current;
                current.reset();
            }
            --depth;
        }
    }
    // Items completed before the error are discarded as well, so a cut-off feed cannot offer an
    // update from its readable half.
    if (xml.hasError()) {
        log().debug(QStringLiteral("parseItemsFromXMLString exception: ") + xml.errorString());
        return {};
    }
    return items;
}

// An item with no system name fits every platform, and both version bounds are inclusive. A host
// version that does not parse rejects the item, whereas a bound that does not parse is logged and
// ignored.
bool hostSupportsItem(const AppcastItem &item, const QString &platform, const std::optional<QString> &osVersion)
{
    if (item.os && !item.os->isEmpty() && item.os->compare(platform, Qt::CaseInsensitive) != 0)
        return false;
    // An unknown host version skips both bounds, leaving the platform name as the only filter.
    if (!osVersion || osVersion->isEmpty())
        return true;
    const std::optional<SemanticVersion> os = SemanticVersion::tryParse(*osVersion);
    if (!os) {
        log().debug(QStringLiteral("hostSupportsItem invalid osVersion: ") + *osVersion);
        return false;
    }
    if (item.maximumSystemVersion) {
        if (const auto max = SemanticVersion::tryParse(*item.maximumSystemVersion)) {
            if (*os > *max)
                return false;
        } else {
            log().debug(QStringLiteral("hostSupportsItem invalid maximumSystemVersion: ") + *item.maximumSystemVersion);
        }
    }
    if (item.minimumSystemVersion) {
        if (const auto min = SemanticVersion::tryParse(*item.minimumSystemVersion)) {
            if (*os < *min)
                return false;
        } else {
            log().debug(QStringLiteral("hostSupportsItem invalid minimumSystemVersion: ") + *item.minimumSystemVersion);
        }
    }
    return true;
}

std::optional<AppcastItem> bestAppcastItem(const QList<AppcastItem> &items, const SemanticVersion &installed,
                                           const QString &platform, const std::optional<QString> &osVersion)
{
    std::optional<AppcastItem> best;
    std::optional<SemanticVersion> bestVersion;
    QList<QPair<SemanticVersion, AppcastItem>> newer;
    for (const AppcastItem &item : items) {
        if (!hostSupportsItem(item, platform, osVersion))
            continue;
        const std::optional<SemanticVersion> v = itemVersion(item, "bestItem invalid version: ");
        if (!v)
            continue; // a version that does not parse spoils nothing else
        // The strict comparison keeps the first item in feed order when two versions are equal.
        if (!best || *v > *bestVersion) {
            best = item;
            bestVersion = v;
        }
        if (*v > installed)
            newer.append({ *v, item });
    }
    if (!best)
        return std::nullopt;
    // Newest first, with equal versions left in feed order. The cap of five below includes the
    // best item itself, so at most four other versions add their notes.
    std::stable_sort(newer.begin(), newer.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    if (newer.size() > 5)
        newer.resize(5);
    QString notes = QStringLiteral("Version ") + orNull(best->version) + QStringLiteral(" (") + orNull(best->date)
        + QStringLiteral(") :\n") + orNull(best->description);
    for (const auto &[version, item] : newer) {
        // The best item's notes already open the text; skipping its version string also leaves out
        // duplicates of that entry.
        if (item.version == best->version)
            continue;
        notes += QStringLiteral("\n\nVersion ") + orNull(item.version) + QStringLiteral(" (") + orNull(item.date)
            + QStringLiteral(") :\n") + orNull(item.description);
    }
    best->description = notes;
    return best;
}

// Finds the highest supported item tagged as critical. It is searched for separately because the
// best item may be a later release without the tag.
std::optional<AppcastItem> criticalUpdateItem(const QList<AppcastItem> &items, const QString &platform,
                                              const std::optional<QString> &osVersion)
{
    std::optional<AppcastItem> best;
    std::optional<SemanticVersion> bestVersion;
    for (const AppcastItem &item : items) {
        if (!item.tags.contains(QStringLiteral("sparkle:criticalUpdate")) || !hostSupportsItem(item, platform, osVersion))
            continue;
        const std::optional<SemanticVersion> v = itemVersion(item, "criticalUpdateItem invalid version: ");
        if (v && (!best || *v > *bestVersion)) {
            best = item;
            bestVersion = v;
        }
    }
    return best;
}

QString VersionInfo::toString() const
{
    return QStringLiteral("appStoreListingURL: ") + orNull(appStoreListingURL) + QStringLiteral(", appStoreVersion: ")
        + orNull(appStoreVersion) + QStringLiteral(", installedVersion: ") + orNull(installedVersion)
        + QStringLiteral(", isCriticalUpdate: ")
        + (isCriticalUpdate ? (*isCriticalUpdate ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"))
        + QStringLiteral(", minAppVersion: ") + orNull(minAppVersion) + QStringLiteral(", releaseNotes: ")
        + orNull(releaseNotes);
}

// Combines both searches. An empty list, or one where nothing fits, leaves just the installed
// version set, which later reads as no update.
VersionInfo versionInfoFromItems(const QList<AppcastItem> &items, const SemanticVersion &installed,
                                 const QString &platform)
{
    // Linux reports no system version that feeds could compare against.
    const std::optional<QString> osVersion;
    VersionInfo info;
    info.installedVersion = installed;
    log().debug(QStringLiteral("items count: ") + QString::number(items.size()));
    const std::optional<AppcastItem> critical = criticalUpdateItem(items, platform, osVersion);
    const std::optional<AppcastItem> best = bestAppcastItem(items, installed, platform, osVersion);
    if (best && best->version && !best->version->isEmpty()) {
        log().debug(QStringLiteral("bestItem version: ") + *best->version + QStringLiteral(", criticalUpdateItem version: ")
                    + (critical ? orNull(critical->version) : QString()));
        // An update is critical if the installed version predates the critical item, even when a
        // later one is offered. With critical 1.2.0 and best 1.5.0, an installed 1.0.0 is blocked
        // and offered 1.5.0, while 1.3.0 gets an ordinary prompt. Without a critical item the flag
        // stays unset.
        if (critical)
            if (const auto cv = SemanticVersion::tryParse(critical->version.value_or(QString())))
                info.isCriticalUpdate = installed < *cv;
        info.appStoreVersion = SemanticVersion::tryParse(*best->version);
        info.appStoreListingURL = best->fileUrl;
        info.releaseNotes = best->description;
    }
    log().debug(info.toString());
    return info;
}

UpdateCheckerConfig defaultUpdateCheckerConfig()
{
    UpdateCheckerConfig config;
    config.feedBase = QString::fromUtf8(buildaddress::updateUrl);
    config.mirrorBase = QString::fromUtf8(buildaddress::updateMirrorUrl);
    // Version 1.2.3 with build number 45 becomes "1.2.3+45", the form that every check parses
    // again.
    config.installedVersion = QString::fromUtf8(appVersion) + QLatin1Char('+') + QString::fromUtf8(appBuildNumber);
    return config;
}

UpdateChecker::UpdateChecker(UpdateCheckerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_http(new QNetworkAccessManager(this))
{
    // Redirects from https to plain http are refused, so a secure feed address cannot end in an
    // unencrypted download.
    m_http->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    log().debug(QStringLiteral("instantiated"));
}

UpdateChecker::~UpdateChecker() = default;

// A clock set in the config replaces the system time, so the waiting period can be driven without
// real waiting.
QDateTime UpdateChecker::now() const { return m_config.now ? m_config.now() : QDateTime::currentDateTime(); }

// The mirror is used only for a Chinese interface and only if one is set; otherwise the main base
// applies. The language part of the path is chosen independently, so a Chinese interface without a
// mirror still asks the main base for "cn".
QString UpdateChecker::feedUrl() const
{
    const bool chinese = isChineseInterface();
    const QString base = chinese && !m_config.mirrorBase.isEmpty() ? m_config.mirrorBase : m_config.feedBase;
    QString path = m_config.feedPath;
    path.replace(QStringLiteral("{lang}"), chinese ? QStringLiteral("cn") : QStringLiteral("en"));
    return base + path;
}

// Can be called repeatedly, but starts the work once. After completion the callback runs
// immediately; during the first run it is queued; the first call queues its own and begins. The
// value passed on means that initialization ended, not that the feed was read: it is true after a
// failed download too.
void UpdateChecker::initialize(std::function<void(bool)> done)
{
    log().debug(QStringLiteral("initialize called"));
    if (m_initResult) {
        if (done)
            done(*m_initResult);
        return;
    }
    if (done)
        m_initWaiters << std::move(done);
    if (m_initStarted)
        return;
    m_initStarted = true;
    log().debug(QStringLiteral("initializing"));
    // Unreadable state is not fatal: the check goes on without a remembered alert time or ignored
    // version.
    try {
        loadSavedState();
    } catch (const std::exception &e) {
        log().error(QStringLiteral("failed to read the update state"), e);
    }
    log().debug(QStringLiteral("operatingSystem: ") + QSysInfo::productType() + QStringLiteral(", version: ")
                + QSysInfo::productVersion());
    log().debug(QStringLiteral("packageInfo packageName: ") + m_config.packageName);
    log().debug(QStringLiteral("packageInfo appName: ") + m_config.appName);
    log().debug(QStringLiteral("packageInfo version: ") + m_config.installedVersion);
    QPointer<UpdateChecker> self(this);
    updateVersionInfo([self] {
        if (!self)
            return;
        self->m_initResult = true;
        // The result is set and the list moved out before any callback runs, so a callback may
        // call initialize again, and is answered at once, without disturbing this loop.
        const auto waiters = std::move(self->m_initWaiters);
        for (const auto &w : waiters)
            w(true);
    });
}

// Values that are missing or do not parse leave their member unset, which later means no waiting
// period or no ignored version.
void UpdateChecker::loadSavedState()
{
    Box &box = boxes::open(kBox);
    const QString time = box.get(kLastTime).toString();
    if (!time.isEmpty()) {
        QDateTime t = QDateTime::fromString(time, Qt::ISODateWithMs);
        // Fallback for text the ISO reader rejects. The first 23 characters of "2024-05-01
        // 13:45:10.123456" end at the milliseconds, so further digits are dropped to fit the
        // pattern.
        if (!t.isValid())
            t = QDateTime::fromString(time.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (t.isValid())
            m_lastTimeAlerted = t;
    }
    auto version = [&box](const QString &key) -> std::optional<SemanticVersion> {
        if (!box.contains(key))
            return std::nullopt;
        try {
            return SemanticVersion::parse(box.get(key).toString());
        } catch (const AppError &e) {
            log().debug(key + QStringLiteral(" exception: ") + e.message());
            return std::nullopt;
        }
    };
    m_lastVersionAlerted = version(kLastVersion);
    m_ignored = version(kIgnored);
}

// Refreshes m_info and then calls done, which must not be empty. Without a server, or with an
// installed version that does not parse, done runs before this returns; otherwise it runs when the
// download ends. If the checker is destroyed first, done is not called.
void UpdateChecker::updateVersionInfo(std::function<void()> done)
{
    if (!serverConfigured()) {
        // Nothing leaves the machine without a configured feed.
        if (!m_loggedUnconfigured)
            log().info(QStringLiteral("no update server is configured"));
        m_loggedUnconfigured = true;
        m_info = VersionInfo();
        done();
        return;
    }
    const std::optional<SemanticVersion> installed = SemanticVersion::tryParse(m_config.installedVersion);
    if (!installed) {
        log().debug(QStringLiteral("installedVersion exception: ") + m_config.installedVersion);
        done();
        return;
    }
    const QString url = feedUrl();
    log().debug(QStringLiteral("use check update url: ") + url);
    QNetworkRequest request { QUrl(url) };
    // In milliseconds; a stalled transfer is aborted and arrives in the finished handler as an
    // ordinary error.
    request.setTransferTimeout(15000);
    QNetworkReply *reply = m_http->get(request);
    // Both handlers share the buffer and the flag and run after this function has returned, so
    // these live on the heap for as long as a handler holds them.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        *body += reply->readAll();
        // The size is checked as data arrives, so an endless response cannot fill memory. The flag
        // has to be set before abort(), because abort() emits finished and that handler reads it
        // to log the real cause.
        if (body->size() > kMaxAppcastBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QPointer<UpdateChecker> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, body, tooLarge, installed, done] {
        reply->deleteLater();
        if (!self)
            return;
        // Stays empty if the download was too large or failed. On success, bytes not yet delivered
        // through readyRead are appended before parsing.
        QList<AppcastItem> items;
        if (*tooLarge)
            log().debug(QStringLiteral("parseAppcastItemsFromUri exception: the feed is larger than 1 MiB"));
        else if (reply->error() != QNetworkReply::NoError)
            log().debug(QStringLiteral("parseAppcastItemsFromUri exception: ") + reply->errorString());
        else
            items = parseAppcastItems(*body + reply->readAll());
        // Assigned after failures too, so an offer from an earlier check does not outlive a failed
        // one.
        self->m_info = versionInfoFromItems(items, *installed, self->m_config.platform);
        done();
    });
}

// Refreshes the version info and reports one of three results. Download and parse failures come
// back as noUpdate; notConfigured is kept for the case without a server.
void UpdateChecker::checkForUpdate(bool force, std::function<void(UpdateCheckResult)> done)
{
    if (!serverConfigured()) {
        // Clears the version info and logs the missing server the first time; with no server this
        // finishes before the next line.
        updateVersionInfo([] {});
        done(UpdateCheckResult::notConfigured);
        return;
    }
    QPointer<UpdateChecker> self(this);
    updateVersionInfo([self, force, done] {
        if (!self)
            return;
        done(self->shouldDisplayUpgrade(force) ? UpdateCheckResult::updateAvailable : UpdateCheckResult::noUpdate);
    });
}

// Keeps the offered version in m_available if it is strictly newer than the installed one, so an
// equal or older feed version is no update.
bool UpdateChecker::isUpdateAvailable()
{
    log().debug(QStringLiteral("installedVersion: ") + m_config.installedVersion);
    log().debug(QStringLiteral("minAppVersion: null"));
    const std::optional<SemanticVersion> installed = SemanticVersion::tryParse(m_config.installedVersion);
    if (!m_info.appStoreVersion || !installed) {
        log().debug(QStringLiteral("isUpdateAvailable: false"));
        return false;
    }
    m_available = *m_info.appStoreVersion > *installed ? m_info.appStoreVersion : std::nullopt;
    log().debug(QStringLiteral("isUpdateAvailable: ") + (m_available ? QStringLiteral("true") : QStringLiteral("false")));
    return m_available.has_value();
}

// True when the user may not put the update off, either because the installed version is below the
// minimum or because the update is critical. Unset values count as not blocking.
bool UpdateChecker::blocked() const
{
    const std::optional<SemanticVersion> installed = SemanticVersion::tryParse(m_config.installedVersion);
    const bool below = m_info.minAppVersion && installed && *installed < *m_info.minAppVersion;
    return below || m_info.isCriticalUpdate.value_or(false);
}

// With alertAgainMs at 86400000, an alert 23 hours ago is too soon, while one exactly 24 hours ago
// is not. If no alert was recorded, prompting is allowed.
bool UpdateChecker::isTooSoon() const
{
    if (!m_lastTimeAlerted)
        return false;
    const bool tooSoon = m_lastTimeAlerted->msecsTo(now()) < m_config.alertAgainMs;
    if (tooSoon)
        log().debug(QStringLiteral("isTooSoon: true"));
    return tooSoon;
}

// Only an exact match counts, so ignoring 1.4.0 does not silence a later 1.5.0.
bool UpdateChecker::alreadyIgnoredThisVersion() const
{
    const bool ignored = m_ignored && m_info.appStoreVersion && *m_ignored == *m_info.appStoreVersion;
    if (ignored)
        log().debug(QStringLiteral("alreadyIgnoredThisVersion: true"));
    return ignored;
}

// The order of the tests sets the priority. Without an update nothing is shown, not even for a
// blocking state. A blocking update overrides both the waiting period and an ignored version.
// force skips the waiting period only, so a version the user ignored stays hidden in a forced
// check as well.
bool UpdateChecker::shouldDisplayUpgrade(bool force)
{
    const bool isBlocked = blocked();
    log().debug(QStringLiteral("blocked: ") + (isBlocked ? QStringLiteral("true") : QStringLiteral("false")));
    log().debug(QStringLiteral("hasAlerted: ") + (m_hasAlerted ? QStringLiteral("true") : QStringLiteral("false")));
    bool result;
    if (!isUpdateAvailable())
        result = false;
    else if (isBlocked)
        result = true;
    else if (!force && isTooSoon())
        result = false;
    else
        result = !alreadyIgnoredThisVersion();
    log().debug(QStringLiteral("shouldDisplayUpgrade: ") + (result ? QStringLiteral("true") : QStringLiteral("false")));
    return result;
}

// Memory is updated before storage, so if writing fails the waiting period still holds for the
// current run and is lost only at restart.
void UpdateChecker::saveLastAlerted()
{
    m_lastTimeAlerted = now();
    m_lastVersionAlerted = m_info.appStoreVersion;
    m_hasAlerted = true;
    try {
        Box &box = boxes::open(kBox);
        box.putAll({ { kLastTime, storedTime(*m_lastTimeAlerted) },
                     { kLastVersion, m_lastVersionAlerted ? m_lastVersionAlerted->toString() : QString() } });
    } catch (const std::exception &e) {
        log().error(QStringLiteral("failed to store the prompt time"), e);
    }
}

// Ignores whichever version m_info holds at the time of the call. As with the alert time, a failed
// write leaves the choice valid for this run.
void UpdateChecker::saveIgnored()
{
    m_ignored = m_info.appStoreVersion;
    try {
        boxes::open(kBox).put(kIgnored, m_ignored ? m_ignored->toString() : QString());
    } catch (const std::exception &e) {
        log().error(QStringLiteral("failed to store the ignored version"), e);
    }
}

// Returns false without opening anything when the link is missing or not https. QUrl lowercases
// the scheme, so a link beginning with "HTTPS" passes the test.
bool UpdateChecker::sendUserToAppStore()
{
    const QString url = m_info.appStoreListingURL.value_or(QString());
    if (url.isEmpty()) {
        log().debug(QStringLiteral("empty appStoreListingURL"));
        return false;
    }
    // The feed decides this link: only a secure web address is handed to the system.
    if (QUrl(url).scheme() != QStringLiteral("https")) {
        log().warning(QStringLiteral("launch to app store refused: not an https link"));
        return false;
    }
    log().debug(QStringLiteral("launching: ") + url);
    // An opener set in the config takes the place of the desktop's own handler, after the same
    // checks.
    const bool result = m_config.openUrl ? m_config.openUrl(url) : QDesktopServices::openUrl(QUrl(url));
    log().debug(QStringLiteral("launch to app store result: ") + (result ? QStringLiteral("true") : QStringLiteral("false")));
    return result;
}

// Starts initialization without a callback and then registers the checker. A later initialize call
// joins the running one or gets its result, so the stored state is loaded once.
void registerUpdateChecker()
{
    auto checker = std::make_shared<UpdateChecker>(defaultUpdateCheckerConfig());
    checker->initialize();
    ServiceLocator::instance().registerSingleton<UpdateChecker>(checker);
}

// Waits for initialize so that the stored alert time and ignored version are in place before
// deciding. The check is not forced, so both can suppress the prompt. An empty showPrompt is
// allowed and simply shows nothing.
void runStartupUpdateCheck(UpdateChecker &checker, std::function<void()> showPrompt)
{
    QPointer<UpdateChecker> self(&checker);
    checker.initialize([self, showPrompt](bool) {
        if (!self)
            return;
        self->checkForUpdate(false, [showPrompt](UpdateCheckResult result) {
            if (result == UpdateCheckResult::updateAvailable && showPrompt)
                showPrompt();
        });
    });
}
