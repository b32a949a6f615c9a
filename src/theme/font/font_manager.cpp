#include "theme/font/font_manager.h"

FontManager &FontManager::instance()
{
    static FontManager manager;
    return manager;
}

void initFontList() { FontManager::instance().setSystemFontFamilies({}); }
