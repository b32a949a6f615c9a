/*
 * Builds and reads password-protected ZIP archives in memory through libzip. Writing gathers the
 * entries in an archive over a growable buffer source and copies the bytes out once zip_close has
 * produced them. Reading wraps the archive in an OpenArchive, which vets an entry by its stored
 * metadata, then pulls the content through an EntryBuffer that counts what really arrives. The
 * EntryBuffer has to go before the archive it reads from, which the order of declaration in read
 * and readEntry ensures.
 */
#include "sync/metadata/sync_archive.h"

#include "app/core/app_error.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <streambuf>

namespace {

// The text belongs to the error object, so it is copied before zip_error_fini releases it. The
// caller frees its own source first, as this releases nothing else.
[[noreturn]] void fail(const QString &what, zip_error_t *error)
{
    const QString text = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw AppError(what + QStringLiteral(": ") + text);
}

// For errors after the archive is open. The text belongs to za and is copied before zip_discard
// frees it along with the entries added so far.
[[noreturn]] void failArchive(const QString &what, zip_t *za)
{
    const QString text = QString::fromUtf8(zip_strerror(za));
    zip_discard(za);
    throw AppError(what + QStringLiteral(": ") + text);
}

} // namespace

namespace syncarchive {

QByteArray write(const QList<QPair<QString, QByteArray>> &entries, const QByteArray &password)
{
    if (password.isEmpty())
        throw AppError(QStringLiteral("archive password is empty"));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        fail(QStringLiteral("cannot create archive"), &error);
    zip_t *za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // A failed open leaves the source with the caller, who must free it; a successful one hands
    // that reference to za.
    if (!za) {
        zip_source_free(buffer);
        fail(QStringLiteral("cannot create archive"), &error);
    }
    // zip_close drops the archive's own reference to the source, so a second one is taken to keep
    // the result alive.
    zip_source_keep(buffer); // read back after zip_close
    const QByteArray pw = password; // NUL-terminated for libzip
    for (const auto &[name, bytes] : entries) {
        // The final 0 means libzip neither frees nor copies the bytes: entries must stay unchanged
        // until zip_close has read them.
        zip_source_t *data = zip_source_buffer(za, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!data)
            failArchive(QStringLiteral("cannot add ") + name, za);
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing, so
        // the last one wins.
        const zip_int64_t index = zip_file_add(za, name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // The source passes to the archive only when adding succeeds; on failure it is still ours
        // to free.
        if (index < 0) {
            zip_source_free(data);
            failArchive(QStringLiteral("cannot add ") + name, za);
        }
        if (zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_AES_256, pw.constData()) < 0)
            failArchive(QStringLiteral("cannot encrypt ") + name, za);
    }
    // The entries are read, compressed and encrypted only here, so their errors surface now. A
    // failed close leaves za allocated, hence the discard as well as the release of the kept
    // reference.
    if (zip_close(za) < 0) {
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        zip_source_free(buffer);
        throw AppError(QStringLiteral("cannot write archive: ") + text);
    }
    QByteArray out;
    if (zip_source_open(buffer) < 0) {
        zip_source_free(buffer);
        throw AppError(QStringLiteral("cannot read back archive"));
    }
    char chunk[65536];
    zip_int64_t n = 0;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
        out.append(chunk, qsizetype(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    // Tested after the source is released, so the throw leaks nothing. Zero is the normal end, a
    // negative count a read error.
    if (n < 0)
        throw AppError(QStringLiteral("cannot read back archive"));
    return out;
}

namespace {

// The archive opened for reading; closed (and the buffer freed) with the object.
class OpenArchive {
public:
    OpenArchive(const QByteArray &archive, const QByteArray &password) : m_password(password)
    {
        zip_error_t error;
        zip_error_init(&error);
        // The bytes are borrowed, not copied, so the archive passed in must outlive this object.
        zip_source_t *buffer = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
        if (!buffer)
            fail(QStringLiteral("cannot open archive"), &error);
        // ZIP_CHECKCONS adds stricter consistency checks on the ZIP structure, so an inconsistent
        // archive is refused before an entry is looked up.
        m_za = zip_open_from_source(buffer, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!m_za) {
            zip_source_free(buffer);
            fail(QStringLiteral("damaged archive"), &error);
        }
        zip_set_default_password(m_za, m_password.constData());
    }
    ~OpenArchive() { zip_discard(m_za); } // also frees the buffer source
    OpenArchive(const OpenArchive &) = delete;
    OpenArchive &operator=(const OpenArchive &) = delete;

    // Leaves m_za open, unlike failArchive: the destructor discards it while the exception
    // unwinds.
    [[noreturn]] void failHere(const QString &what) const
    {
        throw AppError(what + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(m_za)));
    }
    // The entry opened, after checking that it is encrypted and not larger than the cap.
    zip_file_t *open(const QString &name, qint64 maxEntryBytes, zip_uint64_t *size) const
    {
        const zip_int64_t index = zip_name_locate(m_za, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            failHere(QStringLiteral("archive lacks ") + name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_za, zip_uint64_t(index), 0, &st) < 0)
            failHere(QStringLiteral("cannot read ") + name);
        // libzip reads a plain entry without ever using the password, so this check is what
        // insists on encryption. AES-128, AES-192 and the old ZIP encryption are refused too.
        if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_AES_256)
            failHere(QStringLiteral("entry not encrypted: ") + name);
        // A size equal to the cap passes. This is only the declared size; EntryBuffer holds the
        // actual content to it.
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(maxEntryBytes))
            failHere(QStringLiteral("entry too large: ") + name);
        // Uses the default password set in the constructor. WinZip AES stores just a two-byte
        // check value, so a few wrong passwords pass here and fail later at the authentication
        // code.
        zip_file_t *file = zip_fopen_index(m_za, zip_uint64_t(index), 0);
        if (!file)
            failHere(QStringLiteral("cannot open ") + name + QStringLiteral(" (wrong password?)"));
        *size = st.size;
        return file;
    }

private:
    QByteArray m_password; // NUL-terminated for libzip
    zip_t *m_za = nullptr;
};

// An entry as a stream buffer: reads in chunks, refuses more than the declared size (and the
// cap), and checks at the end that the declared size came.
class EntryBuffer : public std::streambuf {
public:
    // Takes ownership of file and closes it in the destructor.
    EntryBuffer(zip_file_t *file, QString name, zip_uint64_t size) : m_file(file), m_name(std::move(name)), m_size(size) {}
    ~EntryBuffer() override { zip_fclose(m_file); }
    EntryBuffer(const EntryBuffer &) = delete;
    EntryBuffer &operator=(const EntryBuffer &) = delete;

protected:
    // Refills the chunk once it is used up. With a declared size of 100000, reads of 65536 and
    // 34464 bytes bring m_read to exactly that, and the following read of 0 is accepted as the
    // end; a 0 after the first read would throw instead.
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const zip_int64_t n = zip_fread(m_file, m_chunk, sizeof m_chunk);
        if (n < 0)
            throw AppError(QStringLiteral("cannot read ") + m_name + QStringLiteral(" (wrong password or damaged)"));
        m_read += zip_uint64_t(n);
        if (m_read > m_size)
            throw AppError(QStringLiteral("entry too large: ") + m_name);
        if (n == 0) {
            if (m_read != m_size)
                throw AppError(QStringLiteral("cannot read ") + m_name + QStringLiteral(" (wrong password or damaged)"));
            return traits_type::eof();
        }
        setg(m_chunk, m_chunk, m_chunk + n);
        // to_int_type keeps a 0xFF byte distinct from eof, which a plain char conversion could
        // confuse.
        return traits_type::to_int_type(*gptr());
    }

private:
    zip_file_t *m_file;
    QString m_name;
    zip_uint64_t m_size;
    zip_uint64_t m_read = 0;
    char m_chunk[65536];
};

} // namespace

void readEntry(const QByteArray &archive, const QString &name, const QByteArray &password, qint64 maxEntryBytes,
               const std::function<void(std::istream &in)> &consume)
{
    const OpenArchive za(archive, password);
    zip_uint64_t size = 0;
    zip_file_t *file = za.open(name, maxEntryBytes, &size);
    EntryBuffer buffer(file, name, size);
    std::istream in(&buffer);
    // The stream and its buffer live in this frame, so consume must not keep a reference to it.
    consume(in);
}

QHash<QString, QByteArray> read(const QByteArray &archive, const QStringList &names, const QByteArray &password,
                                qint64 maxEntryBytes)
{
    const OpenArchive za(archive, password);
    QHash<QString, QByteArray> out;
    for (const QString &name : names) {
        zip_uint64_t size = 0;
        zip_file_t *file = za.open(name, maxEntryBytes, &size);
        EntryBuffer buffer(file, name, size);
        QByteArray bytes;
        // Reserves at most 1 MiB (1048576 bytes) up front, as the declared size is not yet proven
        // by content; larger entries grow as they arrive.
        bytes.reserve(qsizetype(std::min<zip_uint64_t>(size, 1 << 20)));
        char chunk[65536];
        std::streamsize n = 0;
        // Runs until 0, so the end checks in underflow take place before the bytes are stored in
        // the result.
        while ((n = buffer.sgetn(chunk, sizeof chunk)) > 0)
            bytes.append(chunk, qsizetype(n));
        out.insert(name, bytes);
    }
    return out;
}

} // namespace syncarchive
