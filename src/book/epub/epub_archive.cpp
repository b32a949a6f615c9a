/*
 * Reads the entries of a zip archive for the EPUB code through libzip. open lists the entries once
 * and builds an exact and a lower-case name index; read then returns the bytes of one entry and
 * verify checks one without keeping them. The libzip handle is shared, so m_mutex guards its use
 * once the archive is open. For plain stored or deflated entries, read holds the lock just to
 * fetch the packed bytes and inflates them with zlib afterwards, so that threads can inflate side
 * by side; other entries are unpacked by libzip under the lock. Failures in opening or reading are
 * thrown as AppError.
 */
#include "book/epub/epub_archive.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/epub/epub_paths.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

namespace {

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied into a QString before zip_error_fini
    // frees it.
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
    // From here on the archive owns the handle, and its destructor closes it even if listing the
    // entries throws.
    archive->m_zip = za;

    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName)
            continue;
        const QString raw = QString::fromUtf8(rawName);
        const auto name = normalizeArchiveName(raw);
        // Names that cannot be normalized, or that normalize to nothing, are left out of the list,
        // so no lookup can return them.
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
        // This is the position in the zip file, which libzip needs for opening. It differs from
        // the position in m_entries as soon as an entry was skipped.
        entry.index = i;
        entry.size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
        entry.isDirectory = raw.endsWith(QLatin1Char('/')) || raw.endsWith(QLatin1Char('\\'));
        // libzip marks which fields of the stat are filled. Unless the sizes, method and
        // encryption are all known, the entry takes the slower way through libzip.
        const bool known = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD)
                           && (st.valid & ZIP_STAT_ENCRYPTION_METHOD);
        entry.inflatesOutside = known && st.encryption_method == ZIP_EM_NONE
                                && (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
        entry.deflated = st.comp_method == ZIP_CM_DEFLATE;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
        // Without a recorded checksum crc stays unset and inflateOutside skips its comparison.
        if (st.valid & ZIP_STAT_CRC)
            entry.crc = quint32(st.crc);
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
    // zip_discard closes without writing anything, which fits an archive opened read-only.
    if (m_zip)
        zip_discard(m_zip);
}

// Matches the normalized name exactly, case included. The pointer leads into m_entries, so the
// archive must outlive its use.
const EpubArchiveEntry *EpubArchive::entryNamed(const QString &name) const
{
    const auto it = m_byName.constFind(name);
    return it == m_byName.constEnd() ? nullptr : &m_entries[*it];
}

// Normalizes the path and ignores case. If "A.xhtml" and "a.xhtml" both exist, either spelling
// finds whichever comes first in the archive.
const EpubArchiveEntry *EpubArchive::findEntry(const QString &path) const
{
    const auto name = normalizeArchiveName(path);
    if (!name || name->isEmpty())
        return nullptr;
    const auto it = m_byLowerName.constFind(name->toLower());
    return it == m_byLowerName.constEnd() ? nullptr : &m_entries[*it];
}

QByteArray EpubArchive::read(const EpubArchiveEntry &entry) const
{
    if (entry.isDirectory)
        return QByteArray();
    // Checked before any buffer is allocated, because the declared size comes from the file and
    // decides how much memory is taken.
    if (entry.size > m_maxEntrySize)
        throw AppError(QStringLiteral("EPUB parsing error: file ") + entry.name + QStringLiteral(" is larger than ")
                       + QString::number(m_maxEntrySize) + QStringLiteral(" bytes."));
    // Deflate never grows data by more than a few bytes per block: an entry whose compressed
    // size is far past its declared one, or a stored entry whose sizes differ, is inflated the
    // careful way, which stops at the declared size.
    const qint64 bound = entry.deflated ? entry.size + entry.size / 8 + 4096 : entry.size;
    if (entry.inflatesOutside && entry.compressedSize <= bound && (entry.deflated || entry.compressedSize == entry.size))
        return inflateOutside(entry);
    return inflate(entry, true);
}

// Runs the same checks as a read through libzip, end of data and checksum included, and throws on
// failure, but drops the bytes.
void EpubArchive::verify(const EpubArchiveEntry &entry) const { inflate(entry, false); }

QByteArray EpubArchive::inflateOutside(const EpubArchiveEntry &entry) const
{
    auto fail = [&](const QString &why) {
        return AppError(QStringLiteral("cannot read ") + entry.name + QStringLiteral(": ") + why);
    };
    QByteArray packed(qsizetype(entry.compressedSize), Qt::Uninitialized);
    {
        // The inner block ends the lock once the packed bytes are copied; the work below uses no
        // libzip handle.
        std::lock_guard lock(m_mutex);
        zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(entry.index), ZIP_FL_COMPRESSED);
        if (!file)
            throw fail(QString::fromUtf8(zip_strerror(m_zip)));
        qint64 done = 0;
        while (done < entry.compressedSize) {
            const zip_int64_t n = zip_fread(file, packed.data() + done, zip_uint64_t(entry.compressedSize - done));
            if (n <= 0)
                break;
            done += n;
        }
        // Taken before zip_fclose, which frees the file object that holds the text.
        const QString fileError = QString::fromUtf8(zip_file_strerror(file));
        zip_fclose(file);
        if (done != entry.compressedSize)
            throw fail(fileError);
    }
    QByteArray bytes;
    if (!entry.deflated) {
        bytes = std::move(packed);
    } else {
        // One byte of room past the declared size tells an overlong entry from a full one.
        bytes = QByteArray(qsizetype(entry.size + 1), Qt::Uninitialized);
        z_stream z{};
        // Negative window bits select raw deflate data, since zip entries carry no zlib header or
        // trailer.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw fail(QStringLiteral("cannot start inflating"));
        z.next_in = reinterpret_cast<Bytef *>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = reinterpret_cast<Bytef *>(bytes.data());
        z.avail_out = uInt(bytes.size());
        // One call is enough because all input and the whole output buffer are present. For a
        // declared size of 100 the buffer has 101 bytes: output of 101 means overlong, while less
        // than 100 or a missing stream end means damaged data.
        const int result = ::inflate(&z, Z_FINISH);
        const qint64 produced = qint64(z.total_out);
        inflateEnd(&z);
        if (produced > entry.size)
            throw fail(QStringLiteral("entry is larger than its declared size"));
        if (result != Z_STREAM_END || produced != entry.size)
            throw fail(QStringLiteral("Zlib error: data error"));
        bytes.truncate(qsizetype(entry.size));
    }
    // libzip does not check the checksum when it hands out compressed data, so it is compared
    // here.
    if (entry.crc && quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()))) != *entry.crc)
        throw fail(QStringLiteral("CRC error"));
    return bytes;
}

// Unpacks through libzip, which also decodes and checks the data. With keep the bytes gather in
// one buffer of the declared size; without it each piece overwrites the last in a scratch buffer.
QByteArray EpubArchive::inflate(const EpubArchiveEntry &entry, bool keep) const
{
    if (entry.isDirectory)
        return QByteArray();
    // Repeated here because verify comes straight to this method and does not pass through read.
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
        // Never asks for more than the declared size leaves. Without keep, an entry of 200000
        // bytes takes at least four reads, the last of 3392 bytes if the others fill the
        // 65536-byte buffer.
        const qint64 room = keep ? entry.size - done : std::min(entry.size - done, kScratch);
        const zip_int64_t n = zip_fread(file, into, zip_uint64_t(room));
        if (n < 0) {
            failed = true;
            break;
        }
        // Data that ends early leaves done below entry.size, which the check after closing turns
        // into an error.
        if (n == 0)
            break;
        done += n;
    }
    // An entry whose data runs past its declared size is a forged header: stop, do not inflate on.
    // Reading to the end also checks the entry's checksum.
    char extra = 0;
    // Expects 0, the end of the data: 1 means there is more than declared, and a negative value is
    // an error such as a wrong checksum. After a failed read it is not tried.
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
