/*
 * Gives the MOBI parsers checked access to bytes at two levels: random reads from a file or a
 * memory buffer, and positioned reads inside one record. A RandomFileReader has to be opened
 * before readAt; FileCursor and BookFileHandle borrow it, so it must outlive them, while a
 * RecordReader holds its own bytes. A request outside the data throws MobiRangeError, other read
 * failures throw AppError. Fixed-width numbers are put together in readBigEndian, which leaves the
 * bounds to its callers.
 */
#include "book/mobi/mobi_io.h"

#include <cstring>

namespace {
QString rangeText(qint64 offset, qint64 length, qint64 size)
{
    return QStringLiteral("RangeError: range %1..%2 is outside 0..%3").arg(offset).arg(offset + length).arg(size);
}
} // namespace

quint32 readBigEndian(const char *data, int width)
{
    quint32 value = 0;
    // The bytes 01 02 give 1, then 1 * 256 + 2 = 258; width 0 gives 0. Without the quint8 cast a
    // byte from 0x80 up could sign-extend and overwrite the higher bits.
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(data[i]);
    return value;
}

quint32 bytesToUint(const QByteArray &bytes)
{
    if (bytes.size() > 4)
        throw AppError("Byte array too long to convert to int.");
    return readBigEndian(bytes.constData(), int(bytes.size()));
}

RandomFileReader::RandomFileReader(QString path) : m_path(std::move(path)) {}

std::unique_ptr<RandomFileReader> RandomFileReader::inMemory(QByteArray bytes)
{
    auto reader = std::make_unique<RandomFileReader>(QStringLiteral("<memory>"));
    reader->m_inMemory = true;
    reader->m_memory = std::move(bytes);
    return reader;
}

RandomFileReader::~RandomFileReader() { close(); }

void RandomFileReader::open()
{
    close();
    if (m_inMemory) {
        m_memoryOpen = true;
        m_length = m_memory.size();
        return;
    }
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot open file ") + m_path + QStringLiteral(": ") + file->errorString());
    m_length = file->size();
    m_file = std::move(file);
}

void RandomFileReader::close()
{
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    m_memoryOpen = false;
}

QByteArray RandomFileReader::readAt(qint64 offset, qint64 length)
{
    if (!isOpen())
        throw AppError(QStringLiteral("Read file error: ") + m_path + QStringLiteral(" is not open"));
    // Written as a subtraction because offset + length could overflow; offset is known to be
    // within m_length by then. With 100 bytes, offset 100 and length 0 passes, offset 98 and
    // length 3 does not.
    if (offset < 0 || length < 0 || offset > m_length || length > m_length - offset)
        // The trace rides on the error for the log; the text reaches the user and holds no addresses.
        throw MobiRangeError(QStringLiteral("Read file error. Position: %1, Length: %2.").arg(offset).arg(length));
    if (m_inMemory)
        return m_memory.mid(offset, length);
    if (!m_file->seek(offset))
        throw AppError(QStringLiteral("Read file error. Position: %1: ").arg(offset) + m_file->errorString());
    QByteArray bytes = m_file->read(length);
    // m_length dates from open(), so a file that shrank since then passes the range check and is
    // caught here.
    if (bytes.size() != length)
        throw AppError(QStringLiteral("Read file error. Position: %1, Length: %2: ").arg(offset).arg(length)
                       + m_file->errorString());
    return bytes;
}

void RecordReader::check(qint64 offset, qint64 length) const
{
    if (offset < 0 || length < 0 || offset > m_data.size() || length > m_data.size() - offset)
        throw MobiRangeError(rangeText(offset, length, m_data.size()));
}

QByteArray RecordReader::readBytes(qint64 n)
{
    // Checked before the position moves, so a failed read leaves it where it was.
    check(m_pos, n);
    QByteArray out = m_data.mid(m_pos, n);
    m_pos += n;
    return out;
}

quint32 RecordReader::readUInt(int n)
{
    if (n > 4)
        throw AppError("Byte array too long to convert to int.");
    check(m_pos, n);
    const quint32 value = readBigEndian(m_data.constData() + m_pos, n);
    m_pos += n;
    return value;
}

quint8 RecordReader::readByte()
{
    check(m_pos, 1);
    return quint8(m_data[m_pos++]);
}

QString RecordReader::readText(qint64 n) { return QString::fromUtf8(readBytes(n)); }

void RecordReader::skip(qint64 n)
{
    check(m_pos, n);
    m_pos += n;
}

void RecordReader::seek(qint64 p)
{
    // A length of 0 lets p equal the record size; the next readByte() then throws.
    check(p, 0);
    m_pos = p;
}

QByteArray RecordReader::bytesAt(qint64 offset, qint64 length) const
{
    check(offset, length);
    return m_data.mid(offset, length);
}

quint8 RecordReader::byteAt(qint64 offset) const
{
    check(offset, 1);
    return quint8(m_data[offset]);
}

quint32 RecordReader::uintAt(qint64 offset, int width) const
{
    check(offset, width);
    return readBigEndian(m_data.constData() + offset, width);
}

bool RecordReader::hasMagicAt(qint64 offset, const char *magic) const
{
    const qint64 n = qint64(qstrlen(magic));
    // Too few bytes left count as no match instead of an error, so callers can probe near the end.
    if (offset < 0 || offset > m_data.size() || n > m_data.size() - offset)
        return false;
    return std::memcmp(m_data.constData() + offset, magic, size_t(n)) == 0;
}

qint64 RecordReader::readVarint()
{
    // Kept to 48 bits so corrupt runs of continuation bytes cannot overflow.
    quint64 value = 0;
    for (;;) {
        const quint8 b = readByte();
        // 01 82 gives 1, then 1 * 128 + 2 = 130, and the high bit of 82 ends it. A run with no end
        // byte stops when readByte() throws at the end of the record.
        value = ((value << 7) | (b & 0x7F)) & 0xFFFFFFFFFFFFull;
        if (b & 0x80)
            return qint64(value);
    }
}

QByteArray FileCursor::read(qint64 n)
{
    QByteArray bytes = m_reader->readAt(m_pos, n);
    m_pos += n;
    return bytes;
}

RecordReader BookFileHandle::rangeReader(qint64 offset, qint64 size) const
{
    return RecordReader(m_reader->readAt(offset, size));
}
