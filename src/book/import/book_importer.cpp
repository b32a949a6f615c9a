/*
 * Imports one book file into the library as a chain of steps: hash the file, convert a TXT to
 * UTF-8, parse, copy the book into the store, then write its row and structure files. A shared
 * ImportJob travels through the chain, and the slow work runs in the background with plain values
 * while the continuations hold the job. A book's id is the MD5 of its file, or of the UTF-8 copy
 * when a TXT was converted. Errors go through step or the error continuations to fail, which
 * undoes what was written and reports once. Anything about to be created must be entered in
 * ImportUndo beforehand.
 */
#include "book/import/book_importer.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "book/epub/epub_parser.h"
#include "book/import/cover_thumbnail.h"
#include "book/import/format_parsers.h"
#include "book/import/import_texts.h"
#include "book/mobi/mobi_book.h"
#include "book/store/book_store.h"
#include "book/store/import_error.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/txt_encoding.h"
#include "book/txt/txt_settings.h"
#include "book/txt/txt_splitter.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

Logger &importLog() { return Logger::get(QStringLiteral("BookImporter")); }

// Developer lines that go to the console, not to the log file.
void printConsole(const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }

// What an import wrote, so that a failure can take it back and leave nothing behind.
struct ImportUndo {
    QStringList createdFolders;
    QStringList createdFiles;
    std::optional<QString> insertedRow;

    // Call this before the folder is made. A folder that already exists is not recorded, so a
    // failed import cannot delete what was there earlier; recorded too late, a new folder would be
    // taken for an old one and stay behind.
    void folder(const StorageFolder &f)
    {
        if (!f.exists() && !createdFolders.contains(f.folderPath()))
            createdFolders << f.folderPath();
    }
    // Same rule as for folders: only a path that is still free is recorded.
    void file(const QString &path)
    {
        if (!QFileInfo::exists(path) && !createdFiles.contains(path))
            createdFiles << path;
    }
    // True only for a folder recorded as absent, which tells the caller it may delete the folder
    // whole.
    bool madeFolder(const StorageFolder &f) const { return createdFolders.contains(f.folderPath()); }

    void run(ImportLibrary &library) noexcept
    {
        // A failure to remove the row is logged and the cleanup goes on, so files and folders are
        // still deleted.
        if (insertedRow) {
            try {
                library.removeImportedBook(*insertedRow);
            } catch (const std::exception &e) {
                importLog().error(QStringLiteral("cannot remove the row of a failed import ") + *insertedRow, e);
            }
        }
        // Files are removed one by one because they may lie in a folder that existed before this
        // import and must stay.
        for (const QString &path : createdFiles)
            QFile::remove(path);
        for (const QString &path : createdFolders)
            QDir(path).removeRecursively();
    }
};

// The state of one import. Every continuation captures the shared pointer, which keeps the job
// alive between background tasks. id starts as the source file's MD5 and may change to that of the
// converted copy; parsePath likewise moves from the source file to the copy.
struct ImportJob {
    QString path;
    QString name;
    std::optional<QString> tagId;
    std::shared_ptr<ImportLibrary> library;
    QPointer<QObject> context;
    std::function<void(ImportResult)> done;

    QString id;
    BookType type = BookType::txt;
    int hardSplit = kDefaultHardSplitChapterCharCount;
    QString parsePath;
    QString tempFile;                   // the UTF-8 copy of a converted TXT file
    std::optional<QString> tempFolderId; // the imported file's own id, when the copy's differs
    std::optional<QString> notice;       // told to the user with a successful import
    ImportUndo undo;
};
using JobPtr = std::shared_ptr<ImportJob>;

// Takes the import back first and reports afterwards, so the handler sees the library as it was.
// An ImportError carries text meant for the user and is passed on as it is; other errors go
// through errorText.
void fail(const JobPtr &job, const std::exception_ptr &error)
{
    job->undo.run(*job->library);
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const ImportError &e) {
        message = e.message();
        importLog().error(QStringLiteral("导入书籍 ") + job->name + QStringLiteral(" 失败 ") + message);
    } catch (const std::exception &e) {
        message = errorText(e);
        importLog().error(QStringLiteral("导入书籍 ") + job->name + QStringLiteral(" 失败"), e);
    } catch (...) {
        message = errorText(error);
        importLog().error(QStringLiteral("导入书籍 ") + job->name + QStringLiteral(" 失败"), error);
    }
    ImportResult result;
    result.error = message;
    job->done(result);
}

// Runs one step; any error ends the import.
template <class F>
void step(const JobPtr &job, F &&body)
{
    // Covers only what runs before body returns; a later continuation needs a step of its own.
    // Nested steps report once, since the inner one handles its error and the outer one sees a
    // normal return.
    try {
        body();
    } catch (...) {
        fail(job, std::current_exception());
    }
}

// The stored copy and the cover thumbnail, made on a worker: both read whole files.
struct StoredCopy {
    QString relPath;
    qint64 size = 0;
    std::optional<QString> thumb;
};

// info.id must be set, which finish does before starting this on a worker.
StoredCopy storeCopy(const BookInfo &info, bool withThumbnail)
{
    StoredCopy copy;
    copy.size = QFileInfo(info.url).size();
    copy.relPath = copyBookIntoStore(info.url, *info.id);
    if (withThumbnail && info.coverUrl && !info.coverUrl->isEmpty()) {
        // A cover that is named but cannot be read fails the whole import, whereas a thumbnail
        // that cannot be produced just leaves thumb empty.
        QFile cover(SharedImagesFolder().filePath(checkedCoverName(*info.coverUrl)));
        if (!cover.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read cover ") + cover.fileName() + QStringLiteral(": ")
                           + cover.errorString());
        if (auto jpeg = compressCoverThumbnail(cover.readAll()))
            copy.thumb = QString::fromLatin1(jpeg->toBase64());
    }
    return copy;
}

// The row, its tag and the structure files of a book whose copy is stored; the marker last.
void saveImportedBook(const BookInfo &info, ImportJob &job, bool rowExists, const StoredCopy &copy)
{
    const QString id = *info.id;
    const BookFolder folder(id);
    // Only this copy gets the store's relative path; info keeps the url from the parser and is
    // what the caller receives in the result.
    BookInfo stored = info;
    stored.url = copy.relPath;
    stored.isLocal = true;

    ImportLibrary &library = *job.library;
    if (rowExists) {
        // A book whose file went missing: its row (progress, rating, sort index...) stays.
        importLog().debug(QStringLiteral("keep the existing row of ") + id);
    } else {
        ImportedBookRow row;
        row.id = id;
        row.title = info.title;
        row.author = info.author;
        row.url = copy.relPath;
        row.description = info.description;
        row.coverUrl = info.coverUrl;
        row.coverThumb = copy.thumb;
        row.sectionNum = info.sections.size();
        row.charset = info.charset;
        row.type = info.type;
        row.outlineRule = defaultTxtChapterRule();
        // Puts the new book after the current highest index: with a maximum of 41 it gets 42.
        row.sortIndex = library.maxSortIndex() + 1;
        // -1 marks a word count the parser did not supply, which keeps it distinct from a real
        // count of 0.
        row.wordCount = info.wordCount.value_or(-1);
        row.size = copy.size;
        library.insertBookRow(row);
        // Recorded right after the insert, so an error while tagging or saving the structure
        // removes the row again. A row that existed before is never recorded and survives a
        // failure.
        job.undo.insertedRow = id;
        // "all" is not handled as a tag of its own, so a book imported under it gets no tag entry.
        if (info.tagId && *info.tagId != QStringLiteral("all"))
            library.addBooksToTag({id}, *info.tagId);
    }
    // These entries must come before saveBookStructure, because ImportUndo ignores paths that
    // already exist. They are listed singly since the book's folder may be older than this import.
    job.undo.folder(BookFolder::images(id));
    if (info.coverUrl && !info.coverUrl->isEmpty())
        job.undo.file(BookFolder::images(id).filePath(checkedCoverName(*info.coverUrl)));
    job.undo.file(folder.filePath(QLatin1String(kTocFileName)));
    job.undo.file(folder.filePath(QLatin1String(kSectionsFileName)));
    job.undo.file(folder.syncMarkerPath());
    saveBookStructure(stored);
}

void finishStored(const JobPtr &job, const BookInfo &info, bool rowExists, const StoredCopy &copy)
{
    step(job, [&] {
        saveImportedBook(info, *job, rowExists, copy);
        // The converted copy has been stored under its own id: drop the working copy.
        if (!job->tempFile.isEmpty() && job->tempFile != BookFolder(job->id).filePath(job->id)) {
            // For a source with MD5 A whose copy has MD5 B, the working copy lies in folder A and
            // the book in folder B. Folder A goes as a whole if this import made it. Otherwise, or
            // when both ids are equal, only the working file is deleted.
            if (job->tempFolderId && job->undo.madeFolder(BookFolder(*job->tempFolderId))) {
                const QString tempFolder = BookFolder(*job->tempFolderId).folderPath();
                // By now the book is fully stored, so a leftover folder is logged and does not
                // fail the import.
                if (!QDir(tempFolder).removeRecursively())
                    importLog().debug(QStringLiteral("删除临时目录 ") + tempFolder + QStringLiteral(" 失败"));
            } else {
                QFile::remove(job->tempFile);
            }
        }
        ImportResult result;
        result.book = info;
        result.notice = job->notice;
        job->done(result);
    });
}

void finish(const JobPtr &job, BookInfo info)
{
    step(job, [&] {
        // The id and tag are not known to the parser and are filled in here, before the copy step
        // reads the id.
        info.id = job->id;
        info.tagId = job->tagId;
        const BookFolder folder(job->id);
        job->undo.folder(folder);
        job->undo.file(folder.filePath(job->id));
        // A row can exist at this point because bookExistsWithId also demands the sync marker; a
        // row without a marker passes the duplicate check. Its thumbnail is not needed then, since
        // the row is left as it is.
        const bool rowExists = job->library->bookRowExists(job->id);
        whenDone(runInBackground([info, rowExists] { return storeCopy(info, !rowExists); }), job->context.data(),
                 [job, info, rowExists](StoredCopy copy) { finishStored(job, info, rowExists, copy); },
                 [job](std::exception_ptr error) { fail(job, error); });
    });
}

// An encrypted PDF asks for its password until it opens; a wrong one asks again, saying so,
// and cancelling ends the import. The prompt answers later from the event loop.
void parsePdf(const JobPtr &job, const std::optional<QString> &password)
{
    step(job, [&] {
        try {
            // finish handles its own errors through step, so the catch below sees only a password
            // request from the PDF parser.
            finish(job, importPdfBook(job->parsePath, password));
            return;
        } catch (const PdfPasswordRequired &e) {
            const PdfPasswordProvider ask = pdfPasswordProvider();
            if (!ask)
                throw AppError(QStringLiteral("No password supplied by PasswordProvider."));
            // The second argument tells the prompt whether a password was already tried: it is
            // false on the first call from parse, and true once an answer has been passed back in
            // and refused.
            ask(e.title(), password.has_value(), [job](const std::optional<QString> &answer) {
                // An import whose owner went while the prompt was up ends there, as its other
                // continuations do.
                if (!job->context)
                    return;
                if (!answer) {
                    // The surrounding step has returned by the time the prompt answers, so a throw
                    // here would not reach it and fail is called directly.
                    fail(job, std::make_exception_ptr(AppError(QStringLiteral("No password supplied by PasswordProvider."))));
                    return;
                }
                parsePdf(job, answer);
            });
        }
    });
}

void parse(const JobPtr &job)
{
    step(job, [&] {
        const BookFolder outFolder(job->id);
        // PDFs branch off before parseBookByType, which has no case for them and would refuse them
        // as unsupported.
        if (job->type == BookType::pdf || job->parsePath.toLower().endsWith(QStringLiteral(".pdf"))) {
            parsePdf(job, std::nullopt);
            return;
        }
        // The folder is passed to the parser as its output directory, so it is recorded before the
        // task can write into it.
        job->undo.folder(outFolder);
        auto task = [path = job->parsePath, outDir = outFolder.folderPath(), hardSplit = job->hardSplit,
                     type = job->type]() -> BookInfo {
            try {
                BookInfo info = parseBookByType(path, outDir, hardSplit, type, std::nullopt);
                printConsole(QStringLiteral("parse book success: ") + info.title);
                return info;
            } catch (const std::exception &e) {
                printConsole(QStringLiteral("parse book error: ") + errorText(e));
                // Rethrown so that the error continuation still receives it and ends the import.
                throw;
            }
        };
        whenDone(runInBackground(std::move(task)), job->context.data(),
                 [job](BookInfo info) { finish(job, std::move(info)); },
                 [job](std::exception_ptr error) { fail(job, error); });
    });
}

// What the conversion of a TXT file answered, with the id of the UTF-8 copy when it wrote one.
struct Conversion {
    bool converted = false;
    QString copyId;
    qsizetype replaced = 0;   // invalid UTF-8 sequences replaced with U+FFFD
    bool unrecognised = false; // no codec reads the file
};

// A TXT may hold the text of a shelf book imported from another file (another name, another
// encoding): the refusal names that book.
QString duplicateTxtText(const QString &id, ImportLibrary &library)
{
    // A book without a title in the library gets the general message.
    const std::optional<QString> title = library.bookTitle(id);
    return title ? importtexts::bookExistsAs(*title) : importtexts::bookExists();
}

void afterConversion(const JobPtr &job, const Conversion &conversion)
{
    step(job, [&] {
        // Checked first, because no usable copy exists in this case and the fields below mean
        // nothing.
        if (conversion.unrecognised)
            throw ImportError(importtexts::encodingNotRecognised());
        if (conversion.replaced > 0)
            job->notice = importtexts::replacedSequences(conversion.replaced);
        if (conversion.converted) {
            job->parsePath = job->tempFile;
            // A GBK file with MD5 A and its UTF-8 copy with MD5 B are one book to the library,
            // stored as B. The check on A in afterHashing cannot find a B that is already on the
            // shelf, so it is repeated here for the new id.
            if (conversion.copyId != job->id) {
                // The library keeps the UTF-8 copy: a book of that id may already be there.
                if (bookExistsWithId(conversion.copyId, *job->library))
                    throw ImportError(duplicateTxtText(conversion.copyId, *job->library));
                // The old id must be saved before the next line overwrites it, or finishStored
                // could not find the folder that holds the working copy.
                job->tempFolderId = job->id;
                job->id = conversion.copyId;
            }
        } else {
            // No copy was written, so parsing stays on the source file and finishStored must find
            // nothing to clean up.
            job->tempFile.clear();
        }
        parse(job);
    });
}

void afterHashing(const JobPtr &job, const QString &id)
{
    step(job, [&] {
        job->id = id;
        importLog().debug(QStringLiteral("check book exist: ") + job->id + QLatin1Char(' ') + job->path);
        if (bookExistsWithId(job->id, *job->library))
            throw ImportError(bookTypeFromPath(job->path) == BookType::txt ? duplicateTxtText(job->id, *job->library)
                                                                          : importtexts::bookExists());
        job->type = bookTypeFromPath(job->path);
        job->parsePath = job->path;
        // Clamped as 64 bits before narrowing, so that 3000000000 becomes 2147483647 instead of
        // wrapping, and -5 becomes 0.
        job->hardSplit = int(std::clamp<qint64>(hardSplitChapterCharCountSetting().read(), 0, INT_MAX));
        if (job->type != BookType::txt) {
            parse(job);
            return;
        }
        const BookFolder folder(job->id);
        // Both entries precede the background conversion that creates the file, so a failed
        // conversion leaves neither the folder nor a partial copy.
        job->undo.folder(folder);
        job->tempFile = folder.filePath(job->name);
        job->undo.file(job->tempFile);
        auto convert = [source = job->path, target = job->tempFile] {
            Conversion conversion;
            try {
                conversion.converted = convertFileToUtf8(source, target, &conversion.replaced);
            } catch (const UnrecognisedEncodingError &e) {
                importLog().error(e.message());
                // Returned as a result instead of an exception, so that afterConversion can raise
                // it with the text meant for the user.
                conversion.unrecognised = true;
                return conversion;
            }
            // The copy's MD5 is taken here, on the worker, because it reads the whole file again.
            if (conversion.converted)
                conversion.copyId = md5HexOfFile(target);
            return conversion;
        };
        whenDone(runInBackground(std::move(convert)), job->context.data(),
                 [job](Conversion conversion) { afterConversion(job, conversion); },
                 [job](std::exception_ptr error) { fail(job, error); });
    });
}

void start(const JobPtr &job)
{
    step(job, [&] {
        // An unsupported file is refused before any hashing, so done may run before importBookFile
        // has returned.
        if (!isSupportedBookFile(job->path))
            throw ImportError(importtexts::unsupportedType());
        // Hashing reads the whole file: a large book would hold up the window.
        whenDone(runInBackground([path = job->path] { return md5HexOfFile(path); }), job->context.data(),
                 [job](QString id) { afterHashing(job, id); },
                 [job](std::exception_ptr error) { fail(job, error); });
    });
}

} // namespace

bool bookExistsWithId(const QString &id, ImportLibrary &library)
{
    // Both the marker and the row are required. The marker is written last, so its absence means
    // the stored book is incomplete and may be imported again; a marker without a row does not
    // count as a book either.
    if (!BookFolder(id).hasSyncedMarker())
        return false;
    return library.bookRowExists(id);
}

BookInfo parseBookByType(const QString &path, const QString &outDir, int hardSplit, BookType type,
                         const std::optional<QString> &rule)
{
    // Each test accepts the file name or the type, and the first match wins: a path ending in
    // ".epub" goes to the EPUB parser even when type says mobi. outDir is used only for
    // MOBI-family books, hardSplit and rule only for TXT.
    if (isEpubPath(path) || type == BookType::epub)
        return parseEpubBook(path);
    if (isMobiFileName(path) || type == BookType::mobi || type == BookType::azw3 || type == BookType::azw)
        return parseMobiBook(path, outDir);
    if (isTxtFile(path) || type == BookType::txt)
        return parseTxtBook(path, hardSplit, rule);
    throw ImportError(importtexts::unsupportedType());
}

void importBookFile(const QString &path, const std::optional<QString> &tagId, std::shared_ptr<ImportLibrary> library,
                    QObject *context, std::function<void(ImportResult)> done)
{
    auto job = std::make_shared<ImportJob>();
    job->path = path;
    job->name = QFileInfo(path).fileName();
    job->tagId = tagId;
    job->library = std::move(library);
    job->context = context;
    // Exceptions from the caller's handler stop here. Let through, one thrown after a successful
    // import would reach step in finishStored, which would undo the stored book and call the
    // handler a second time.
    job->done = [done = std::move(done)](ImportResult result) {
        try {
            done(std::move(result));
        } catch (const std::exception &e) {
            importLog().error(QStringLiteral("import result handler failed"), e);
        }
    };
    start(job);
}

ImportResult importBookFileAndWait(const QString &path, const std::optional<QString> &tagId,
                                   std::shared_ptr<ImportLibrary> library)
{
    // The context lives on this stack frame, and the lambda's references stay valid because the
    // function does not return before the result is in.
    QObject context;
    QEventLoop loop;
    std::optional<ImportResult> result;
    importBookFile(path, tagId, std::move(library), &context, [&](ImportResult r) {
        result = std::move(r);
        loop.quit();
    });
    // An import refused at once has already called the handler. Its quit() came before exec() and
    // has no effect on it, so entering the loop then would wait forever.
    if (!result)
        loop.exec();
    return *result;
}
