#include "view/page/bookshelf/book_actions.h"

#include "app/core/app_error.h"
#include "book/store/book_store.h"
#include "book/store/book_type.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/shelf_filters.h"

#include <QFile>
#include <QSaveFile>

namespace {

constexpr int kMaxExportName = 120;

QString cleanFileNamePart(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool bad = c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c);
        out += bad ? QChar(u'_') : c;
    }
    return out;
}

} // namespace

bool isInReadingList(const BookDetail &detail)
{
    for (const BookTag &tag : detail.tags) {
        if (tag.id == kReadingListTagId)
            return true;
    }
    return false;
}

bool isDetailDownloaded(const BookDetail &detail) { return BookFolder(detail.book.id).hasSyncedMarker(); }

QString safeFileName(const QString &stem, const QString &extension)
{
    QString clean = cleanFileNamePart(stem.trimmed());
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        clean = QStringLiteral("_");
    const int room = kMaxExportName - int(extension.size());
    if (clean.size() > room) {
        clean.truncate(room);
        if (clean.back().isHighSurrogate())
            clean.chop(1);
    }
    return clean + extension;
}

QString exportFileName(const BookEntry &book)
{
    // The type column is outside input: only a known name may become the extension.
    const QString type = book.type && bookTypeNames().contains(*book.type) ? *book.type : QStringLiteral("txt");
    return safeFileName(book.title, QLatin1Char('.') + type);
}

void writeFileData(const FileData &data, const QString &path)
{
    if (const auto *file = std::get_if<FileSource>(&data)) {
        QFile source(file->path);
        if (!source.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read %1: %2").arg(file->path, source.errorString()));
        QSaveFile target(path);
        if (!target.open(QIODevice::WriteOnly))
            throw AppError(QStringLiteral("cannot write %1: %2").arg(path, target.errorString()));
        QByteArray chunk;
        while (!(chunk = source.read(1 << 20)).isEmpty()) {
            if (target.write(chunk) != chunk.size())
                throw AppError(QStringLiteral("cannot write %1: %2").arg(path, target.errorString()));
        }
        if (source.error() != QFileDevice::NoError || !target.commit())
            throw AppError(QStringLiteral("cannot write %1: %2").arg(path, target.errorString()));
        return;
    }
    const QByteArray &bytes = std::get<QByteArray>(data);
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
        throw AppError(QStringLiteral("cannot write %1: %2").arg(path, target.errorString()));
}

QString removalSubject(const QList<BookDetail> &books)
{
    if (books.size() == 1) {
        const QString &title = books.front().book.title;
        return isChineseInterface() ? QStringLiteral("《%1》").arg(title) : title;
    }
    return isChineseInterface() ? QStringLiteral("选中的 %1 本书籍").arg(books.size())
                                : QStringLiteral("%1 selected books").arg(books.size());
}

QString removalMessage(const QList<BookDetail> &books, const BookTag &currentTag, bool offersRemoveDownload)
{
    const QString subject = removalSubject(books);
    const bool zh = isChineseInterface();
    QString text = zh ? QStringLiteral("确定要删除%1吗？").arg(subject) : QStringLiteral("Are you sure you want to delete %1?").arg(subject);
    if (currentTag.id != QLatin1String("all")) {
        const QString name = tagDisplayName(currentTag);
        text += zh ? QStringLiteral("\n从%1移除").arg(name) : QStringLiteral("\nRemove from %1").arg(name);
    }
    text += zh ? QStringLiteral("\n删除：删除书籍及其所有数据") : QStringLiteral("\nDelete: Delete book and all its data");
    // The line explains a choice: without the choice it would promise one that is not there.
    if (offersRemoveDownload)
        text += zh ? QStringLiteral("\n移除下载项: 保留云端数据，删除本地下载")
                   : QStringLiteral("\nRemove Download: Keep cloud data, delete local download");
    return text;
}
