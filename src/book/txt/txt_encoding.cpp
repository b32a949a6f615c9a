/*
 * Works out which codec a plain-text book is in and writes a UTF-8 copy where one is needed.
 * convertFileToUtf8 asks detectFileEncoding, which takes a sample with readNLine, lets
 * chooseEncoding look for a byte-order mark and try the candidates, and has wholeFileCodec read
 * the entire file when the sample is plain ASCII. The source is then read again in one piece,
 * decoded and saved. The result false stands both for a file that needs no copy and for a logged
 * failure.
 */
#include "book/txt/txt_encoding.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "app/core/text_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace txtcodecs {
TxtCodec utf8() { return {QStringLiteral("utf-8"), "UTF-8", true}; }
TxtCodec ascii() { return {QStringLiteral("us-ascii"), "US-ASCII", false}; }
// GBK files saved by today's tools often hold characters only GB18030 encodes.
TxtCodec gbk() { return {QStringLiteral("gbk"), "GB18030", false}; }
TxtCodec utf16() { return {QStringLiteral("utf-16"), "UTF-16", false}; }
TxtCodec utf32() { return {QStringLiteral("utf-32"), "UTF-32", false}; }
} // namespace txtcodecs

namespace {

constexpr int kSampleLines = 20;
constexpr qint64 kBlock = 16384;
constexpr qint64 kScanBlock = 1 << 20;

Logger &appLog() { return Logger::get(QStringLiteral("app")); }

// The length is passed in because the UTF-32 marks contain NUL bytes, where a C string would end.
bool startsWith(const QByteArray &bytes, const char *mark, int n)
{
    return bytes.size() >= n && QByteArrayView(bytes).first(n) == QByteArrayView(mark, n);
}

QByteArray readSampleLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray buffer;
    QList<QByteArray> lines;
    // Both are offsets into buffer, which only grows, so they stay valid from block to block and
    // no byte is scanned twice.
    qsizetype lineStart = 0;
    qsizetype scanned = 0;
    bool atEnd = false;
    while (lines.size() < kSampleLines && !atEnd) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
            atEnd = true;
        }
        buffer += block;
        // The last byte may be the CR of a CR LF pair: it waits for the next block, unless the
        // file has ended.
        const qsizetype limit = atEnd ? buffer.size() : buffer.size() - 1;
        for (; scanned < limit && lines.size() < kSampleLines; ++scanned) {
            if (buffer[scanned] == '\n') {
                qsizetype end = scanned;
                if (end > lineStart && buffer[end - 1] == '\r')
                    --end;
                lines.append(buffer.mid(lineStart, end - lineStart));
                lineStart = scanned + 1;
            }
        }
    }
    // A last line without a break counts too: "a", LF, "b" gives two lines, and the sample is "a",
    // LF, "b", LF.
    if (lines.size() < kSampleLines && lineStart < buffer.size())
        lines.append(buffer.mid(lineStart));
    QByteArray sample;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        sample += lines[i];
        if (i + 1 < kSampleLines)
            sample += '\n';
    }
    return sample;
}

// ASCII throughout, valid UTF-8, or neither: read in large blocks, stopping at the first answer.
TxtCodec wholeFileCodec(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
    bool ascii = true;
    textcodec::StreamDecoder utf8("UTF-8", true);
    QString scratch;
    while (true) {
        const QByteArray block = file.read(kScanBlock);
        // An empty block marks the end, but it still goes to the decoder below with last set, so
        // that a sequence cut off by the end of the file can be told from one merely split between
        // two blocks.
        const bool last = block.isEmpty();
        if (last && file.error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
        if (ascii) {
            for (char c : block) {
                if (static_cast<unsigned char>(c) > 0x7F) {
                    ascii = false;
                    break;
                }
            }
        }
        // Decoding starts with the first block that holds a byte above 0x7F. The blocks before it
        // were pure ASCII and cannot have left a sequence open, so the decoder need not see them.
        if (!ascii) {
            try {
                // Only whether decoding throws matters, not the text; clearing it keeps memory at
                // about one block however long the book is.
                scratch.clear();
                utf8.decode(block, last, scratch);
            } catch (const AppError &) {
                // Bytes above 0x7F that are not valid UTF-8 leave GBK as the one remaining
                // candidate; it is chosen here without being tested on the file.
                return txtcodecs::gbk();
            }
        }
        if (last)
            break;
    }
    return ascii ? txtcodecs::ascii() : txtcodecs::utf8();
}

} // namespace

QList<TxtCodec> txtEncodingCandidates() { return {txtcodecs::ascii(), txtcodecs::utf8(), txtcodecs::gbk()}; }

QByteArray readNLine(const QString &path)
{
    try {
        return readSampleLines(path);
    } catch (const std::exception &e) {
        appLog().error(QStringLiteral("readNLine error: ") + errorText(e));
    }
    // The second try pays no heed to line breaks, so its sample can end in the middle of a
    // character.
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
        return file.read(10000);
    } catch (const std::exception &e) {
        appLog().error(QStringLiteral("readNLine fallback error: ") + errorText(e));
    }
    return {};
}

bool decodesCleanly(const TxtCodec &codec, const QByteArray &sample)
{
    // Of the codecs above, ASCII and GBK lack "utf" in their names. Both are marked lenient, and a
    // lenient decoder would accept any bytes, so they are tested with decodeStrict further down,
    // whatever their strict flag says.
    if (codec.name.contains(QStringLiteral("utf"))) {
        try {
            textcodec::StreamDecoder decoder(codec.charset, codec.strict);
            QString text;
            decoder.decode(sample, true, text);
            return true;
        } catch (const AppError &) {
            return false;
        }
    }
    // Any invalid sequence means the sample is not in this codec. ICU's GBK table also maps
    // bytes that GBK text never holds to private-use characters: those count as invalid too.
    const auto text = textcodec::decodeStrict(sample, codec.charset);
    if (!text)
        return false;
    return std::none_of(text->begin(), text->end(), [](QChar c) {
        return c.unicode() == 0xFFFD || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF);
    });
}

TxtCodec chooseEncoding(const QByteArray &sample, const QList<TxtCodec> &candidates)
{
    // FF FE 00 00 is the little-endian UTF-32 mark: read as UTF-16 it would put a NUL after
    // every character of the stored copy.
    if (startsWith(sample, "\0\0\xFE\xFF", 4) || startsWith(sample, "\xFF\xFE\0\0", 4))
        return txtcodecs::utf32();
    if (startsWith(sample, "\xFE\xFF", 2) || startsWith(sample, "\xFF\xFE", 2))
        return txtcodecs::utf16();
    for (const TxtCodec &codec : candidates) {
        if (decodesCleanly(codec, sample))
            return codec;
    }
    // UTF-8 is a last resort here, not a finding: convertFileToUtf8 counts the invalid sequences
    // afterwards and refuses the file when there are too many.
    return txtcodecs::utf8();
}

TxtCodec detectFileEncoding(const QString &path)
{
    try {
        const TxtCodec codec = chooseEncoding(readNLine(path), txtEncodingCandidates());
        // A book with twenty English lines at the top and Chinese text further down gives an ASCII
        // sample, and decoding it as ASCII would lose the rest.
        if (codec == txtcodecs::ascii())
            return wholeFileCodec(path);
        return codec;
    } catch (const std::exception &e) {
        appLog().error(QStringLiteral("detectFileEncoding error: ") + errorText(e));
        throw;
    }
}

int detectBomLength(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
    // A file of fewer than four bytes gives a shorter head, and startsWith then answers false for
    // the longer marks.
    const QByteArray head = file.read(4);
    if (startsWith(head, "\xEF\xBB\xBF", 3))
        return 3;
    if (startsWith(head, "\0\0\xFE\xFF", 4) || startsWith(head, "\xFF\xFE\0\0", 4))
        return 4;
    if (startsWith(head, "\xFE\xFF", 2) || startsWith(head, "\xFF\xFE", 2))
        return 2;
    return 0;
}

bool convertFileToUtf8(const QString &source, const QString &target, qsizetype *replaced)
{
    Logger &log = Logger::get(QStringLiteral("Converter"));
    if (replaced)
        *replaced = 0;
    if (!QFileInfo::exists(source)) {
        log.error(QStringLiteral("Source file does not exist: ") + source);
        return false;
    }
    const TxtCodec codec = detectFileEncoding(source);
    const bool utf8 = codec == txtcodecs::utf8();
    // The mark is cut off by hand only for UTF-8. For UTF-16 and UTF-32 it stays in the bytes,
    // since it tells the decoder the byte order.
    const int bom = utf8 ? detectBomLength(source) : 0;
    QFile in(source);
    const qint64 length = QFileInfo(source).size();
    if (!in.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot open ") + source + QStringLiteral(": ") + in.errorString());
    QByteArray bytes;
    qsizetype invalid = 0;
    QString text;
    // This branch stands outside the try block below on purpose of its exceptions:
    // UnrecognisedEncodingError has to reach the caller, while the handler below would log it and
    // answer false.
    if (utf8) {
        // UTF-8 is also the answer when nothing else fits: a few stray sequences are replaced,
        // more mean the file is in an encoding we do not read.
        bytes = in.read(length);
        // Decoding a partial read would drop the end of the book without notice.
        if (bytes.size() != length)
            throw AppError(QStringLiteral("short read of ") + source);
        // fromRawData makes a view without copying, so bytes must stay alive and unchanged during
        // the call. With a three-byte mark the view starts at offset 3 and is three bytes shorter.
        text = textcodec::decodeCountingReplacements(QByteArray::fromRawData(bytes.constData() + bom, bytes.size() - bom),
                                                     "UTF-8", invalid);
        // Sixteen invalid sequences still pass; with seventeen the file is refused.
        if (invalid > kMaxReplacedSequences)
            throw UnrecognisedEncodingError(QStringLiteral("the text encoding of %1 is not recognised (%2 invalid UTF-8 sequences)")
                                                .arg(source)
                                                .arg(invalid));
        // Valid UTF-8 without a mark can be used as it stands, so target is not written.
        if (invalid == 0 && bom != 3)
            return false;
    }
    try {
        // A plain ASCII file comes through here as well: its codec is not utf8(), so it gets a
        // copy and the answer true.
        if (!utf8) {
            bytes = in.read(length);
            if (bytes.size() != length)
                throw AppError(QStringLiteral("short read of ") + source);
            textcodec::StreamDecoder decoder(codec.charset, codec.strict);
            decoder.decode(bytes, true, text);
        }
        const QByteArray out8 = text.toUtf8();
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            throw AppError(QStringLiteral("cannot create folder for ") + target);
        // QSaveFile writes to a temporary file and commit() moves it into place; on an earlier
        // failure a file already at target keeps its content.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(out8) != out8.size() || !out.commit())
            throw AppError(QStringLiteral("cannot write ") + target + QStringLiteral(": ") + out.errorString());
    } catch (const std::exception &e) {
        log.error(QStringLiteral("Failed to convert file to UTF-8: ") + errorText(e) + QStringLiteral("\nStack trace: ")
                  + errorTrace(e));
        return false;
    }
    if (invalid > 0)
        log.warning(QStringLiteral("replaced %1 invalid UTF-8 sequences in ").arg(invalid) + source);
    // Set only after the copy is in place, so a caller finds 0 here after any failure.
    if (replaced)
        *replaced = invalid;
    log.debug(QStringLiteral("Successfully converted file to UTF-8: ") + target);
    return true;
}
