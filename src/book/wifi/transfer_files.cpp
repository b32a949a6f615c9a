/*
 * Turns what a client sends into a file on disk and supplies the web page it uploads from. An
 * upload's name goes through uploadFileName and hasAcceptedType before makeUploadFolder gives the
 * file a folder of its own, and discardUpload later takes both away again. For the page,
 * transferAsset loads a file, mimeTypeForPath labels it and fillTransferPageTemplate completes the
 * HTML. Refusals come back as empty optionals, while disk failures are thrown as AppError.
 */
#include "book/wifi/transfer_files.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/text_codec.h"
#include "book/import/import_queue.h"
#include "book/store/book_type.h"
#include "i18n/paired_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Resources in a static library are not registered until this macro runs, and it must be used
// outside any namespace, hence the small function at file scope.
static void initTransferAssets() { Q_INIT_RESOURCE(wifi_transfer_assets); }

QStringList transferAcceptedTypes() { return bookTypeNames() + fontExtensions() + imageExtensions(); }

std::optional<QString> uploadFileName(const QString &sentName)
{
    // lastIndexOf gives -1 when a separator is missing, so a plain "b.txt" is kept whole from
    // index 0, while "books\a/b.txt" becomes "b.txt".
    const qsizetype cut = std::max(sentName.lastIndexOf(QLatin1Char('/')), sentName.lastIndexOf(QLatin1Char('\\')));
    const QString name = sentName.mid(cut + 1);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return std::nullopt;
    for (const QChar c : name) {
        // Direction marks and overrides make a name read as another ("txt.exe" shown as "exe.txt").
        if (c.category() == QChar::Other_Control || isDirectionControl(c.unicode()))
            return std::nullopt;
    }
    return name;
}

bool hasAcceptedType(const QString &name, const QStringList &acceptedTypes)
{
    if (acceptedTypes.isEmpty())
        return true;
    return std::any_of(acceptedTypes.begin(), acceptedTypes.end(),
                       [&](const QString &type) { return name.endsWith(type, Qt::CaseInsensitive); });
}

QString makeUploadFolder(const QString &uploadFolder)
{
    if (!QDir().mkpath(uploadFolder))
        throw AppError(QStringLiteral("cannot create ") + uploadFolder);
    // mkdir fails on a folder that exists, so two uploads never share one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each attempt draws a new id. The limit of eight ends the loop when mkdir fails for
        // another reason, such as missing write permission.
        const QString folder = uploadFolder + QLatin1Char('/') + newRowId();
        if (QDir().mkdir(folder))
            return folder;
    }
    throw AppError(QStringLiteral("cannot create an upload folder in ") + uploadFolder);
}

void discardUpload(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (info.exists() && !QFile::remove(filePath))
        throw AppError(QStringLiteral("cannot delete ") + filePath);
    // rmdir removes only an empty folder, so one that holds anything else stays; its result is
    // ignored.
    QDir().rmdir(info.absolutePath());
}

std::optional<QByteArray> transferAsset(const QString &name)
{
    static const QStringList kAssets{QStringLiteral("index.html"), QStringLiteral("upload.js"),
                                     QStringLiteral("style.css")};
    // The list is checked before the name joins the resource path, so a name such as "../x" gets
    // no further.
    if (!kAssets.contains(name))
        return std::nullopt;
    initTransferAssets();
    QFile file(QStringLiteral(":/assets/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QByteArray mimeTypeForPath(const QString &path)
{
    // Only the last segment is searched for a dot: "/a.b/page" has no extension and falls through
    // to the octet-stream type.
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : segment.mid(dot).toLower();
    if (ext == QStringLiteral(".js"))
        return "application/javascript";
    if (ext == QStringLiteral(".css"))
        return "text/css";
    if (ext == QStringLiteral(".html"))
        return "text/html";
    if (ext == QStringLiteral(".png"))
        return "image/png";
    if (ext == QStringLiteral(".ico"))
        return "image/x-icon";
    return "application/octet-stream";
}

QByteArray fillTransferPageTemplate(const QByteArray &page, const QStringList &acceptedTypes)
{
    std::optional<QString> text = textcodec::decodeStrict(page, "UTF-8");
    if (!text)
        throw AppError(QStringLiteral("the transfer page is not valid UTF-8"));
    text->replace(QStringLiteral("<!-- supportFileType -->"), bookTypeNames().join(QStringLiteral("、")));
    text->replace(QStringLiteral("<!-- language -->"), isChineseInterface() ? QStringLiteral("zh") : QStringLiteral("en"));
    // The types come without dots but the accept attribute needs them: "txt" and "epub" become
    // accept=".txt,.epub".
    QStringList dotted;
    for (const QString &type : acceptedTypes)
        dotted << QLatin1Char('.') + type;
    text->replace(QStringLiteral("accept=\"*/*\""), QStringLiteral("accept=\"") + dotted.join(QLatin1Char(',')) + QLatin1Char('"'));
    return text->toUtf8();
}
