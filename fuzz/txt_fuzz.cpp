// A plain-text book: encoding detection, the UTF-8 copy, then the split into sections and the
// table of contents under a chapter rule the first byte picks.
#include "book/txt/txt_builtin_rules.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/txt_encoding.h"
#include "book/txt/txt_splitter.h"
#include "fuzz_files.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QList<BuiltInTxtRule> rules = builtInTxtRules();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = writeFuzzFile(QStringLiteral("book.txt"), bytes);
    const int pick = size ? data[0] % (rules.size() + 1) : 0;
    const std::optional<QString> rule = pick < rules.size() ? std::optional<QString>(rules[pick].rule) : std::nullopt;
    try {
        (void)parseTxtBook(path, 300, rule);
        const QString copy = fuzzScratch() + QStringLiteral("/book.utf8.txt");
        if (convertFileToUtf8(path, copy))
            (void)splitTxtSections(defaultTxtChapterRule(), copy, 300, txtcodecs::utf8());
    } catch (const std::exception &) {
        // Unreadable text is refused with an error; only crashes, hangs and leaks count.
    }
    return 0;
}
