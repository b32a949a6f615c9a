#include "book/epub/epub_archive.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/epub/epub_paths.h"

#include <QFile>

#include <zip.h>

namespace {

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

} // namespace

std::shared_ptr<EpubArchive> EpubArchive::open(const QString &path, qint64 maxEntrySize)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        throw AppError(QStringLiteral("cannot open archive ") + path + QStringLiteral(": ") + zipErrorText(code));

    std::shared_ptr<EpubArchive> archive(new EpubArchive());
    archive->m_path = path;
    archive->m_maxEntrySize = maxEntrySize;
    archive->m_zip = za;

    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName)
            continue;
        const QString raw = QString::fromUtf8(rawName);
        const auto name = normalizeArchiveName(raw);
        if (!name || name->isEmpty()) {
            Logger::get(QStringLiteral("EpubBookParser")).warning(QStringLiteral("skipping archive entry outside the archive: ") + raw);
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0)
            continue;
        EpubArchiveEntry entry;
        entry.name = *name;
        entry.index = i;
        entry.size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
        entry.isDirectory = raw.endsWith(QLatin1Char('/')) || raw.endsWith(QLatin1Char('\\'));
        archive->m_entries.append(entry);
    }
    // Lookups give the first entry of a name: fill in reverse so earlier entries win.
    for (qsizetype i = archive->m_entries.size() - 1; i >= 0; --i) {
        archive->m_byName.insert(archive->m_entries[i].name, i);
        archive->m_byLowerName.insert(archive->m_entries[i].name.toLower(), i);
    }
    return archive;
}

EpubArchive::~EpubArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

const EpubArchiveEntry *EpubArchive::entryNamed(const QString &name) const
{
    const auto it = m_byName.constFind(name);
    return it == m_byName.constEnd() ? nullptr : &m_entries[*it];
}

const EpubArchiveEntry *EpubArchive::findEntry(const QString &path) const
{
    const auto name = normalizeArchiveName(path);
    if (!name || name->isEmpty())
        return nullptr;
    const auto it = m_byLowerName.constFind(name->toLower());
    return it == m_byLowerName.constEnd() ? nullptr : &m_entries[*it];
}

QByteArray EpubArchive::read(const EpubArchiveEntry &entry) const { return inflate(entry, true); }

void EpubArchive::verify(const EpubArchiveEntry &entry) const { inflate(entry, false); }

QByteArray EpubArchive::inflate(const EpubArchiveEntry &entry, bool keep) const
{
    if (entry.isDirectory)
        return QByteArray();
    if (entry.size > m_maxEntrySize)
        throw AppError(QStringLiteral("EPUB parsing error: file ") + entry.name + QStringLiteral(" is larger than ")
                       + QString::number(m_maxEntrySize) + QStringLiteral(" bytes."));

    std::lock_guard lock(m_mutex);
    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(entry.index), 0);
    if (!file)
        throw AppError(QStringLiteral("cannot read ") + entry.name + QStringLiteral(": ")
                       + QString::fromUtf8(zip_strerror(m_zip)));
    constexpr qint64 kScratch = 64 * 1024;
    QByteArray bytes(qsizetype(keep ? entry.size : std::min(entry.size, kScratch)), Qt::Uninitialized);
    qint64 done = 0;
    bool failed = false;
    while (done < entry.size) {
        char *into = keep ? bytes.data() + done : bytes.data();
        const qint64 room = keep ? entry.size - done : std::min(entry.size - done, kScratch);
        const zip_int64_t n = zip_fread(file, into, zip_uint64_t(room));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    // An entry whose data runs past its declared size is a forged header: stop, do not inflate on.
    // Reading to the end also checks the entry's checksum.
    char extra = 0;
    const zip_int64_t last = failed ? -1 : zip_fread(file, &extra, 1);
    const bool overlong = last > 0;
    failed = failed || last < 0;
    const QString fileError = QString::fromUtf8(zip_file_strerror(file));
    const int closeResult = zip_fclose(file);
    if (failed || overlong || done != entry.size || closeResult != 0)
        throw AppError(QStringLiteral("cannot read ") + entry.name + QStringLiteral(": ")
                       + (overlong ? QStringLiteral("entry is larger than its declared size") : fileError));
    return keep ? bytes : QByteArray();
}
