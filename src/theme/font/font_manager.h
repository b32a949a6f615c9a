#pragma once

#include <QStringList>

// The process-wide font manager. Stand-in until the font store exists: it keeps the system
// font families (empty on desktop platforms).
class FontManager {
public:
    static FontManager &instance();
    QStringList systemFontFamilies() const { return m_systemFamilies; }
    void setSystemFontFamilies(const QStringList &families) { m_systemFamilies = families; }

private:
    QStringList m_systemFamilies;
};

// Start-up step "fonts": the system font list, then (once the fonts table exists) the watch of
// imported fonts.
void initFontList();
