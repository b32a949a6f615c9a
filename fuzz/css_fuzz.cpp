// A style sheet: tokens, rules, selectors and the declarations read into styles, and the same
// text as a style attribute.
#include "layout/css/css_declarations.h"
#include "layout/css/css_parser.h"
#include "layout/css/css_selector.h"
#include "layout/html/styled_tree_styling.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)prepareStyleSheet(text);
    (void)inlineStyleToStyle(text);
    return 0;
}
