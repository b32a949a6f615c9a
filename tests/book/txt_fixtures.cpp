/*
 * Builds repeatable Chinese text and handles the small files the text tests need. The novel is put
 * together chapter by chapter from a fixed word list by a generator with a constant seed, with
 * headings numbered by chineseNumber.
 */
#include "txt_fixtures.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>

namespace txtfixtures {

// Works for 0 to 999, as the hundreds digit is looked up in a table of ten.
QString chineseNumber(int n)
{
    static const QString digits = QStringLiteral("零一二三四五六七八九");
    if (n < 10)
        return digits[n];
    if (n < 20)
        return QStringLiteral("十") + (n % 10 ? QString(digits[n % 10]) : QString());
    if (n < 100)
        return QString(digits[n / 10]) + QStringLiteral("十") + (n % 10 ? QString(digits[n % 10]) : QString());
    const int rest = n % 100;
    QString out = QString(digits[n / 100]) + QStringLiteral("百");
    if (rest == 0)
        return out;
    if (rest < 10)
        return out + QStringLiteral("零") + digits[rest];
    // After a hundred the ten needs its own 一: 15 is 十五, but 115 is 一百一十五. That is why 10 to 19
    // cannot go through the recursive call below.
    if (rest < 20)
        return out + QStringLiteral("一十") + (rest % 10 ? QString(digits[rest % 10]) : QString());
    return out + chineseNumber(rest);
}

QString chineseNovel(int targetChars, bool withVolumes)
{
    static const QString words = QStringLiteral(
        "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏山河湖海风雨雷电春夏草木花鸟城门街市"
        "少年老人先生姑娘师父弟子朋友客人走来看去说话笑着想起听见回头点头心中眼前身后手里");
    static const QString marks = QStringLiteral("，。！？；、");
    quint32 seed = 12345;
    auto next = [&seed](int mod) {
        // Unsigned arithmetic wraps on overflow, which keeps the sequence well defined. Adding,
        // removing or reordering a draw changes the text after it.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(mod));
    };
    QString text = QStringLiteral("书名：山河之书\n作者：无名氏\n\n　　这是一部虚构的小说，只为测试而写。\n\n");
    int chapter = 0;
    int volume = 0;
    // The length is tested only between chapters, so the text usually runs past targetChars by
    // part of a chapter.
    while (text.size() < targetChars) {
        // Tested before the chapter count goes up, so volumes open ahead of chapters 1, 41, 81 and
        // so on.
        if (withVolumes && chapter % 40 == 0) {
            ++volume;
            text += QStringLiteral("第") + chineseNumber(volume) + QStringLiteral("卷 风起") + chineseNumber(volume)
                    + QLatin1Char('\n');
        }
        ++chapter;
        // The start is at most 59 and the list is longer than 63 characters, so a title always
        // gets four.
        text += QStringLiteral("第") + chineseNumber(chapter) + QStringLiteral("章 ") + words.mid(next(60), 4)
                + QLatin1Char('\n');
        const int paragraphs = 20 + next(20);
        for (int p = 0; p < paragraphs; ++p) {
            text += QStringLiteral("　　");
            const int sentences = 2 + next(5);
            for (int s = 0; s < sentences; ++s) {
                // Opening and closing quotes are drawn separately, so they need not pair up.
                if (next(4) == 0)
                    text += QStringLiteral("“");
                const int len = 6 + next(20);
                for (int k = 0; k < len; ++k)
                    text += words[next(int(words.size()))];
                text += marks[next(int(marks.size()))];
                if (next(4) == 0)
                    text += QStringLiteral("”");
            }
            text += QLatin1Char('\n');
        }
    }
    return text;
}

QString writeTemp(const QString &name, const QByteArray &bytes)
{
    const QString path = testenv::makeTempDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace txtfixtures
