#pragma once

#include <QByteArray>
#include <QList>
#include <QString>


// Small EPUB archives written by the tests themselves.
namespace epubtest {

struct ZipEntry {
    QString name;
    QByteArray data;
};

void writeZip(const QString &path, const QList<ZipEntry> &entries);
// Writes the entries to a new file under the test's temporary folder and returns its path.
QString writeEpub(const QList<ZipEntry> &entries, const QString &fileName = QStringLiteral("book.epub"));

// The whole file, or empty bytes when it cannot be read.
QByteArray fileBytes(const QString &path);

QByteArray containerXml(const QString &rootFile = QStringLiteral("OEBPS/content.opf"));
// A package document in the OPF namespace.
QByteArray opf(const QString &version, const QString &metadata, const QString &manifest, const QString &spine,
               const QString &extra = QString());
// An NCX document whose navMap holds the given points.
QByteArray ncx(const QString &navPoints, const QString &docTitle = QStringLiteral("Doc Title"));
// An XHTML navigation document with the given body.
QByteArray navXhtml(const QString &body);
QByteArray xhtml(const QString &title, const QString &body);

// A minimal EPUB 2 book: container, OPF at OEBPS/content.opf, NCX and the given chapters.
QList<ZipEntry> minimalEpub2(const QString &navPoints = QString());

} // namespace epubtest

// Readable failure messages.
#include <ostream>
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
