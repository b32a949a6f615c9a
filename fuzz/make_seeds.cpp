// Writes seed inputs for the fuzz targets, made with the test tree's MOBI writer.
#include "fuzz_input.h"
#include "mobi/support/mobi_writer.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace mobitest;

namespace {
void save(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

TestBook seedBook(Compression compression)
{
    TestBook b;
    b.compression = compression;
    b.extraFlags = 3;
    b.chapters = {{QStringLiteral("One"), QStringLiteral("<p>the first words of the first chapter, <a href=\"#ch1\">next</a></p>"), -1},
                  {QStringLiteral("Two"), QStringLiteral("<p>the second chapter with the same words</p><img src=\"res:1\"/>"), 0}};
    b.resources = {QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")};
    b.coverOffset = 0;
    return b;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (Compression c : {Compression::none, Compression::palmDoc, Compression::huffCdic}) {
        const TestBook b = seedBook(c);
        const QString tag = QString::number(int(c));
        save(out + QStringLiteral("/header"), QStringLiteral("mobi6_") + tag, writeMobi6(b));
        save(out + QStringLiteral("/header"), QStringLiteral("kf8_") + tag, writeKf8(b));
        save(out + QStringLiteral("/header"), QStringLiteral("joint_") + tag, writeJoint(b));
    }
    const QByteArray text = "<p>the first words of the first chapter, the second chapter with the same words</p>";
    save(out + QStringLiteral("/palmdoc"), QStringLiteral("text"), compressPalmDoc(text + text));
    QByteArray many;
    for (int i = 0; i < 40; ++i)
        many += text;
    const HuffBook h = compressHuffCdic({many, text + text});
    save(out + QStringLiteral("/huffcdic"), QStringLiteral("book"),
         joinFuzzInput({h.huff, h.cdic.value(0), h.cdic.value(1), h.records.value(0), h.records.value(1)}));
    IndexSpec ncx;
    ncx.tagx = {{1, 1, 0x01, 0}, {2, 1, 0x02, 0}, {3, 1, 0x04, 0}, {21, 1, 0x08, 0}, {6, 2, 0x30, 0}, {0, 0, 0, 1}};
    ncx.cncxStrings = {"One", "Two"};
    ncx.entries = {{"000", QByteArray::fromHex("0781") + QByteArray::fromHex("8a80")},
                   {"001", QByteArray::fromHex("3f8a8a84808a8b8c")}};
    const QList<QByteArray> records = buildIndexRecords(ncx);
    save(out + QStringLiteral("/index"), QStringLiteral("ncx"), joinFuzzInput(records));
    return 0;
}
