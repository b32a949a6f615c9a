#pragma once

#include "app/core/app_enums.h"
#include "data/database/rows.h"
#include "layout/source/chapter_content_cache.h"

#include <QList>

// The book's replacement rules, then script conversion, as one rewrite for the loading worker;
// none when there is nothing to do.
ContentRewrite makeContentRewrite(QList<PurifyRule> rules, OpenccType openccType);
