#pragma once

#include "layout/page/layout_page.h"
#include "layout/page/page_geometry.h"

#include <QImage>

// A laid-out page drawn as the window would show it: the scheme's background, the header and
// footer bands with their texts, and every run at the content origin plus its offset. Used to
// look at pages outside the reader (developer tool, tests).
QImage renderPageSnapshot(const LayoutPage &page, const PageGeometry &geometry, const ReaderConfig &config,
                          const QString &headerText, const QString &footerText);
