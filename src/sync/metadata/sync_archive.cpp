#include "sync/metadata/sync_archive.h"

#include "app/core/app_error.h"

#include <zip.h>

#include <memory>

namespace {

[[noreturn]] void fail(const QString &what, zip_error_t *error)
{
    const QString text = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw AppError(what + QStringLiteral(": ") + text);
}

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
    if (!za) {
        zip_source_free(buffer);
        fail(QStringLiteral("cannot create archive"), &error);
    }
    zip_source_keep(buffer); // read back after zip_close
    const QByteArray pw = password; // NUL-terminated for libzip
    for (const auto &[name, bytes] : entries) {
        zip_source_t *data = zip_source_buffer(za, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!data)
            failArchive(QStringLiteral("cannot add ") + name, za);
        const zip_int64_t index = zip_file_add(za, name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(data);
            failArchive(QStringLiteral("cannot add ") + name, za);
        }
        if (zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_AES_256, pw.constData()) < 0)
            failArchive(QStringLiteral("cannot encrypt ") + name, za);
    }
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
    if (n < 0)
        throw AppError(QStringLiteral("cannot read back archive"));
    return out;
}

QHash<QString, QByteArray> read(const QByteArray &archive, const QStringList &names, const QByteArray &password,
                                qint64 maxEntryBytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    if (!buffer)
        fail(QStringLiteral("cannot open archive"), &error);
    zip_t *za = zip_open_from_source(buffer, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) {
        zip_source_free(buffer);
        fail(QStringLiteral("damaged archive"), &error);
    }
    const QByteArray pw = password;
    zip_set_default_password(za, pw.constData());
    QHash<QString, QByteArray> out;
    for (const QString &name : names) {
        const zip_int64_t index = zip_name_locate(za, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            failArchive(QStringLiteral("archive lacks ") + name, za);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(index), 0, &st) < 0)
            failArchive(QStringLiteral("cannot read ") + name, za);
        if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_AES_256)
            failArchive(QStringLiteral("entry not encrypted: ") + name, za);
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(maxEntryBytes))
            failArchive(QStringLiteral("entry too large: ") + name, za);
        zip_file_t *file = zip_fopen_index(za, zip_uint64_t(index), 0);
        if (!file)
            failArchive(QStringLiteral("cannot open ") + name + QStringLiteral(" (wrong password?)"), za);
        QByteArray bytes;
        bytes.reserve(qsizetype(st.size));
        char chunk[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(file, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, qsizetype(n));
            if (bytes.size() > maxEntryBytes)
                break;
        }
        const bool bad = n < 0 || bytes.size() != qsizetype(st.size);
        zip_fclose(file);
        if (bad)
            failArchive(QStringLiteral("cannot read ") + name + QStringLiteral(" (wrong password or damaged)"), za);
        out.insert(name, bytes);
    }
    zip_discard(za); // also frees the buffer source
    return out;
}

} // namespace syncarchive
