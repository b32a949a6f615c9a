#pragma once

#include "app/core/app_error.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

struct URegularExpression;

// A pattern that does not compile, or a match that ran out of time or stack.
class EcmaRegexError : public AppError {
public:
    using AppError::AppError;
};

// One match: its span and the spans of its groups (start -1 for a group that took no part).
struct EcmaMatch {
    qsizetype start = -1;
    qsizetype end = -1;
    QList<std::pair<qsizetype, qsizetype>> groups; // group 1 first

    qsizetype length() const { return end - start; }
};

// Regular expressions of the ECMAScript dialect (case-sensitive, not multi-line, "." matching
// no line break, look-ahead and bounded look-behind) run on ICU's engine. The pattern is
// rewritten where the two dialects differ: \d, \w and \b are ASCII, \s is the ECMAScript set,
// a "{" or "}" that is no quantifier is a literal, "$" is the end of the input, and escapes ICU
// gives a meaning of its own (\h, \Q, \p, ...) are plain letters. Every match runs under a time
// and a stack limit.
//
// Not safe for concurrent use: each thread keeps its own instance (copies are cheap clones).
class EcmaRegex {
public:
    // Throws EcmaRegexError with ICU's error name and position when the pattern is invalid.
    // caseInsensitive: the ECMAScript "i" flag.
    explicit EcmaRegex(const QString &pattern, bool caseInsensitive = false);
    EcmaRegex(const EcmaRegex &other);
    EcmaRegex &operator=(const EcmaRegex &other);
    EcmaRegex(EcmaRegex &&) noexcept;
    EcmaRegex &operator=(EcmaRegex &&) noexcept;
    ~EcmaRegex();

    const QString &pattern() const { return m_pattern; }

    // Whether the pattern matches anywhere in the text. Throws EcmaRegexError on a time-out.
    bool search(QStringView text);
    // The leftmost match starting at or after `from` (look-behind still sees the text before).
    std::optional<EcmaMatch> find(QStringView text, qsizetype from = 0);

    // Limits of one match: engine steps (roughly milliseconds) and backtrack stack in bytes.
    static constexpr int kTimeLimitSteps = 1000;
    static constexpr int kStackLimitBytes = 4 * 1024 * 1024;

private:
    void applyLimits();
    void setText(QStringView text);

    QString m_pattern;
    QString m_icuPattern;
    struct Closer {
        void operator()(URegularExpression *regex) const;
    };
    std::unique_ptr<URegularExpression, Closer> m_regex;
};

// The ICU form of an ECMAScript pattern; throws EcmaRegexError for an unterminated class or
// group syntax that ECMAScript does not have.
QString ecmaPatternToIcu(const QString &pattern);

// Whether the text compiles as a pattern with the default options.
bool isValidRegex(const QString &pattern);
