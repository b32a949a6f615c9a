#pragma once

// A small writer of MOBI, KF8 and joint files for the tests: the reader is checked against
// books whose every byte we chose.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace mobitest {

QByteArray be16(quint32 v);
QByteArray be32(quint32 v);
// Forward variable-width number: 7 bits a byte, high bit on the last byte.
QByteArray forwardVarint(quint64 v);
// Backward size of a trailing entry: high bit on the first byte.
QByteArray backwardVarint(quint64 v);

QByteArray compressPalmDoc(const QByteArray &text);

// HUFF/CDIC: a canonical Huffman code over a phrase dictionary. Phrases are the 256 single
// bytes plus words of the text; pairs of words are stored HUFF-coded themselves, so they nest.
struct HuffBook {
    QByteArray huff;
    QList<QByteArray> cdic;
    QList<QByteArray> records; // compressed text records
    int nestedPhrases = 0;     // phrases stored coded, to be expanded by the reader
    int maxCodeLength = 0;
};
HuffBook compressHuffCdic(const QList<QByteArray> &textRecords, int cdicBits = 8);

enum class Compression { none, palmDoc, huffCdic };

struct TestChapter {
    QString title;
    QString bodyHtml; // inner HTML after the heading
    int parent = -1;  // index of the parent chapter
    bool heading = true; // the title is written as an h2 before the body
};

struct TestBook {
    QString title = QStringLiteral("Test Book");
    std::optional<QString> author = QStringLiteral("Ann Author");
    std::optional<QString> description = QStringLiteral("A small book.");
    QList<TestChapter> chapters;
    QList<QByteArray> resources;    // images, fonts, ... in resource order
    std::optional<quint32> coverOffset; // EXTH 201, counted from the first resource
    Compression compression = Compression::palmDoc;
    bool cp1252 = false;
    quint32 extraFlags = 0;         // trailing entries written to each text record
    bool withNcx = true;
    bool encrypted = false;
    int recordSize = 4096;
    // KF8 only
    QString css = QStringLiteral("p { margin: 0 }");
    bool inlineCssFlow = false;     // a flow holding "[CDATA[" before the style sheet
    std::optional<QString> svgFlow; // an SVG flow after the style sheet
    int fragmentsPerChapter = 1;
};

// The text of the chapter as a reader shows it: title then body, tags removed.
QString chapterPlainText(const TestChapter &chapter);

QByteArray writeMobi6(const TestBook &book);
QByteArray writeKf8(const TestBook &book);
QByteArray writeJoint(const TestBook &book);

// Pieces for tests of single records.
struct IndexSpec {
    struct Row {
        quint8 tag, valuesPerEntry, mask, endFlag;
    };
    QList<Row> tagx;
    int controlBytes = 1;
    struct Entry {
        QByteArray label;
        QByteArray controlAndValues; // control bytes followed by the value bytes
    };
    QList<Entry> entries;
    QList<QByteArray> cncxStrings; // one CNCX record
};
// The header record, one entry record and the CNCX record (when there are strings).
QList<QByteArray> buildIndexRecords(const IndexSpec &spec);

} // namespace mobitest
