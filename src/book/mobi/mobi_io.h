#pragma once

#include "app/core/app_error.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// Raised by every read of a MOBI file or record that would leave its bytes.
class MobiRangeError : public AppError {
public:
    using AppError::AppError;
};

// 0 to 4 big-endian bytes as an unsigned number; more than 4 throws AppError.
quint32 bytesToUint(const QByteArray &bytes);
// Big-endian unsigned values straight from a buffer; the caller has checked the bounds.
quint32 readBigEndian(const char *data, int width);

// A file read at random offsets. Reads past the end throw MobiRangeError.
class RandomFileReader {
public:
    explicit RandomFileReader(QString path);
    // Reads bytes held in memory instead of a file (fuzzing, tests).
    static std::unique_ptr<RandomFileReader> inMemory(QByteArray bytes);
    ~RandomFileReader();
    RandomFileReader(const RandomFileReader &) = delete;
    RandomFileReader &operator=(const RandomFileReader &) = delete;

    // Throws AppError when the file cannot be opened.
    void open();
    void close();
    bool isOpen() const { return m_file != nullptr || m_memoryOpen; }
    qint64 length() const { return m_length; }
    const QString &path() const { return m_path; }

    QByteArray readAt(qint64 offset, qint64 length);

private:
    QString m_path;
    std::unique_ptr<QFile> m_file;
    qint64 m_length = 0;
    bool m_inMemory = false;
    bool m_memoryOpen = false;
    QByteArray m_memory;
};

// A byte array with a read position; every read is bounds-checked.
class RecordReader {
public:
    RecordReader() = default;
    explicit RecordReader(QByteArray data) : m_data(std::move(data)) {}

    const QByteArray &data() const { return m_data; }
    qint64 length() const { return m_data.size(); }
    qint64 position() const { return m_pos; }

    QByteArray readBytes(qint64 n);
    quint32 readUInt(int n);
    quint8 readByte();
    // UTF-8 with malformed sequences replaced; never fails on content.
    QString readText(qint64 n);
    void skip(qint64 n);
    void seek(qint64 p);
    QByteArray bytesAt(qint64 offset, qint64 length) const;
    quint8 byteAt(qint64 offset) const;
    quint32 uintAt(qint64 offset, int width) const;
    bool hasMagicAt(qint64 offset, const char *magic) const;
    bool hasMagic(const char *magic) const { return hasMagicAt(m_pos, magic); }
    // Forward variable-width number: 7 bits a byte, the byte with the high bit set ends it.
    qint64 readVarint();

private:
    void check(qint64 offset, qint64 length) const;

    QByteArray m_data;
    qint64 m_pos = 0;
};

// Sequential reads from a file, for the database header.
class FileCursor {
public:
    explicit FileCursor(RandomFileReader &reader) : m_reader(&reader) {}
    QByteArray read(qint64 n);
    quint32 readUInt(int n) { return bytesToUint(read(n)); }
    qint64 position() const { return m_pos; }

private:
    RandomFileReader *m_reader;
    qint64 m_pos = 0;
};

// The open book file for the length of one parse.
class BookFileHandle {
public:
    explicit BookFileHandle(RandomFileReader &reader) : m_reader(&reader) {}
    RandomFileReader &reader() const { return *m_reader; }
    FileCursor cursor() const { return FileCursor(*m_reader); }
    RecordReader rangeReader(qint64 offset, qint64 size) const;

private:
    RandomFileReader *m_reader;
};

// Opens the file, runs the action and closes the file whether the action returns or throws.
template <typename F>
auto withBookFile(const QString &path, F &&action)
{
    RandomFileReader reader(path);
    reader.open();
    BookFileHandle handle(reader);
    return action(handle); // the reader closes itself when it goes out of scope
}

template <typename F>
auto withRandomFileReader(const QString &path, F &&action)
{
    RandomFileReader reader(path);
    reader.open();
    return action(reader);
}
