#pragma once

#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

// Opens a link of a model's answer: only http and https, only on a click. Tests replace it.
using AiLinkOpener = std::function<bool(const QUrl &)>;
void setAiLinkOpener(AiLinkOpener opener);
bool openAiLink(const QUrl &url);

// A model's answer as Markdown. It loads no resource (an image or a file: link in the answer
// reads nothing), follows links only through openAiLink, grows to its content's height, and
// re-renders a growing text at most every 50 ms.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr int kRenderIntervalMs = 50;

    explicit MarkdownView(QWidget *parent = nullptr);
    // Shows the text now.
    void setMarkdownText(const QString &text);
    // Shows the text within kRenderIntervalMs, coalescing calls.
    void updateMarkdownText(const QString &text);
    // Renders a pending text at once (the end of a stream).
    void flush();
    const QString &markdownText() const { return m_text; }
    int renderCount() const { return m_renders; }

    QVariant loadResource(int type, const QUrl &name) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void fitHeight();

    QString m_text;
    bool m_pending = false;
    QTimer m_timer;
    QElapsedTimer m_sinceRender;
    int m_renders = 0;
};
