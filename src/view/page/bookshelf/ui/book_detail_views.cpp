/*
 * Builds two views of one book. BookInfoSheet subscribes to the book's database query and replaces
 * its whole body on each delivery, while BookReadingCard is laid out once from the totals handed
 * to its constructor. Both draw on the same helpers for wrapped labels, muted labels and the
 * cover, and both report their texts by walking the live widget tree instead of the data. The card
 * also keeps pointers to its muted labels and figures, because a theme switch recolours them in
 * place without a rebuild.
 */
#include "view/page/bookshelf/ui/book_detail_views.h"

#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "statistics/statistics_format.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/book_detail_text.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/expandable_text.h"
#include "view/widgets/flow_layout.h"
#include "view/widgets/icons.h"
#include "view/widgets/pickers.h"
#include "view/widgets/settings_tiles.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using shelftext::plainLabel;

namespace {

// The font is set before the label is returned, so callers can read its fontMetrics() to limit the
// height to a number of lines.
QLabel *wrapped(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(shelftext::font(pixelSize, bold));
    return label;
}

// Changes the text colour alone in a copy of the label's palette. The theme is read at the moment
// of the call, so the result does not follow a later switch unless this is called again.
void setMuted(QLabel *label)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, currentAppTheme().colors.mutedForeground);
    label->setPalette(p);
}

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    QLabel *label = wrapped(text, shelftext::small, false, parent);
    setMuted(label);
    return label;
}

// With badges false the cover shows neither mark, whatever the book says; an absent pin counts as
// not pinned.
BookCover *coverOf(const BookEntry &book, QSize size, bool badges, QWidget *parent)
{
    auto *cover = new BookCover(parent);
    cover->setFixedSize(size);
    BookCoverSpec spec;
    // The image is requested at twice the widget's size, so a cover of 120 by 156 asks for 240 by
    // 312.
    spec.image = loadCoverImage(CoverSource::of(book), size * 2);
    spec.title = book.title;
    spec.type = book.type;
    spec.pin = badges && book.pin.value_or(false);
    spec.isPrivate = badges && book.isPrivate;
    cover->setSpec(spec);
    return cover;
}

// Goes depth first through the children in their list order, which is normally the order of
// creation and not the layout's. Widgets therefore have to be created in reading order for the
// list to read top to bottom.
void collectTexts(const QWidget *root, QStringList &out)
{
    for (const QObject *child : root->children()) {
        const auto *w = qobject_cast<const QWidget *>(child);
        // isHidden() tests the widget's own flag, whereas isVisible() would also be false whenever
        // an ancestor is not shown. Skipping a hidden widget also skips everything inside it.
        if (!w || w->isHidden())
            continue;
        // text() returns what was set, so a rich text label contributes its markup. Empty labels
        // add no entry.
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            if (!label->text().isEmpty())
                out << label->text();
        } else if (const auto *button = qobject_cast<const QPushButton *>(w)) {
            out << button->text();
        } else if (const auto *text = qobject_cast<const ExpandableText *>(w)) {
            out << text->displayedText();
        }
        collectTexts(w, out);
    }
}

// A value over its label.
QWidget *figure(const QString &value, const QString &caption, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(wrapped(value, shelftext::base, true, box));
    v->addWidget(secondaryLabel(caption, box));
    return box;
}

} // namespace

// ---- BookInfoSheet ----

BookInfoSheet::BookInfoSheet(const QString &bookId, QWidget *parent) : QWidget(parent), m_bookId(bookId)
{
    setMinimumWidth(320);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    m_content = new QWidget(this);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    outer->addWidget(m_content);
    // The listener holds a guarded pointer, which turns null once the sheet is destroyed, so a
    // late delivery does nothing. The content widget and its layout are made before listening
    // because show() fills them.
    QPointer<BookInfoSheet> self(this);
    m_subscription = ServiceLocator::instance().get<BookDao>().getBookById(bookId).listen(
        [self](const std::optional<BookDetail> &detail) {
            if (self)
                self->show(detail);
        });
}

// Cancelled first, while the members and child widgets that show() works on still exist.
BookInfoSheet::~BookInfoSheet() { m_subscription.cancel(); }

QStringList BookInfoSheet::shownTexts() const
{
    QStringList out;
    collectTexts(m_content, out);
    return out;
}

// Rebuilds everything from one delivery; an empty detail clears both the body and detail(). The
// name hides QWidget::show(), so a call without arguments has to go through a QWidget pointer.
void BookInfoSheet::show(const std::optional<BookDetail> &detail)
{
    m_detail = detail;
    // A layout item does not own its widget, so both are deleted. Deleting the body takes its
    // labels, cover and nested layouts with it.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!detail)
        return;
    const BookEntry &book = detail->book;
    auto *body = new QWidget(m_content);
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setSpacing(20);
    head->addWidget(coverOf(book, { 120, 156 }, true, body), 0, Qt::AlignTop);
    auto *side = new QVBoxLayout;
    side->setSpacing(0);
    if (book.isPrivate) {
        auto *lock = new IconLabel(QStringLiteral("lock_outline"), 16, body);
        side->addWidget(lock);
        side->addSpacing(5);
    }
    QLabel *title = wrapped(book.title, 18, true, body);
    // Caps the title at six lines of its own font; text beyond that is cut off.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 6);
    side->addWidget(title);
    side->addStretch(1);
    if (book.author) {
        QLabel *author = wrapped(*book.author, shelftext::small, false, body);
        author->setMaximumHeight(author->fontMetrics().lineSpacing() * 2);
        side->addWidget(author);
        side->addSpacing(8);
    }
    // The rating is stored in tenths, so 45 becomes 4.5 stars. An absent or zero rating adds no
    // stars and no gap.
    const double rating = double(book.rating.value_or(0)) / 10.0;
    if (rating > 0) {
        side->addWidget(new RatingStars(rating, 16, false, body));
        side->addSpacing(8);
    }
    side->addWidget(secondaryLabel(book.type.value_or(QStringLiteral("txt")).toUpper(), body));
    auto *sideBox = new QWidget(body);
    // Matches the cover's height of 156, so the stretch after a short title pushes the author,
    // stars and type down to the cover's lower edge.
    sideBox->setMinimumHeight(156);
    // Setting the layout moves the labels created under body into this box.
    sideBox->setLayout(side);
    side->setContentsMargins(0, 0, 0, 0);
    head->addWidget(sideBox, 1);
    v->addLayout(head);

    if (!detail->tags.isEmpty()) {
        v->addSpacing(16);
        // The badges wrap onto further runs, 8 apart both ways.
        auto *tagBox = new QWidget(body);
        tagBox->setObjectName(QStringLiteral("BookTagBadges"));
        auto *tags = new FlowLayout(tagBox, 8, 8);
        for (const BookTag &tag : detail->tags) {
            QLabel *badge = plainLabel(QStringLiteral("# ") + tagDisplayName(tag), tagBox);
            badge->setContentsMargins(8, 2, 8, 2);
            badge->setStyleSheet(QStringLiteral("border-radius: 4px; background: %1;").arg(currentAppTheme().colors.secondary.name()));
            tags->addWidget(badge);
        }
        v->addWidget(tagBox);
    }

    v->addSpacing(16);
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(32);
    // The stored section index counts from zero: 7 is shown as chapter 8. A book without an index
    // shows chapter 1.
    const qint64 chapter = book.lastReadSectionIndex.value_or(0) + 1;
    const bool zh = isChineseInterface();
    h->addWidget(figure(zh ? QStringLiteral("读到 %1 章").arg(chapter) : QStringLiteral("Chapter %1").arg(chapter),
                        zh ? QStringLiteral("共 %1 章").arg(book.sectionNum) : QStringLiteral("%1 Chapters").arg(book.sectionNum), row));
    h->addWidget(figure(book.lastReadTime ? relativeTimeText(*book.lastReadTime) : pairedText("从未", "Never"),
                        pairedText("阅读过", "Read"), row));
    h->addWidget(figure(relativeTimeText(book.createAt), pairedText("加入书架", "Added to Shelf"), row));
    h->addStretch(1);
    auto *scroller = new HorizontalScroller(row, body);
    // Read after the figures are in the row, since its size hint depends on them.
    scroller->setFixedHeight(row->sizeHint().height() + 4);
    v->addWidget(scroller);

    v->addSpacing(16);
    // The placeholder stands for a missing description; one that yields no text after conversion
    // leaves an empty label.
    const QString description = book.description ? descriptionText(book.description).value_or(QString())
                                                 : pairedText("暂无简介", "No Description");
    v->addWidget(wrapped(description, shelftext::small, false, body));
    v->addSpacing(16);
    m_layout->addWidget(body);
}

// ---- BookReadingCard ----

BookReadingCard::BookReadingCard(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("BookReadingCard"));
    // Taken from the member, because the constructor's argument has already been moved from.
    const BookEntry &book = m_options.total.book;
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *title = wrapped(book.title, 18, true, this);
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 4);
    texts->addWidget(title);
    m_muted << secondaryLabel(book.author.value_or(pairedText("佚名", "Anonymous")), this);
    texts->addWidget(m_muted.back());
    const std::optional<QString> description =
        book.description ? descriptionText(book.description) : std::optional<QString>(pairedText("暂无简介", "No Description"));
    // Unlike the sheet, a description that is blank after conversion adds no widget here.
    if (description && !description->trimmed().isEmpty()) {
        ExpandableText::Options o;
        o.text = description->trimmed();
        o.expandLabel = pairedText("展开", "Expand");
        o.collapseLabel = pairedText("收起", "Collapse");
        texts->addWidget(new ExpandableText(o, this));
    }
    texts->addStretch(1);
    head->addLayout(texts, 1);
    head->addWidget(coverOf(book, { 80, 104 }, false, this), 0, Qt::AlignTop);
    v->addLayout(head);

    v->addSpacing(16);
    // Builds one caption over its figure. While loading, the figure is a dash and is not recorded
    // in m_values, so the theme handler leaves it alone.
    auto cell = [&](const QString &label, const FormattedQuantity &value, QWidget *row) {
        auto *box = new QWidget(row);
        auto *c = new QVBoxLayout(box);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(2);
        m_muted << secondaryLabel(label, box);
        c->addWidget(m_muted.back());
        auto *shown = new QLabel(box);
        if (m_options.loading) {
            shown->setText(QStringLiteral("—"));
        } else {
            // Given its text now: the row's height is taken from the cells below.
            shown->setTextFormat(Qt::RichText);
            shown->setText(quantityRichText(value, 18, palette().color(QPalette::WindowText)));
            shown->setToolTip(value.text());
            m_values.push_back({ shown, value });
        }
        c->addWidget(shown);
        return box;
    };
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    const int notes = m_options.notesCount;
    const QString noteUnit = isChineseInterface() ? QStringLiteral("条") : (notes == 1 ? QStringLiteral("note") : QStringLiteral("notes"));
    // A braced list is evaluated left to right, so the cells are created, and later reported, in
    // the order shown.
    const QList<QWidget *> cells {
        cell(pairedText("记录笔记", "Notes"), newFormattedQuantity(QString::number(notes), noteUnit), row),
        cell(pairedText("阅读时长", "Time"), formatDuration(m_options.total.readSeconds), row),
        cell(pairedText("已读字数", "Words Read"), formatWordCount(m_options.total.wordCount), row),
        cell(pairedText("阅读速度", "Speed"),
             newFormattedQuantity(readingSpeedText(m_options.total.readSeconds, m_options.total.wordCount),
                                  pairedText("字/分钟", "words/min")),
             row),
    };
    // Stretches go between the cells and not outside them, so spare width spreads them from edge
    // to edge.
    for (int i = 0; i < cells.size(); ++i) {
        if (i > 0)
            h->addStretch(1);
        h->addWidget(cells[i]);
    }
    auto *scroller = new HorizontalScroller(row, this);
    scroller->setFixedHeight(row->sizeHint().height() + 4);
    v->addWidget(scroller);

    v->addSpacing(16);
    auto *progress = new QProgressBar(this);
    progress->setRange(0, 10000);
    // Progress is in ten-thousandths: 2550 fills 25.5 percent. Clamping happens in 64 bits before
    // the cast, so a large value cannot wrap, and QProgressBar would ignore one outside its range.
    progress->setValue(int(std::clamp<qint64>(book.readProgress.value_or(0), 0, 10000)));
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    v->addWidget(progress);
    v->addSpacing(8);

    auto *foot = new QHBoxLayout;
    foot->addWidget(plainLabel(readingStatusText(book), this));
    foot->addStretch(1);
    QPushButton *resume = primaryButton(pairedText("继续阅读", "Continue Reading"), this);
    m_continue = resume;
    // The callback and the book are copied into the click handler, which then does not depend on
    // references to the constructor's locals.
    const std::function<void()> onContinue = m_options.onContinue;
    const BookEntry entry = book;
    connect(resume, &QPushButton::clicked, this, [this, onContinue, entry] {
        if (onContinue)
            onContinue();
        else
            openBook(this, entry);
    });
    foot->addWidget(resume);
    v->addLayout(foot);
    // The muted labels and the figures are coloured from the theme of the moment, again after a
    // theme switch.
    followAppTheme(this, [this] {
        for (QLabel *label : std::as_const(m_muted))
            setMuted(label);
        // The colour is written into the rich text itself, so a palette change alone would not
        // reach the figures and their text is generated again. The size of 18 has to match the one
        // used when the cell was built.
        const QColor valueColor = palette().color(QPalette::WindowText);
        for (const auto &[label, value] : m_values)
            label->setText(quantityRichText(value, 18, valueColor));
    });
}

// Starts at the card itself, so the button's caption is included along with the labels.
QStringList BookReadingCard::shownTexts() const
{
    QStringList out;
    collectTexts(this, out);
    return out;
}
