#pragma once

#include "data/database/rows.h"
#include "data/database/stream.h"
#include "layout/content/chapter_content.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QTextDocument;
class ReaderController;
class SelectionMenuBubble;
class TextSelector;
struct RunBox;

// The views other parts of the program provide to the selection menus. Each starts as a
// stand-in; the part that owns the view sets its hook once at start-up.
namespace selectionhooks {

// A quote poster: book title, author, section title and the quote.
struct PosterQuote {
    QString bookTitle;
    QString author;
    QString sectionTitle;
    QString quote;
};
using SharePosterHook = std::function<void(QWidget *context, const PosterQuote &quote)>;
void setSharePosterHook(SharePosterHook hook);
// Opens the rule editor for a new rule of the book that replaces the text (not a pattern).
using ReplaceRuleHook = std::function<void(QWidget *context, const PurifyRule &rule)>;
void setReplaceRuleHook(ReplaceRuleHook hook);
// Shows a picture file of the book full size; without a hook "PreviewImageRoute" is pushed.
using ImagePreviewHook = std::function<void(QWidget *context, const QString &path)>;
void setImagePreviewHook(ImagePreviewHook hook);

void sharePoster(QWidget *context, const PosterQuote &quote);
void replaceRule(QWidget *context, const PurifyRule &rule);
void previewImage(QWidget *context, const QString &path);

} // namespace selectionhooks

// The entry actions of the menus, on the menu's selection.
void copySelectedText(TextSelector &selector, bool privateBook);
void listenFromSelection(ReaderController &controller, TextSelector &selector);
void askAiAboutSelection(TextSelector &selector);
void shareSelectionPoster(QWidget *context, ReaderController &controller, TextSelector &selector);
void replaceSelectionRule(QWidget *context, ReaderController &controller, TextSelector &selector);
void lookUpTranslation(TextSelector &selector);
void lookUpWebSearch(TextSelector &selector);
void lookUpEncyclopedia(TextSelector &selector);
void debugPrintSelection(TextSelector &selector);

// The menu of a fresh selection: Listen, Note, Copy, AI, Share, Translate, Web, Pedia, Replace
// (and Debug in a debug build), 275 x 120.
class SelectionMenu : public QWidget {
    Q_OBJECT
public:
    SelectionMenu(TextSelector &selector, ReaderController &controller, QWidget *context);
    // "Note": highlights the selection, then opens the highlight menu on it.
    void addHighlightFromSelection();

private:
    TextSelector &m_selector;
    QPointer<ReaderController> m_controller;
    QPointer<QWidget> m_context;
};

// The menu of a highlight, 250 x 275: colours, styles, Clear, the shared entries and the comment.
// Closing saves a changed comment with the row's current style and colour (never after Clear).
class HighlightMenu : public QWidget {
    Q_OBJECT
public:
    HighlightMenu(TextSelector &selector, ReaderController &controller, QWidget *context);
    ~HighlightMenu() override;

    QLineEdit *commentField() const { return m_comment; }
    const std::optional<BookNotes> &currentNote() const { return m_current; }
    void setHighlightStyle(NoteStyleType style);
    void setHighlightColor(NoteStyleColor color);
    void eraseHighlight();
    void editNoteFromMenu();

private:
    void buildContent();
    void saveCommentOnClose();
    void restyle(std::optional<NoteStyleType> style, std::optional<NoteStyleColor> color);

    TextSelector &m_selector;
    QPointer<ReaderController> m_controller;
    QPointer<QWidget> m_context;
    ElementList m_elements;
    std::optional<BookNotes> m_current;
    std::optional<QString> m_initialComment;
    QLineEdit *m_comment = nullptr;
    Subscription m_watch;
    bool m_erased = false;
};

// The popup of a link or note reference: Copy (and Go for a link) over the target's text.
class FootnotePopup : public QWidget {
    Q_OBJECT
public:
    FootnotePopup(const ChapterContent &content, ElementPtr clicked, ReaderController &controller, double width,
                  double height);
    // The content's text with a line break after each paragraph end; pictures add nothing.
    QString contentText() const;
    bool hasGoButton() const { return m_hasGo; }

private:
    // Text spans and the pictures between them, each picture sized by its own width and height.
    void fillContent(QTextDocument &document, double height) const;

    ChapterContent m_content;
    ElementPtr m_clicked;
    QPointer<ReaderController> m_controller;
    bool m_hasGo = false;
};

// Opens the highlight menu when every selected run carries a highlight, else the selection menu,
// placed at the selection; nothing when no selected run is inside the content area.
void showSelectionMenu(QWidget *context, TextSelector &selector, ReaderController &controller);
// The link popup of the selector's anchor run (loaded off the UI thread); nothing for an empty
// content. The selection is reset once it is placed.
void showFootnotePopup(QWidget *context, TextSelector &selector, ReaderController &controller);
// Shows the menu in the bubble over the window, closing a menu still open.
SelectionMenuBubble *showSelectionMenuOverlay(double arrowOffset, QWidget *context, bool below, QWidget *menu,
                                              QPointF position, double height);
