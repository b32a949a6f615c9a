// folimo-bench rewrite: Simplified/Traditional conversion of about 1,000,000 characters of a
// stored book's chapter content (dictionary loading timed apart), and 10 literal plus 5
// regular-expression replacement rules on a 100,000-character section made of its text.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/dao/book_dao.h"
#include "layout/rewrite/chinese_convert.h"
#include "layout/rewrite/purify_rules.h"
#include "layout/source/chapter_content_cache.h"

#include <QElapsedTimer>

namespace {

constexpr qint64 kConvertCharacters = 1000000;
constexpr qsizetype kRuleSectionCharacters = 100000;

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

PurifyRule benchRule(const QString &text, const QString &target, bool regex)
{
    PurifyRule r;
    r.id = text;
    r.rule = text;
    r.target = target;
    r.isRegex = regex;
    return r;
}

int runRewrite(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString id = benchOption(args, QStringLiteral("--book"));
    const auto [book, sections] = benchStoredBook(id);
    const ChapterContentCache cache = newChapterContentCache(book, sections);

    // The chapter set: the book's sections as the reader loads them, again from the start until
    // it holds a million elements (each load gives fresh elements).
    std::vector<ChapterContent> contents;
    qint64 characters = 0;
    for (int i = 0; characters < kConvertCharacters; i = (i + 1) % int(sections.size())) {
        ChapterContent content = waitFor(cache.getChapterContent(i));
        characters += qint64(content.size());
        contents.push_back(std::move(content));
        if (i == int(sections.size()) - 1 && characters == 0)
            throw AppError(QStringLiteral("the book has no text"));
    }

    QElapsedTimer t;
    t.start();
    const OpenccDictionaryPtr s2t = openccDictionaryFor(OpenccType::s2t);
    const OpenccDictionaryPtr t2s = openccDictionaryFor(OpenccType::t2s);
    benchPrint(QStringLiteral("dictionary load ms"), QString::number(msSince(t), 'f', 1));

    t.restart();
    for (ChapterContent &content : contents)
        convertContentWith(content, *s2t);
    benchPrint(QStringLiteral("s2t ms"), QString::number(msSince(t), 'f', 1));
    t.restart();
    for (ChapterContent &content : contents)
        convertContentWith(content, *t2s);
    benchPrint(QStringLiteral("t2s ms"), QString::number(msSince(t), 'f', 1));

    // One section of 100,000 elements from the loaded text.
    ElementList elements;
    for (const ChapterContent &content : contents) {
        for (const ElementPtr &e : content.elements()) {
            if (qsizetype(elements.size()) >= kRuleSectionCharacters)
                break;
            elements.push_back(e);
        }
    }
    ChapterContent section(std::move(elements));
    renumberElements(section, 0);
    const QString text = elementsText(section.elements());
    QList<PurifyRule> rules;
    // Literal rules on pieces of the text itself, so that they find something.
    for (int k = 0; k < 10; ++k)
        rules << benchRule(text.mid(text.size() * k / 10 + 7, 2), QStringLiteral("※"), false);
    rules << benchRule(QStringLiteral("第.{1,6}章"), QStringLiteral("【章】"), true)
          << benchRule(QStringLiteral("\\d+"), QStringLiteral("#"), true)
          << benchRule(QStringLiteral("[A-Za-z]+ing\\b"), QString(), true)
          << benchRule(QStringLiteral("(?<=，)[他她]"), QStringLiteral("TA"), true)
          << benchRule(QStringLiteral("\\s{2,}"), QStringLiteral(" "), true);
    t.restart();
    applyPurifyRules(section, rules);
    benchPrint(QStringLiteral("rules ms"), QString::number(msSince(t), 'f', 1));
    benchPrint(QStringLiteral("characters"), QString::number(characters));
    ServiceLocator::instance().reset();
    return 0;
}

const BenchRegistration registration{
    { "rewrite", "--root DIR --book ID", runRewrite },
};

} // namespace
