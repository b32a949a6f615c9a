#pragma once

#include "layout/css/css_declarations.h"
#include "layout/html/styled_tree_builder.h"

#include <QBuffer>
#include <QImage>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace htmltest {

// A plain image of this size, encoded in the format ("PNG", "JPG").
inline QByteArray encodedImage(int w, int h, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The style of the first rule of a style sheet text.
inline ElementStyle blockStyle(const QString &declarations)
{
    const std::vector<CssRule> rules = parseStyleSheetDeclarations(QStringLiteral("x {") + declarations + QLatin1Char('}'));
    return rules.empty() ? ElementStyle() : declarationsToStyle(rules.front().declarations);
}

// The first element of the tree (depth first) with this name.
inline StyledElement *find(StyledElement &e, const QString &name)
{
    if (e.name == name)
        return &e;
    for (auto &c : e.children) {
        if (StyledElement *f = find(*c, name))
            return f;
    }
    return nullptr;
}

// The body element of a built tree.
inline StyledElement *body(StyledTree &tree) { return find(*tree.root, QStringLiteral("body")); }

inline QString xhtml(const QString &bodyContent, const QString &head = QString())
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                          "<head><title>t</title>")
        + head + QStringLiteral("</head><body>") + bodyContent + QStringLiteral("</body></html>");
}

} // namespace htmltest
