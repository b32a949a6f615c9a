#include "view/page/bookshelf/book_detail_text.h"

#include "book/mobi/mobi_html.h"
#include "i18n/paired_text.h"

#include <charconv>

std::optional<QString> descriptionText(const std::optional<QString> &description)
{
    if (!description)
        return std::nullopt;
    const std::unique_ptr<HtmlDocument> document = parseHtml(*description);
    DomNode *body = document ? documentBody(*document) : nullptr;
    if (!body)
        return std::nullopt;
    return body->textContent();
}

QString relativeTimeText(const Timestamp &time, const std::optional<Timestamp> &now)
{
    const auto millis = [](const Timestamp &t) {
        const qint64 us = t.micros();
        return us >= 0 ? us / 1000 : -((-us + 999) / 1000); // floor
    };
    const qint64 elapsed = millis(now.value_or(Timestamp::nowUtc())) - millis(time);
    const bool zh = isChineseInterface();
    if (elapsed < 60'000)
        return zh ? QStringLiteral("刚刚") : QStringLiteral("Just now");
    if (elapsed < 3'600'000)
        return QString::number(elapsed / 60'000) + (zh ? QStringLiteral(" 分钟前") : QStringLiteral(" minutes ago"));
    if (elapsed < 86'400'000)
        return QString::number(elapsed / 3'600'000) + (zh ? QStringLiteral(" 小时前") : QStringLiteral(" hours ago"));
    if (elapsed < 2'592'000'000LL)
        return QString::number(elapsed / 86'400'000) + (zh ? QStringLiteral(" 天前") : QStringLiteral(" days ago"));
    return zh ? QStringLiteral("很久以前") : QStringLiteral("Long time ago");
}

QString readingSpeedText(qint64 readSeconds, qint64 wordCount)
{
    if (readSeconds == 0)
        return QStringLiteral("0");
    return QString::number(qint64(double(wordCount) / double(readSeconds) * 60.0));
}

QString readingStatusText(const BookEntry &book)
{
    if (book.readFinishTime)
        return pairedText("已读完", "Finished");
    if (!book.readStartTime)
        return pairedText("未读过", "Not Read");
    const double percent = double(book.readProgress.value_or(0)) / 100.0;
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, percent).ptr;
    QString number = QString::fromLatin1(buffer, int(end - buffer));
    // A whole number keeps one decimal, as 50.0.
    if (!number.contains(u'.') && !number.contains(u'e') && !number.contains(u'n') && !number.contains(u'i'))
        number += QStringLiteral(".0");
    return pairedText("读到 ", "Read ") + number + QStringLiteral("%");
}
