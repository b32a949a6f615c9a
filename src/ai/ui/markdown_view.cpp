#include "ai/ui/markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QDesktopServices>
#include <QResizeEvent>
#include <QUrl>
#include <QTextFrame>
#include <QTextTable>
#include <QVBoxLayout>

#include <cmath>

namespace {
AiLinkOpener &linkOpener()
{
    static AiLinkOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}
} // namespace

void setAiLinkOpener(AiLinkOpener opener)
{
    linkOpener() = opener ? std::move(opener) : AiLinkOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}

bool openAiLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return linkOpener()(url);
}

void alignTableCells(QTextDocument &document)
{
    // The importer gives header cells no vertical alignment and body cells a centred one, so a
    // header row whose cells differ in height draws them at different heights: every cell is
    // centred in its row, with a little room around its text.
    QList<QTextFrame *> frames = document.rootFrame()->childFrames();
    while (!frames.isEmpty()) {
        QTextFrame *frame = frames.takeFirst();
        frames += frame->childFrames();
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                QTextTableCellFormat format = cell.format().toTableCellFormat();
                format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                format.setPadding(4);
                cell.setFormat(format);
            }
        }
    }
}

MarkdownView::MarkdownView(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("MarkdownView"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    document()->setDocumentMargin(2);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { openAiLink(url); });
}

QVariant MarkdownView::loadResource(int, const QUrl &)
{
    // An empty value, not a null one: on a null value the document would read local files itself.
    return QVariant(QByteArray());
}

void MarkdownView::setMarkdownText(const QString &text)
{
    ++m_renders;
    // Built apart and then swapped in: filling the shown document block by block relayouts it
    // after every block, ten times slower.
    auto *fresh = new QTextDocument(this);
    fresh->setDefaultFont(font());
    fresh->setDocumentMargin(2);
    fresh->setMarkdown(text);
    alignTableCells(*fresh);
    // The first document belongs to the text control, which frees it on the swap; later ones are ours.
    QTextDocument *old = document();
    const bool ours = old && old->parent() == this;
    setDocument(fresh);
    if (ours)
        old->deleteLater();
    fitHeight();
}

void MarkdownView::fitHeight()
{
    const int width = viewport()->width() > 0 ? viewport()->width() : 400;
    document()->setTextWidth(width);
    const int height = int(std::ceil(document()->size().height())) + frameWidth() * 2 + 2;
    if (height != this->height())
        setFixedHeight(height);
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

QSize MarkdownView::sizeHint() const { return QSize(QTextBrowser::sizeHint().width(), height()); }

QSize MarkdownView::minimumSizeHint() const { return QSize(40, height()); }

qsizetype markdownFreezePoint(const QString &text, qsizetype from, qsizetype minChars)
{
    qsizetype point = -1;
    bool inFence = false;
    bool previousBlank = false;
    qsizetype lineStart = from;
    while (lineStart < text.size()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), lineStart);
        if (end < 0)
            break; // the last line may still grow
        const QStringView line = QStringView(text).mid(lineStart, end - lineStart).trimmed();
        if (line.startsWith(QLatin1String("```")) || line.startsWith(QLatin1String("~~~")))
            inFence = !inFence;
        const bool blank = line.isEmpty();
        // A blank line ends a block; the cut goes after it, before the next block starts.
        if (blank && !previousBlank && !inFence && end + 1 - from >= minChars)
            point = end + 1;
        previousBlank = blank;
        lineStart = end + 1;
    }
    return point;
}

MarkdownStreamView::MarkdownStreamView(QWidget *parent) : QWidget(parent), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("MarkdownStreamView"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    addPiece();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MarkdownStreamView::render);
}

MarkdownView *MarkdownStreamView::addPiece()
{
    auto *piece = new MarkdownView;
    m_column->addWidget(piece);
    m_pieces << piece;
    return piece;
}

void MarkdownStreamView::updateMarkdownText(const QString &text)
{
    m_text = text;
    m_pending = true;
    if (m_timer.isActive())
        return;
    const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : kRenderIntervalMs;
    m_timer.start(int(std::max<qint64>(0, kRenderIntervalMs - since)));
}

void MarkdownStreamView::setMarkdownText(const QString &text)
{
    m_text = text;
    m_timer.stop();
    render();
}

void MarkdownStreamView::flush()
{
    if (m_pending || m_timer.isActive()) {
        m_timer.stop();
        render();
    }
}

void MarkdownStreamView::render()
{
    m_pending = false;
    m_sinceRender.start();
    // A text that no longer continues the frozen pieces starts over.
    if (m_frozen > m_text.size() || (m_frozen > 0 && m_pieces.size() > 1 && !m_text.startsWith(m_frozenText))) {
        while (m_pieces.size() > 1)
            delete m_pieces.takeLast();
        m_frozen = 0;
        m_frozenText.clear();
    }
    for (;;) {
        const qsizetype cut = markdownFreezePoint(m_text, m_frozen, kPieceChars);
        if (cut < 0)
            break;
        m_pieces.last()->setMarkdownText(m_text.mid(m_frozen, cut - m_frozen));
        m_frozen = cut;
        m_frozenText = m_text.left(cut);
        addPiece();
    }
    m_pieces.last()->setMarkdownText(m_text.mid(m_frozen));
}

QString MarkdownStreamView::toPlainText() const
{
    QStringList parts;
    for (const MarkdownView *p : m_pieces)
        if (!p->toPlainText().isEmpty())
            parts << p->toPlainText();
    return parts.join(QLatin1Char('\n'));
}

int MarkdownStreamView::renderCount() const
{
    int n = 0;
    for (const MarkdownView *p : m_pieces)
        n += p->renderCount();
    return n;
}
