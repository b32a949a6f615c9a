/*
 * Builds the contents view of the open book: cover, title, author and word count on top, then the
 * read counter with the expand button, then the chapter tree. The chapters are copied once at
 * construction, and tree nodes, taps and the selection all refer to positions in that copy. A tap
 * goes from the tree to jumpToTocEntry, which starts the move and changes the panel only once it
 * has succeeded. Page changes call refresh, which updates the counter and selects the current
 * chapter.
 */
#include "view/page/reader/ui/reader_contents_panel.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "layout/page/layout_page.h"
#include "statistics/statistics_format.h"
#include "theme/kit_theme.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_links.h"
#include "view/page/reader/reader_progress.h"
#include "view/page/reader/ui/chapter_list_view.h"
#include "view/page/reader/ui/reader_sidebar.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/tree_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace {
ReaderController *openController() { return ServiceLocator::instance().tryGet<ReaderController>(); }

// The tap hands over the chapter's list position instead of its section.
void valueIsPosition(QList<TreeNode> &nodes)
{
    for (TreeNode &node : nodes) {
        // The id is the chapter's position in the list, the same number chapterPosition yields for
        // the selection; the recursion gives nested chapters theirs too.
        node.value = node.id;
        valueIsPosition(node.children);
    }
}
} // namespace

// The section counts from zero: 4 of 20 reads "Read 5 / 20 chapters", and -1, passed when there is
// no current section, reads as 0.
QString readChaptersText(int currentSection, int sectionCount)
{
    if (isChineseInterface())
        return QStringLiteral("已读 %1 / %2 章").arg(currentSection + 1).arg(sectionCount);
    return QStringLiteral("Read %1 / %2 chapters").arg(currentSection + 1).arg(sectionCount);
}

void jumpToTocEntry(const Chapter &chapter)
{
    ReaderController *controller = openController();
    if (!controller)
        return;
    // The move finishes later, so showReaderPanel runs in the success callback; a failed move is
    // logged and leaves the panel as it was.
    whenDone(
        goToLocation(*controller, chapter, 0.0), controller, [] { showReaderPanel({}); },
        [](const std::exception_ptr &error) {
            Logger::get(QStringLiteral("ReaderController")).error(QStringLiteral("jump to chapter failed"), error);
        });
}

ReaderContentsView::ReaderContentsView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReaderContentsView"));
    ReaderController *controller = openController();
    if (controller)
        m_chapters = controller->bookChapters();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 0, 0);
    column->setSpacing(8);
    // Without a controller an empty entry stands in, and the rest of the layout is built just the
    // same.
    const BookEntry book = controller ? controller->bookDetail().book : BookEntry{};
    // The book: its cover beside the title, the author and the word count.
    auto *bookRow = new QHBoxLayout;
    bookRow->setContentsMargins(0, 0, 12, 0);
    bookRow->setSpacing(10);
    auto *cover = new BookCover(this);
    cover->setObjectName(QStringLiteral("contentsCover"));
    cover->setFixedSize(55, 72);
    BookCoverSpec spec;
    spec.title = book.title;
    spec.type = book.type;
    // Set at once with title and type, so the cover has something to show while the image loads.
    cover->setSpec(spec);
    // The image is loaded off the interface thread at 110 by 144, twice the widget's 55 by 72. The
    // source is made here and moved into the job, which therefore does not touch the view.
    if (!book.id.isEmpty()) {
        QPointer<BookCover> shown(cover);
        whenDone(
            runInBackground([source = CoverSource::of(book)] { return loadCoverImage(source, QSize(110, 144)); }), cover,
            [shown, spec](const QImage &image) mutable {
                // The cover may have been destroyed during loading. A null image, like a failed
                // load, leaves the first spec in place.
                if (!shown || image.isNull())
                    return;
                spec.image = image;
                shown->setSpec(spec);
            },
            [](const std::exception_ptr &) {});
    }
    bookRow->addWidget(cover, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new QLabel(book.title);
    title->setObjectName(QStringLiteral("contentsTitle"));
    title->setWordWrap(true);
    title->setMaximumHeight(72);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // An author of blanks alone is trimmed to nothing and counts as unknown.
    const QString author = book.author.value_or(QString()).trimmed();
    // Shortens the text to 190 pixels and keeps the full text in the tooltip.
    auto elided = [](QLabel *label, const QString &text) {
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 190));
        label->setToolTip(text);
    };
    auto *authorLabel = new QLabel;
    authorLabel->setObjectName(QStringLiteral("contentsAuthor"));
    elided(authorLabel, author.isEmpty() ? pairedText("未知作者", "Unknown Author") : author);
    texts->addWidget(title);
    texts->addWidget(authorLabel);
    if (book.wordCount > 0) {
        auto *words = new QLabel;
        words->setObjectName(QStringLiteral("contentsWordCount"));
        elided(words, formatWordCountText(book.wordCount));
        texts->addWidget(words);
    }
    texts->addStretch(1);
    bookRow->addLayout(texts, 1);
    column->addLayout(bookRow);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 12, 0);
    m_read = new QLabel;
    m_read->setObjectName(QStringLiteral("readChapters"));
    m_expand = new QPushButton;
    m_expand->setObjectName(QStringLiteral("expandAll"));
    m_expand->setFlat(true);
    m_expand->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_read, 1);
    row->addWidget(m_expand);
    column->addLayout(row);
    // One chapter with a non-blank title is enough to show the tree; an empty list or blank titles
    // throughout lead to the "No contents" label.
    bool hasTitle = false;
    for (const Chapter &chapter : m_chapters)
        hasTitle = hasTitle || !chapter.title.trimmed().isEmpty();
    QList<TreeNode> nodes = chapterTreeNodes(m_chapters, false);
    valueIsPosition(nodes);
    // Looking at the top level is enough, since deeper nodes can exist only below a top-level node
    // with children.
    bool nested = false;
    for (const TreeNode &node : nodes)
        nested = nested || !node.children.isEmpty();
    // The tap handler holds its own copy of the list, so the positions in the nodes keep matching
    // it without reaching back into this view.
    const QList<Chapter> chapters = m_chapters;
    m_tree = new TreeView(TreeView::Options{ nodes, std::nullopt,
                                             [chapters](const QVariant &value) {
                                                 // The value is a list position set by
                                                 // valueIsPosition; the range check keeps a value
                                                 // outside the list from indexing it.
                                                 const int at = value.toInt();
                                                 if (at >= 0 && at < chapters.size())
                                                     jumpToTocEntry(chapters[at]);
                                             },
                                             nullptr, nested, true });
    column->addWidget(m_tree, 1);
    if (!hasTitle) {
        // The tree is hidden, not left out, because refresh and the expand button use m_tree
        // without a null check.
        m_tree->hide();
        auto *empty = new QLabel(pairedText("暂无内容", "No contents"));
        empty->setObjectName(QStringLiteral("contentsEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty, 1);
    }
    connect(m_expand, &QPushButton::clicked, this, [this] {
        // The flag flips first: it picks the tree call, and refresh then names the button after
        // the opposite action, "Collapse" once all is expanded.
        m_expandAll = !m_expandAll;
        if (m_expandAll)
            m_tree->controller().expandAll();
        else
            m_tree->controller().collapseAll();
        refresh();
    });
    if (controller) {
        // The callback is held by the controller and could outlast the view, hence the QPointer
        // here and the removal by id in the destructor.
        QPointer<ReaderContentsView> self(this);
        m_listener = controller->addPageChangeNotifier([self] {
            if (self)
                self->refresh();
        });
    }
    refresh();
    if (controller) {
        const PageDataPtr data = controller->currentPageData();
        if (data && data->page && data->page->chapterIndex)
            if (const std::optional<int> at = chapterPosition(m_chapters, *data->page->chapterIndex))
                m_tree->setSelectedId(*at);
    }
}

ReaderContentsView::~ReaderContentsView()
{
    // A negative id means no notifier was added; the controller is fetched anew as it may already
    // be gone.
    if (m_listener >= 0)
        if (ReaderController *controller = openController())
            controller->removeListener(m_listener);
}

// Runs at construction, on page changes and after the expand button. The texts are set even
// without a controller, giving "Read 0 / 0 chapters"; the selection needs one.
void ReaderContentsView::refresh()
{
    ReaderController *controller = openController();
    const BookSectionPtr section = controller ? controller->currentSection() : nullptr;
    const int sections = controller ? int(controller->bookSections().size()) : 0;
    m_read->setText(readChaptersText(section ? section->sectionIndex : -1, sections));
    m_expand->setText(m_expandAll ? pairedText("折叠目录", "Collapse") : pairedText("展开目录", "Expand"));
    if (!controller)
        return;
    const PageDataPtr data = controller->currentPageData();
    // A page without a chapter index, or with one that has no position in the list, leaves the
    // earlier selection standing.
    if (data && data->page && data->page->chapterIndex)
        if (const std::optional<int> at = chapterPosition(m_chapters, *data->page->chapterIndex))
            m_tree->setSelectedId(*at);
}

// A thin frame: the sidebar fills the panel without margins and holds the contents view, which
// view() fetches from it.
ReaderContentsPanel::ReaderContentsPanel(QWidget *parent) : ReaderPanel(parent), m_sidebar(new ReaderSidebar(this))
{
    setObjectName(QStringLiteral("ReaderContentsPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_sidebar);
}

ReaderContentsView *ReaderContentsPanel::view() const { return m_sidebar->contents(); }
