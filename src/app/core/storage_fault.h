#pragma once

#include "app/core/app_error.h"

#include <QString>

#include <optional>

// Why the disk refused a write: it is full, it (or the folder) is read-only, or it failed.
enum class StorageFault { full, readOnly, io };

// The fault an SQLite result code stands for (extended codes are reduced to their primary code).
std::optional<StorageFault> storageFaultOfSqlite(int code);

// The fault an errno value stands for (ENOSPC and EFBIG, EROFS and EACCES, EIO).
std::optional<StorageFault> storageFaultOfErrno(int error);

// What to tell the user, in the current interface language: "磁盘已满" / "the disk is full".
QString storageFaultReason(StorageFault fault);

// A start-up message in both languages (start-up may fail before the interface language is
// known), Chinese first, naming the file that could not be written, then the detail in brackets.
QString storageFaultMessage(StorageFault fault, const QString &path, const QString &detail);

// An error of the disk rather than of the data.
class StorageFaultError : public AppError {
public:
    StorageFaultError(StorageFault fault, const QString &message) : AppError(message), m_fault(fault) {}
    StorageFault fault() const { return m_fault; }

private:
    StorageFault m_fault;
};

// The fault behind an error, when it is one.
std::optional<StorageFault> storageFaultOf(const std::exception_ptr &error);
