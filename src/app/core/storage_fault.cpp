/*
 * Sorts SQLite codes and errno values into three kinds of disk fault and words each kind for the
 * user. Codes outside those kinds give no fault, which leaves the caller to treat them as ordinary
 * errors. A fault thrown as StorageFaultError can later be recovered from a stored exception
 * pointer.
 */
#include "app/core/storage_fault.h"

#include "i18n/paired_text.h"

#include <sqlite3.h>

#include <cerrno>

std::optional<StorageFault> storageFaultOfSqlite(int code)
{
    // The low byte holds the primary code: the extended read error 266 (10 + 256) reduces to 10,
    // SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL: return StorageFault::full;
    case SQLITE_READONLY: return StorageFault::readOnly;
    case SQLITE_IOERR: return StorageFault::io;
    default: return std::nullopt;
    }
}

std::optional<StorageFault> storageFaultOfErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EFBIG:
    // An exhausted quota counts as a full disk, and the denied permissions below count as
    // read-only.
    case EDQUOT: return StorageFault::full;
    case EROFS:
    case EACCES:
    case EPERM: return StorageFault::readOnly;
    case EIO: return StorageFault::io;
    default: return std::nullopt;
    }
}

QString storageFaultReason(StorageFault fault)
{
    switch (fault) {
    case StorageFault::full: return pairedText("磁盘已满", "the disk is full");
    case StorageFault::readOnly: return pairedText("磁盘或文件夹是只读的", "the disk or folder is read-only");
    case StorageFault::io: return pairedText("磁盘读写出错（磁盘可能已满或已损坏）", "the disk could not be read or written (it may be full or failing)");
    }
    return QString();
}

namespace {
QString messageOf(StorageFault fault, const QString &path)
{
    switch (fault) {
    case StorageFault::full:
        return QStringLiteral("磁盘已满，无法写入 %1。请腾出磁盘空间后重新启动。\n"
                              "The disk is full: %1 cannot be written. Free some disk space, then start again.")
            .arg(path);
    case StorageFault::readOnly:
        return QStringLiteral("无法写入 %1：磁盘或文件夹是只读的。请让该文件夹可写后重新启动。\n"
                              "%1 cannot be written: the disk or folder is read-only. Make the folder writable, then start again.")
            .arg(path);
    case StorageFault::io:
        return QStringLiteral("读写 %1 时磁盘出错，磁盘可能已满或已损坏。请检查磁盘后重新启动。\n"
                              "The disk failed while reading or writing %1; it may be full or failing. Check the disk, then start again.")
            .arg(path);
    }
    return path;
}
} // namespace

QString storageFaultMessage(StorageFault fault, const QString &path, const QString &detail)
{
    // The detail is joined on after the path was filled in, so a "%1" inside it stays literal.
    return messageOf(fault, path) + QStringLiteral("\n(") + detail + QLatin1Char(')');
}

std::optional<StorageFault> storageFaultOf(const std::exception_ptr &error)
{
    try {
        // Rethrowing is how the type behind the pointer is examined. A null pointer or another
        // exception type ends in no fault, and nothing escapes.
        if (error)
            std::rethrow_exception(error);
    } catch (const StorageFaultError &e) {
        return e.fault();
    } catch (...) {
    }
    return std::nullopt;
}
