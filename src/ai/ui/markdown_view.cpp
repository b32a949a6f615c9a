#include "ai/ui/markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>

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
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MarkdownView::render);
}

QVariant MarkdownView::loadResource(int, const QUrl &)
{
    return QVariant();
}

void MarkdownView::setMarkdownText(const QString &text)
{
    m_text = text;
    m_timer.stop();
    render();
}

void MarkdownView::updateMarkdownText(const QString &text)
{
    m_text = text;
    m_pending = true;
    if (m_timer.isActive())
        return;
    const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : kRenderIntervalMs;
    m_timer.start(int(std::max<qint64>(0, kRenderIntervalMs - since)));
}

void MarkdownView::flush()
{
    if (m_pending || m_timer.isActive()) {
        m_timer.stop();
        render();
    }
}

void MarkdownView::render()
{
    m_pending = false;
    m_sinceRender.start();
    ++m_renders;
    setMarkdown(m_text);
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

QSize MarkdownView::sizeHint() const
{
    return QSize(QTextBrowser::sizeHint().width(), height());
}

QSize MarkdownView::minimumSizeHint() const
{
    return QSize(40, height());
}
