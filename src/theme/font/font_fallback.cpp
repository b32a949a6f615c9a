/*
 * Extends a font's family list with a fixed fallback list, without duplicates.
 */
#include "theme/font/font_fallback.h"

QStringList appFontFallbackFamilies()
{
    return { QStringLiteral("system-font"), QStringLiteral("sans-serif"), QStringLiteral(".AppleSystemUIFont"),
             QStringLiteral("PingFang SC"), QStringLiteral("miui"),       QStringLiteral("mipro"),
             QStringLiteral("Microsoft YaHei") };
}

QFont withAppFontFallback(const QFont &font)
{
    QFont out(font);
    QStringList families = font.families();
    // setFamilies replaces the whole list, so without this the first fallback would displace the
    // system font.
    if (families.isEmpty())
        families << QFont().defaultFamily();
    for (const QString &f : appFontFallbackFamilies()) {
        if (!families.contains(f))
            families << f;
    }
    out.setFamilies(families);
    return out;
}
