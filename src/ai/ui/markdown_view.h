#pragma once

#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

class QTextDocument;
class QVBoxLayout;

// Opens a link of a model's answer: only http and https, only on a click. Tests replace it.
using AiLinkOpener = std::function<bool(const QUrl &)>;
void setAiLinkOpener(AiLinkOpener opener);
bool openAiLink(const QUrl &url);

// Every cell of the document's tables centred in its row (the header row's cells too).
void alignTableCells(QTextDocument &document);

// A piece of a model's answer as Markdown. It loads no resource (an image or a file: link in
// the answer reads nothing), follows links only through openAiLink, and grows to its content's
// height.

class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);
    void setMarkdownText(const QString &text);
    int renderCount() const { return m_renders; }

    QVariant loadResource(int type, const QUrl &name) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
    int m_renders = 0;
};

// A streamed answer. Rendering the whole text again for every chunk costs more the longer the
// answer gets, so finished stretches (ending at a blank line outside a code fence) are frozen
// into pieces of about kPieceChars, each rendered once; only the last piece re-renders, at most
// every kRenderIntervalMs.
class MarkdownStreamView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRenderIntervalMs = 50;
    static constexpr int kPieceChars = 6000;

    explicit MarkdownStreamView(QWidget *parent = nullptr);
    // Shows the text within kRenderIntervalMs, coalescing calls.
    void updateMarkdownText(const QString &text);
    // Shows the text now.
    void setMarkdownText(const QString &text);
    // Renders a pending text at once (the end of a stream).
    void flush();
    const QString &markdownText() const { return m_text; }
    // The shown text of all pieces.
    QString toPlainText() const;
    int renderCount() const;
    int pieceCount() const { return int(m_pieces.size()); }

private:
    void render();
    MarkdownView *addPiece();

    QVBoxLayout *m_column;
    QList<MarkdownView *> m_pieces;
    QString m_text;
    qsizetype m_frozen = 0; // characters of m_text in the pieces before the last
    QString m_frozenText;   // those characters
    QTimer m_timer;
    QElapsedTimer m_sinceRender;
    bool m_pending = false;
};

// Where the text after `from` may be cut into a finished stretch: the end of the last blank line
// outside a code fence at or after `from + minChars`, or -1.
qsizetype markdownFreezePoint(const QString &text, qsizetype from, qsizetype minChars);
