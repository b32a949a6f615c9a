/*
 * Builds and shows the pop-ups that act on the reader's TextSelector: a menu for a plain
 * selection, another for one that is already highlighted, and a popup with the content a tapped
 * link leads to. The show functions first ask placeSelectionMenu for a position, then build the
 * widget and pass it to showSelectionMenuOverlay, which closes the open menu before it puts the
 * new one in a bubble over the window. Opening or closing can therefore delete the menu whose
 * handler is running, so handlers copy what they still need into locals and check a QPointer
 * first. The selector is held by reference and has to outlive the menus. Look-ups, copying and
 * sharing are free functions that both selection menus call, while posters, rule editing and image
 * previews go through replaceable hooks with a fallback.
 */
#include "view/page/reader/selection/ui/selection_menus.h"

#include "app/core/background.h"
#include "app/core/build_info.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "layout/html/link_targets.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/reader_content.h"
#include "theme/kit_theme.h"
#include "tts/listen_controller.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_links.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/selection/look_ups.h"
#include "view/page/reader/selection/menu_placement.h"
#include "view/page/reader/selection/text_selector.h"
#include "view/page/reader/ui/menu_icon_button.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/note_styled_text.h"

#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace {

Logger &menuLog() { return Logger::get(QStringLiteral("SelectionMenu")); }

// Reads the current translations at each call, but the menus store the resulting text in their
// buttons. A menu built before a language change keeps its old labels until it is built again.
QString key(const char *k) { return currentTranslations()->keyText(k); }

// A null controller counts as a book that is not private, so callers may pass a guarded pointer
// that has already been cleared.
bool isPrivate(ReaderController *controller) { return controller && controller->bookDetail().book.isPrivate; }

// The title of the current section from sections.json, empty when it has none.
QString currentSectionTitle(ReaderController &controller)
{
    const BookSectionPtr section = controller.currentSection();
    return section ? section->section.title.value_or(QString()) : QString();
}

// Takes the title from the page data and not from the section, as currentSectionTitle does, so the
// two can differ. Without page data the title is empty.
QString chapterTitleOfPage(ReaderController &controller)
{
    const PageDataPtr data = controller.currentPageData();
    return data ? data->chapterTitle : QString();
}

// Buttons in rows of `perRow` without gaps, or with `gap` between them.
QWidget *buttonWrap(const QList<QWidget *> &buttons, int perRow, int gap, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    // The index gives the cell: with five per row, button 7 lands in row 1, column 2. The top left
    // alignment keeps a button at its own size when its cell is larger.
    for (int i = 0; i < buttons.size(); ++i)
        grid->addWidget(buttons[i], i / perRow, i % perRow, Qt::AlignLeft | Qt::AlignTop);
    // The first unused row and column take all the spare space, so the buttons stay packed at the
    // top left. The row count is rounded up: 9 buttons at five per row give (9 + 4) / 5 = 2, so
    // rows 0 and 1 hold buttons and row 2 stretches.
    grid->setRowStretch(int((buttons.size() + perRow - 1) / perRow), 1);
    grid->setColumnStretch(perRow, 1);
    return box;
}

// The hook lives in a function-local static, which is built on first use. A setter may therefore
// run during the start-up of another source file without meeting an unbuilt object. The returned
// reference lets the setter assign it and the caller invoke it; the two functions below work the
// same way.
selectionhooks::SharePosterHook &posterHook()
{
    static selectionhooks::SharePosterHook hook;
    return hook;
}
selectionhooks::ReplaceRuleHook &replaceHook()
{
    static selectionhooks::ReplaceRuleHook hook;
    return hook;
}
selectionhooks::ImagePreviewHook &previewHook()
{
    static selectionhooks::ImagePreviewHook hook;
    return hook;
}

} // namespace

namespace selectionhooks {

// A later call replaces the earlier hook, and setting an empty one brings the fallback behaviour
// back.
void setSharePosterHook(SharePosterHook hook) { posterHook() = std::move(hook); }
void setReplaceRuleHook(ReplaceRuleHook hook) { replaceHook() = std::move(hook); }
void setImagePreviewHook(ImagePreviewHook hook) { previewHook() = std::move(hook); }

void sharePoster(QWidget *context, const PosterQuote &quote)
{
    if (posterHook())
        posterHook()(context, quote);
    else
        readerToast(pairedText("海报尚未提供", "Posters are not available yet"));
}

void replaceRule(QWidget *context, const PurifyRule &rule)
{
    if (replaceHook())
        replaceHook()(context, rule);
    else
        readerToast(pairedText("替换规则编辑尚未提供", "The rule editor is not available yet"));
}

void previewImage(QWidget *context, const QString &path)
{
    // The hook replaces the app's own preview route and does not run in addition to it. On the
    // route only the path is given; the first argument stays unset.
    if (previewHook()) {
        previewHook()(context, path);
        return;
    }
    appRouter().push(routes::PreviewImageRoute, PreviewImageRouteArgs{ std::nullopt, path });
}

} // namespace selectionhooks

// ---- Entry actions ----

void copySelectedText(TextSelector &selector, bool privateBook)
{
    const QString text = selector.selectedText();
    // Nothing selected: nothing copied and no "Copied".
    if (text.isEmpty())
        return;
    // The text of a private book is kept out of the log, though it still goes to the clipboard.
    if (!privateBook)
        menuLog().debug(QStringLiteral("selectedText: ") + text);
    QGuiApplication::clipboard()->setText(text);
    readerToast(key("reader_menu_popup_copied"));
}

void listenFromSelection(ReaderController &controller, TextSelector &selector)
{
    // Preparation comes before the section is read and playback starts, so playChapter runs on a
    // prepared controller.
    prepareListening(controller);
    const BookSectionPtr section = controller.currentSection();
    int paragraph = 0;
    // Reading starts at the paragraph of the first selected run that has an element; runs without
    // one are skipped. If no run has an element, it starts at paragraph 0, and without a current
    // section at section 0.
    for (const RunBox *run : selector.selectedRuns) {
        if (run->element) {
            paragraph = run->element->paragraphIndex;
            break;
        }
    }
    ListenController::instance().playChapter(section ? section->sectionIndex : 0, paragraph, true, true);
}

void askAiAboutSelection(TextSelector &selector)
{
    // Outer white space is trimmed here, so a selection that took in a line end does not send it
    // along. The poster below gets the text untrimmed.
    appRouter().push(routes::AiReaderRoute, AiReaderRouteArgs{ std::nullopt, selector.selectedText().trimmed() });
}

void shareSelectionPoster(QWidget *context, ReaderController &controller, TextSelector &selector)
{
    const BookEntry &book = controller.bookDetail().book;
    selectionhooks::sharePoster(context, { book.title, book.author.value_or(QString()), currentSectionTitle(controller),
                                           selector.selectedText() });
}

void replaceSelectionRule(QWidget *context, ReaderController &controller, TextSelector &selector)
{
    PurifyRule rule;
    rule.id = QString();
    // One call supplies both times, so a new rule has exactly equal creation and update stamps.
    rule.createAt = rule.updateAt = Timestamp::nowLocal();
    rule.rule = selector.selectedText().trimmed();
    // The selection is meant literally: a selected "3.5" must not be read as a pattern in which
    // the dot matches other characters.
    rule.isRegex = false;
    // Ties the rule to the book that is open.
    rule.bookId = controller.bookId();
    selectionhooks::replaceRule(context, rule);
}

// Translation has no provider setting. The two look-ups below read theirs at every tap, so a
// changed choice applies to the next look-up, even from a menu that is already open.
void lookUpTranslation(TextSelector &selector) { openLookUp(translationUrl(selector.selectedText())); }
void lookUpWebSearch(TextSelector &selector)
{
    openLookUp(webSearchUrl(readSetting(webSearchTypeSetting()), selector.selectedText()));
}
void lookUpEncyclopedia(TextSelector &selector)
{
    openLookUp(encyclopediaUrl(readSetting(encyclopediaTypeSetting()), selector.selectedText()));
}

void debugPrintSelection(TextSelector &selector)
{
    for (const RunBox *run : selector.selectedRuns) {
        // A run without an element, or whose element has no style, prints "null" here; a missing
        // element also prints as empty text.
        const QString style = run->element && run->element->style ? QStringLiteral("CssStyle") : QStringLiteral("null");
        std::cout << "box: " << (run->element ? run->element->textForm() : QString()).toStdString()
                  << " width: " << run->width << " height: " << run->height << ". originStyle: " << style.toStdString()
                  << std::endl;
    }
}

// ---- SelectionMenu ----

SelectionMenu::SelectionMenu(TextSelector &selector, ReaderController &controller, QWidget *context)
    : m_selector(selector), m_controller(&controller), m_context(context)
{
    setObjectName(QStringLiteral("SelectionMenu"));
    setFixedSize(int(kSelectionMenuWidth), int(kSelectionMenuHeight));
    QPointer<SelectionMenu> self(this);
    // Wraps an action so that it runs only while both the menu and the controller exist. The
    // selector is reached through the menu, so it is not touched once the menu is gone. The
    // generic parameter lets each button pass its own lambda and name just the arguments it uses.
    auto withController = [self](auto action) {
        return [self, action] {
            if (self && self->m_controller)
                action(*self->m_controller, self->m_selector);
        };
    };
    QList<QWidget *> buttons{
        new MenuIconButton(key("reader_menu_popup_select_tts"), QStringLiteral("headphones"),
                           withController([](ReaderController &c, TextSelector &s) { listenFromSelection(c, s); }), true),
        new MenuIconButton(key("reader_menu_popup_select_note"), QStringLiteral("edit_note"),
                           [self] {
                               // Calls the menu's own method because, unlike the other actions,
                               // highlighting needs the context widget to open the next menu.
                               if (self)
                                   self->addHighlightFromSelection();
                           }),
        new MenuIconButton(key("reader_menu_popup_select_copy"), QStringLiteral("content_copy"),
                           withController([](ReaderController &c, TextSelector &s) { copySelectedText(s, isPrivate(&c)); }), true),
        new MenuIconButton(key("reader_menu_popup_select_ai"), QStringLiteral("auto_awesome"),
                           withController([](ReaderController &, TextSelector &s) { askAiAboutSelection(s); }), true),
        new MenuIconButton(key("reader_menu_popup_select_share"), QStringLiteral("share"),
                           withController([self](ReaderController &c, TextSelector &s) {
                               shareSelectionPoster(self ? self->m_context.data() : nullptr, c, s);
                           }),
                           true),
        new MenuIconButton(key("reader_menu_popup_select_translate"), QStringLiteral("translate"),
                           withController([](ReaderController &, TextSelector &s) { lookUpTranslation(s); }), true),
        new MenuIconButton(key("reader_menu_popup_select_web"), QStringLiteral("travel_explore"),
                           withController([](ReaderController &, TextSelector &s) { lookUpWebSearch(s); }), true),
        new MenuIconButton(key("reader_menu_popup_select_pedia"), QStringLiteral("menu_book"),
                           withController([](ReaderController &, TextSelector &s) { lookUpEncyclopedia(s); }), true),
        new MenuIconButton(key("reader_menu_popup_select_replace"), QStringLiteral("find_replace"),
                           withController([self](ReaderController &c, TextSelector &s) {
                               replaceSelectionRule(self ? self->m_context.data() : nullptr, c, s);
                           }),
                           true),
    };
    // Development builds add a tenth button, which just fills the second row of five; the menu's
    // fixed height needs no change for it.
    if (isDevelopmentBuild)
        buttons << new MenuIconButton(key("reader_menu_popup_select_debug"), QStringLiteral("bug_report"),
                                      withController([](ReaderController &, TextSelector &s) { debugPrintSelection(s); }), true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 5, 0, 5);
    column->addWidget(buttonWrap(buttons, 5, 0, this));
}

void SelectionMenu::addHighlightFromSelection()
{
    if (!m_controller)
        return;
    ReaderController &controller = *m_controller;
    // Collected before the marks are cleared, since these elements are what the highlight is
    // written to. An empty list ends the action with nothing stored and the menu still open.
    const ElementList elements = m_selector.selectionItemsExpanded();
    if (elements.empty())
        return;
    // Throws on a failed write: the button's runner toasts it and this menu stays.
    addUnderlinesBySection(ServiceLocator::instance().get<NotesDao>(), controller.bookId(), elements,
                           chapterTitleOfPage(controller), isPrivate(&controller));
    // Runs only after the write has succeeded. It takes away the marks, but the selection itself
    // is still needed: showSelectionMenu below returns at once for an empty selector, and it asks
    // the selector whether everything is now highlighted to choose the HighlightMenu.
    m_selector.clearSelectionMarks();
    m_selector.refreshVisiblePages();
    // Showing the next menu closes and deletes this one, so nothing of this object may be used
    // after the call. A hidden context gets no new menu.
    if (m_context && m_context->isVisible())
        showSelectionMenu(m_context, m_selector, controller);
}

// ---- HighlightMenu ----

HighlightMenu::HighlightMenu(TextSelector &selector, ReaderController &controller, QWidget *context)
    : m_selector(selector), m_controller(&controller), m_context(context)
{
    setObjectName(QStringLiteral("HighlightMenu"));
    setFixedSize(int(kHighlightMenuWidth), int(kHighlightMenuHeight));
    // The elements are fixed when the menu is built, and the note of the first one stands for the
    // whole highlight. When that one carries no note, m_current stays empty: nothing is watched,
    // and closing the menu saves nothing.
    m_elements = selector.selectionItemsExpanded();
    if (!m_elements.empty() && m_elements.front()->note()) {
        m_current = *m_elements.front()->note();
        // The baseline against which closing the menu decides whether the comment has changed.
        m_initialComment = m_current->comment;
    }
    m_comment = new QLineEdit(this);
    m_comment->setObjectName(QStringLiteral("HighlightComment"));
    m_comment->setPlaceholderText(key("reader_menu_popup_note_hint"));
    m_comment->setText(m_initialComment.value_or(QString()));
    if (m_current) {
        QPointer<HighlightMenu> self(this);
        // Follows the stored row while the menu is open, so a change made elsewhere reaches the
        // comment field, the elements and the look that the menu saves with.
        m_watch = ServiceLocator::instance().get<NotesDao>().watchHighlightNote(m_current->id).listen(
            [self](const std::optional<BookNotes> &row) {
                // An empty row leaves the menu and its elements as they are; it does not clear the
                // note.
                if (!self || !row)
                    return;
                self->m_current = *row;
                // One shared copy serves all matching elements. The id is compared because an
                // element may by now carry another note or none, and that must not be overwritten.
                auto shared = std::make_shared<const BookNotes>(*row);
                for (const ElementPtr &e : self->m_elements) {
                    if (e && e->note() && e->note()->id == row->id)
                        e->setNote(shared);
                }
                const QString text = row->comment.value_or(QString());
                // setText moves the cursor to the end and drops the undo history, so it is called
                // only when the text really differs. Otherwise a row that merely repeats the
                // field's text would disturb someone typing.
                if (self->m_comment->text() != text) {
                    self->m_comment->setText(text);
                    self->m_comment->deselect();
                }
            },
            [](std::exception_ptr error) { menuLog().warning(QStringLiteral("highlight watch failed"), error); });
    }
    // Has to come last: it puts m_comment into the layout and reads m_current to mark the style in
    // use.
    buildContent();
}

HighlightMenu::~HighlightMenu()
{
    // Cancelled before the save, which may itself change the watched row. A QPointer to this
    // object is still set while this destructor body runs, so the callback's own check would not
    // stop it. The save belongs in this body too, because it reads m_comment, a child that
    // QWidget's destructor deletes later.
    m_watch.cancel();
    saveCommentOnClose();
    // The highlight's runs were selected unmarked, only for this menu: once it is gone and no
    // other menu took its place, nothing may stay selected out of sight (Ctrl+F, Copy).
    QPointer<TextSelector> selector(&m_selector);
    // The zero timer waits until control is back in the event loop. When one menu replaces
    // another, the old one is deleted before the new one is registered, so an immediate check
    // would find no menu open and drop a selection still in use. The lambda holds the selector and
    // not this menu, which is gone by then.
    QTimer::singleShot(0, [selector] {
        if (!selector || isSelectionMenuOpen() || selector->isEmpty())
            return;
        // A single marked run is enough to keep the selection, since the reader can see it on the
        // page.
        const bool shown = std::any_of(selector->selectedRuns.begin(), selector->selectedRuns.end(),
                                       [](const RunBox *r) { return r->isSelected; });
        if (!shown)
            selector->resetTextSelector();
    });
}

void HighlightMenu::saveCommentOnClose()
{
    // Erasing and the note editor set m_erased to turn this save off. The note is looked up again
    // because the elements can lose it while the menu is open.
    if (m_erased || !m_current || m_elements.empty() || !m_elements.front()->note())
        return;
    const QString text = m_comment->text();
    // Skips the write when the field still holds the stored comment. A note stored without a
    // comment has no baseline to compare with, so its text is written as it stands.
    if (m_initialComment && *m_initialComment == text)
        return;
    // The style and colour last known to the menu go along with the text, so saving a comment
    // keeps the look.
    runReaderAction(QStringLiteral("HighlightMenu"), QStringLiteral("saving the note failed"), [&] {
        updateHighlight(ServiceLocator::instance().get<NotesDao>(), text, m_elements, m_current->styleType,
                        m_current->styleColorType);
    });
}

// An empty style or colour means that this part was not chosen. The two setters below each pass
// exactly one of them.
void HighlightMenu::restyle(std::optional<NoteStyleType> style, std::optional<NoteStyleColor> color)
{
    // The comment typed so far is saved with the new look.
    const BookNotePtr saved =
        updateHighlight(ServiceLocator::instance().get<NotesDao>(), m_comment->text(), m_elements, style, color);
    // The saved note becomes the new state and its comment the new baseline. Closing the menu
    // without further typing then has nothing left to write, and a later save uses the new look.
    m_current = *saved;
    m_initialComment = saved->comment;
    // The choice is the default of the next highlight.
    updateReaderConfig([style, color](const ReaderConfig &c) {
        // Works on a copy of the current configuration and falls back to its values: choosing a
        // colour changes noteDefaultColor and leaves noteDefaultStyle as it was.
        ReaderConfig next = c;
        next.noteDefaultStyle = style.value_or(c.noteDefaultStyle);
        next.noteDefaultColor = color.value_or(c.noteDefaultColor);
        return next;
    });
    m_selector.refreshVisiblePages();
    // The swatches ask m_current while they paint, so a repaint is all it takes to move the check
    // mark.
    update();
}

void HighlightMenu::setHighlightStyle(NoteStyleType style) { restyle(style, std::nullopt); }

void HighlightMenu::setHighlightColor(NoteStyleColor color) { restyle(std::nullopt, color); }

void HighlightMenu::eraseHighlight()
{
    // Set first: the close below deletes this menu, whose close-save must not bring it back.
    m_erased = true;
    // Everything needed after the close is copied out first, because the members go away with the
    // menu. The reference is bound to the selector itself and not to the member, so it stays
    // valid.
    TextSelector &selector = m_selector;
    QPointer<ReaderController> controller = m_controller;
    ElementList elements = m_elements;
    closeSelectionMenu();
    deleteHighlight(ServiceLocator::instance().get<NotesDao>(), elements, isPrivate(controller.data()));
    // The pages are refreshed after the deletion so that they paint without the highlight, and the
    // selection is dropped last because no menu remains to act on it.
    selector.refreshVisiblePages();
    selector.resetTextSelector();
}

void HighlightMenu::editNoteFromMenu()
{
    if (!m_current)
        return;
    BookNotes copy = *m_current;
    // The editor opens with what stands in the menu's field, including text that has not been
    // saved yet.
    copy.comment = m_comment->text();
    const ElementList elements = m_elements;
    const QString typed = m_comment->text();
    // Worked out now, while the menu and its baseline still exist; the dialog's callback uses it
    // long after both are gone.
    const bool typedChanged = !m_initialComment || *m_initialComment != typed;
    QPointer<QWidget> context = m_context;
    // The dialog saves the text itself; this menu's close-save must not write over it.
    m_erased = true;
    closeSelectionMenu();
    // The context is the window the dialog opens on, so without it there is nowhere to show the
    // editor.
    if (!context)
        return;
    auto *title = new QWidget;
    auto *titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(key("notes_editor_title"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    titleColumn->addWidget(heading);
    titleColumn->addWidget(new QLabel(copy.sectionName.value_or(QString())));
    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->addWidget(new NoteStyledText(copy.description.value_or(QString()).trimmed(),
                                                noteDisplayColor(copy.styleColorType, currentAppTheme().colors.primary),
                                                decorationStyleOf(copy.styleType)));
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("EditNoteField"));
    field->setPlaceholderText(key("notes_editor_placeholder"));
    field->setPlainText(copy.comment.value_or(QString()));
    // Half the window's height but at least 120 px: a window 800 px high gives 400, one 200 px
    // high still gives 120.
    field->setMinimumHeight(std::max(120, context->window()->height() / 2));
    contentColumn->addWidget(field);
    auto *save = new QPushButton(key("notes_editor_save"));
    save->setObjectName(QStringLiteral("EditNoteSave"));
    // As wide as the surface that holds it: the whole sheet in a small window, 400 in a dialog
    // (a narrower card left a second panel beside it).
    const bool small = context->window()->width() < 600;
    auto *dialog = new AppDialog(title, content, { save }, small ? QWIDGETSIZE_MAX : 400);
    dialog->setProperty("dialogMaxWidth", 400.0);
    if (!small)
        dialog->setMinimumWidth(400);
    // The elements are captured by value, which keeps them alive after the menu has gone. With the
    // dialog as the connection's context, the handler goes away together with it.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, field, elements] {
        const QString text = field->toPlainText();
        runReaderAction(QStringLiteral("HighlightMenu"), QStringLiteral("saving the note failed"),
                        [&] { updateHighlight(ServiceLocator::instance().get<NotesDao>(), text, elements); });
        closeDialog(dialog);
    });
    // Dismissed without Save: the comment typed in the menu is still kept, as closing the menu
    // would have kept it.
    showAdaptiveDialog(context, dialog, [elements, typed, typedChanged](const DialogResult &result) {
        // A dialog that returns a result needs no fallback save. The note is checked again because
        // the highlight may have been removed while the dialog was open.
        if (result || !typedChanged || elements.empty() || !elements.front()->note())
            return;
        runReaderAction(QStringLiteral("HighlightMenu"), QStringLiteral("saving the note failed"),
                        [&] { updateHighlight(ServiceLocator::instance().get<NotesDao>(), typed, elements); });
    });
}

namespace {

// A round colour swatch; the highlight's own colour carries a check mark.
class ColorSwatch : public QWidget {
public:
    // The checked state is passed as a function and not as a value, so each paint asks for the
    // colour in use at that moment.
    ColorSwatch(NoteStyleColor color, std::function<bool()> checked, std::function<void()> onTap)
        : m_color(color), m_checked(std::move(checked)), m_onTap(std::move(onTap))
    {
        setFixedSize(25, 25);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("swatch_") + enumName(color));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(noteStyleColorValue(m_color));
        // The radius of 15 is more than half of the 25 px side, and Qt limits it to that half,
        // 12.5, so the square is drawn as a full circle.
        p.drawRoundedRect(rect(), 15, 15);
        if (m_checked && m_checked()) {
            QFont font = p.font();
            font.setPixelSize(12);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("✓"));
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        // The tap is put off until the mouse event has been handled, because the action may end in
        // this swatch being deleted. With the swatch as the timer's context, a tap still waiting
        // is dropped if the swatch goes first.
        if (m_onTap)
            QTimer::singleShot(0, this, [this] {
                runReaderAction(QStringLiteral("HighlightMenu"), QStringLiteral("colour change failed"), m_onTap);
            });
    }

private:
    NoteStyleColor m_color;
    std::function<bool()> m_checked;
    std::function<void()> m_onTap;
};

} // namespace

void HighlightMenu::buildContent()
{
    QPointer<HighlightMenu> self(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(10);

    auto *colors = new QHBoxLayout;
    colors->setContentsMargins(4, 0, 4, 0);
    // One swatch is made for each value of the enum, so a new colour appears here by itself.
    for (NoteStyleColor color : enumValues<NoteStyleColor>()) {
        colors->addWidget(new ColorSwatch(
            color, [self, color] { return self && self->m_current && self->m_current->styleColorType == color; },
            [self, color] {
                if (self)
                    self->setHighlightColor(color);
            }));
    }
    column->addLayout(colors);

    QList<QWidget *> buttons;
    // The styles are listed by hand, which fixes their order on the menu. A new style gets no
    // button until it is added here.
    const NoteStyleType styles[] = { NoteStyleType::solid,  NoteStyleType::doubleLine, NoteStyleType::wavy,
                                     NoteStyleType::dotted, NoteStyleType::dashed,     NoteStyleType::background,
                                     NoteStyleType::textColor };
    for (const NoteStyleType style : styles) {
        auto *button = new MenuIconButton(noteStyleLabel(style), noteStyleIconName(style),
                                          [self, style] {
                                              if (self)
                                                  self->setHighlightStyle(style);
                                          },
                                          true, m_current && m_current->styleType == style);
        button->setObjectName(QStringLiteral("style_") + enumName(style));
        buttons << button;
    }
    // The same guard as in SelectionMenu, but it also passes the menu on, since the share action
    // needs its context widget.
    auto onSelection = [self](auto action) {
        return [self, action] {
            if (self && self->m_controller)
                action(self.data(), *self->m_controller, self->m_selector);
        };
    };
    auto *clear = new MenuIconButton(key("reader_menu_popup_note_clear"), QStringLiteral("format_clear"), [self] {
        if (self)
            self->eraseHighlight();
    });
    clear->setObjectName(QStringLiteral("HighlightClear"));
    buttons << clear
            << new MenuIconButton(key("reader_menu_popup_select_copy"), QStringLiteral("content_copy"),
                                  onSelection([](HighlightMenu *, ReaderController &c, TextSelector &s) {
                                      copySelectedText(s, isPrivate(&c));
                                  }),
                                  true)
            << new MenuIconButton(key("reader_menu_popup_select_ai"), QStringLiteral("auto_awesome"),
                                  onSelection([](HighlightMenu *, ReaderController &, TextSelector &s) { askAiAboutSelection(s); }),
                                  true)
            << new MenuIconButton(key("reader_menu_popup_select_share"), QStringLiteral("share"),
                                  onSelection([](HighlightMenu *m, ReaderController &c, TextSelector &s) {
                                      shareSelectionPoster(m->m_context, c, s);
                                  }),
                                  true)
            << new MenuIconButton(key("reader_menu_popup_select_translate"), QStringLiteral("translate"),
                                  onSelection([](HighlightMenu *, ReaderController &, TextSelector &s) { lookUpTranslation(s); }),
                                  true)
            << new MenuIconButton(key("reader_menu_popup_select_web"), QStringLiteral("travel_explore"),
                                  onSelection([](HighlightMenu *, ReaderController &, TextSelector &s) { lookUpWebSearch(s); }),
                                  true)
            << new MenuIconButton(key("reader_menu_popup_select_pedia"), QStringLiteral("menu_book"),
                                  onSelection([](HighlightMenu *, ReaderController &, TextSelector &s) { lookUpEncyclopedia(s); }),
                                  true);
    auto *scroll = new QScrollArea(this);
    // Seven styles and seven actions in rows of three make five rows, of which the area below
    // shows two; the others are reached by scrolling down.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Two whole rows of 55 px buttons and their gap: at 105 the second row's labels were cut.
    scroll->setFixedHeight(2 * MenuIconButton::kSize + 10);
    scroll->setWidgetResizable(true);
    scroll->setWidget(buttonWrap(buttons, 3, 10, scroll));
    column->addWidget(scroll);

    auto *row = new QHBoxLayout;
    row->addWidget(m_comment, 1);
    auto *edit = new QPushButton(this);
    edit->setObjectName(QStringLiteral("HighlightEdit"));
    // Without the icon buttons' zero padding the glyph has no room in 30 x 30.
    edit->setProperty("iconButton", true);
    edit->setFont(materialIconFont(18));
    edit->setText(QStringLiteral("edit"));
    edit->setFixedSize(30, 30);
    connect(edit, &QPushButton::clicked, this, [self] {
        // Opening the editor closes this menu and with it the button that was clicked. The zero
        // timer lets the button finish its click first, and the second check covers a menu that
        // was closed in between.
        QTimer::singleShot(0, [self] {
            if (self)
                runReaderAction(QStringLiteral("HighlightMenu"), QStringLiteral("opening the note editor failed"),
                                [&] { self->editNoteFromMenu(); });
        });
    });
    row->addWidget(edit);
    column->addLayout(row);
}

// ---- FootnotePopup ----

FootnotePopup::FootnotePopup(const ChapterContent &content, ElementPtr clicked, ReaderController &controller,
                             double width, double height)
    : m_content(content), m_clicked(std::move(clicked)), m_controller(&controller)
{
    setObjectName(QStringLiteral("FootnotePopup"));
    setFixedSize(int(width), int(height));
    // Go is left out only when the element is explicitly a note reference. An element that does
    // not say either way counts as an ordinary link and gets the button.
    m_hasGo = m_clicked && !m_clicked->isNoteRef().value_or(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 5, 0, 5);
    auto *buttons = new QHBoxLayout;
    QPointer<FootnotePopup> self(this);
    auto *copy = new MenuIconButton(key("reader_menu_popup_select_copy"), QStringLiteral("content_copy"), [self] {
        if (!self)
            return;
        QGuiApplication::clipboard()->setText(self->contentText());
        readerToast(key("reader_menu_popup_copied"));
    }, true);
    copy->setObjectName(QStringLiteral("FootnoteCopy"));
    buttons->addWidget(copy);
    if (m_hasGo) {
        auto *go = new MenuIconButton(key("reader_menu_popup_anchor_go"), QStringLiteral("arrow_forward"), [self] {
            if (!self || !self->m_controller || !self->m_clicked)
                return;
            ReaderController &c = *self->m_controller;
            // Closing deletes the popup that owns m_clicked, so this local copy keeps the element
            // alive for followLink. The controller is bound by reference beforehand for the same
            // reason.
            const ElementPtr element = self->m_clicked;
            closeSelectionMenu();
            logIfFailed(followLink(c, *element), &c, QStringLiteral("follow link"));
        }, true);
        go->setObjectName(QStringLiteral("FootnoteGo"));
        buttons->addWidget(go);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto *text = new QTextBrowser(this);
    text->setObjectName(QStringLiteral("FootnoteText"));
    text->setFrameShape(QFrame::NoFrame);
    // Keeps the browser from trying to load a link itself when one is clicked, which would replace
    // the popup's text.
    text->setOpenLinks(false);
    text->setContentsMargins(10, 5, 10, 5);
    fillContent(*text->document(), height);
    column->addWidget(text, 1);
}

void FootnotePopup::fillContent(QTextDocument &document, double height) const
{
    const int base = currentAppTheme().type.p.pixelSize();
    // QFont returns -1 as the pixel size when the font was set in points, so 16 px stands in for
    // one em then.
    const double em = base > 0 ? base : 16;
    // Turns a length into pixels. With an em of 16, 2 em gives 32. A percent value is multiplied
    // as it is, so it has to be held as a fraction: 0.5 of 215 gives 107.5. Values in other units
    // are taken as pixels.
    auto length = [em](const UnitNumber &n, double percentOf) {
        if (n.unit == Unit::em)
            return n.value * em;
        if (n.unit == Unit::percent)
            return n.value * percentOf;
        return n.value;
    };
    QTextCursor cursor(&document);
    QString span;
    // Collected text is inserted only when a picture follows or the content ends. Flushing before
    // each picture keeps text and pictures in their original order.
    auto flush = [&] {
        if (!span.isEmpty())
            cursor.insertText(span);
        span.clear();
    };
    int pictures = 0;
    for (const ElementPtr &e : m_content.elements()) {
        if (!e)
            continue;
        if (e->isImage()) {
            flush();
            const auto &image = static_cast<const ImageElement &>(*e);
            // A picture that could not be decoded is left out, with no placeholder in its spot.
            if (image.image.isNull())
                continue;
            // The document finds a picture by its resource name, so each gets a number of its own;
            // with a shared name a later picture would replace an earlier one.
            const QString name = QStringLiteral("popup-image-%1").arg(pictures++);
            document.addResource(QTextDocument::ImageResource, QUrl(name), image.image);
            QTextImageFormat format;
            format.setName(name);
            format.setWidth(length(image.width, 215));
            format.setHeight(length(image.height, height - 35));
            format.setVerticalAlignment(QTextCharFormat::AlignBottom);
            cursor.insertImage(format);
            continue;
        }
        span += e->text();
        if (e->isParagraphEnd)
            span += QLatin1Char('\n');
    }
    // The line end of the last paragraph would show as an empty line at the bottom. Only one is
    // taken off, so blank lines that belong to the content remain.
    if (span.endsWith(QLatin1Char('\n')))
        span.chop(1);
    flush();
}


// The text that Copy puts on the clipboard. Only text elements count, so pictures leave no trace,
// and the final line end is removed: two paragraphs "a" and "b" give "a", a line break and "b".
QString FootnotePopup::contentText() const
{
    QString text;
    for (const ElementPtr &e : m_content.elements()) {
        if (!e || !e->isText())
            continue;
        text += e->text();
        if (e->isParagraphEnd)
            text += QLatin1Char('\n');
    }
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// ---- Showing ----

namespace {

MenuGeometry menuGeometryOf(ReaderController &controller, const TextSelector &selector)
{
    MenuGeometry g = MenuGeometry::current();
    // In scroll mode several pages can be in view at different heights, so the tops of the
    // selected pages are taken from the layout. In other modes, or before there is a layout, the
    // default geometry stays as it is.
    const PageGestureAnimation *animation = controller.pageTurnAnimation();
    if (animation && animation->type() == PageViewType::scroll && controller.layout())
        g.pageTop = scrollPageTops(*controller.layout(), selector.selectionPages);
    return g;
}

} // namespace

SelectionMenuBubble *showSelectionMenuOverlay(double arrowOffset, QWidget *context, bool below, QWidget *menu,
                                              QPointF position, double height)
{
    closeSelectionMenu();
    QWidget *window = context->window();
    // The position is relative to the parent of the context widget, or to the context itself if it
    // has none. The bubble is a child of the window, so the origin of that page is added when it
    // is moved.
    QWidget *page = context->parentWidget() ? context->parentWidget() : context;
    const QPointF origin = page->mapTo(window, QPointF(0, 0));
    const double h = window->height();
    double y = position.y();
    // A menu that would run past the bottom is moved up to end 20 px above it. With a window of
    // 800, a height of 200 and y at 650, the end would be 850, so y becomes 580 and the end 780.
    if (y + height > h)
        y = h - height - 20;
    auto *bubble = new SelectionMenuBubble(menu, arrowOffset, below, currentAppTheme().colors.background, window);
    bubble->resize(bubble->sizeHint());
    // Leaves 5 px between the menu and the text, on whichever side the text is: y at 100 becomes
    // 105 below the selection and 95 above it.
    const double top = below ? y + 5 : y - 5;
    // The bubble widget is larger than the menu by the room for its shadow, so it starts that much
    // further left and up for the menu itself to land on the position.
    bubble->move(int(origin.x() + position.x()) - SelectionMenuBubble::kShadowBlur,
                 int(origin.y() + top) - SelectionMenuBubble::kShadowBlur);
    setSelectionMenuOverlay(bubble);
    bubble->show();
    bubble->raise();
    return bubble;
}

void showSelectionMenu(QWidget *context, TextSelector &selector, ReaderController &controller)
{
    if (!context || selector.isEmpty())
        return;
    const bool highlight = selector.allHighlighted();
    // The sizes have to be the ones the menu constructors fix for themselves; otherwise the
    // placement would be worked out for a menu of another size.
    const double w = highlight ? kHighlightMenuWidth : kSelectionMenuWidth;
    const double h = highlight ? kHighlightMenuHeight : kSelectionMenuHeight;
    const std::optional<MenuPlacement> place =
        placeSelectionMenu(selector.selectedLines, selector.selectedRuns, w, h, menuGeometryOf(controller, selector));
    // The place is settled before a menu is built, so giving up here leaves no widget without an
    // owner, and a menu that is already open stays open.
    if (!place)
        return;
    QWidget *menu = highlight ? static_cast<QWidget *>(new HighlightMenu(selector, controller, context))
                              : static_cast<QWidget *>(new SelectionMenu(selector, controller, context));
    showSelectionMenuOverlay(place->arrowOffset, context, place->below, menu, QPointF(place->left, place->top), h);
}

void showFootnotePopup(QWidget *context, TextSelector &selector, ReaderController &controller)
{
    if (!context || !selector.anchorRun || !selector.anchorRun->element || !controller.chapterContentCache())
        return;
    // Copied out of the selector, because the anchor run may change while the content loads; the
    // shared pointer keeps the element alive in the background.
    const ElementPtr element = selector.anchorRun->element;
    QStringList uris;
    // A section without a uri still adds an empty entry, so list positions keep matching section
    // positions.
    for (const BookSectionPtr &s : controller.bookSections())
        uris << s->section.uri.value_or(QString());
    // The background task works on its own copy of the cache and so does not reach into the
    // controller from another thread.
    const ChapterContentCache cache = *controller.chapterContentCache();
    QPointer<QWidget> view(context);
    QPointer<ReaderController> self(&controller);
    QPointer<TextSelector> selectorGuard(&selector);
    whenDone(
        runInBackground([element, uris, cache] {
            // waitFor blocks until the chapter has loaded, which is acceptable here because this
            // runs on a background thread and not on the UI thread.
            ChapterContent content =
                linkContent(*element, uris, [&](int i) { return waitFor(cache.loadChapterContent(i, {})); });
            // The popup's pictures, read off the UI thread (plain names of the images folder only).
            for (const ElementPtr &e : content.elements()) {
                if (e && e->isImage()) {
                    auto &image = static_cast<ImageElement &>(*e);
                    // Pictures already decoded are kept. One that fails becomes a null image,
                    // which the popup later skips, so a bad picture does not cost the reader the
                    // text.
                    if (image.image.isNull())
                        image.image = decodeSectionImage(cache.source().bookId(), image.src).value_or(QImage());
                }
            }
            return content;
        }),
        context,
        [view, self, selectorGuard, element](const ChapterContent &content) {
            // Loading takes time, and the reader may have left the page or closed the book
            // meanwhile. Each guarded object is checked again before use, and empty content opens
            // no popup.
            if (!view || !self || !selectorGuard || content.isEmpty() || !view->isVisible())
                return;
            TextSelector &s = *selectorGuard;
            // The popup is as high as its content needs, up to 300 px: content of 120 px gets 120,
            // content of 500 gets 300 and scrolls.
            const double height = std::min(300.0, footnotePopupHeight(content, currentAppTheme().type.p));
            const std::optional<MenuPlacement> place =
                placeSelectionMenu(s.selectedLines, s.selectedRuns, kFootnotePopupWidth, height, menuGeometryOf(*self, s));
            if (place) {
                auto *popup = new FootnotePopup(content, element, *self, kFootnotePopupWidth, height);
                showSelectionMenuOverlay(place->arrowOffset, view, place->below, popup, QPointF(place->left, place->top),
                                         height);
            }
            // Comes after the placement, which reads the selected lines and runs. It also runs
            // when no place was found, so the tapped link does not stay selected.
            s.resetTextSelector();
        },
        [](std::exception_ptr error) { menuLog().warning(QStringLiteral("link content failed"), error); });
}
