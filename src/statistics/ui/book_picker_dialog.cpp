/*
 * Builds a dialog with a search field above a list of books and hands the chosen one to a
 * callback. The books arrive from a background read, so the list first shows just its "all data"
 * row and is filled again when they come. Each change of the search text rebuilds the list from
 * the books held in memory, without another read. Row numbers carry the meaning: m_shown holds the
 * books in list order, one place behind the rows.
 */
#include "statistics/ui/book_picker_dialog.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "i18n/locale_settings.h"
#include "settings/private_books.h"
#include "statistics/statistics_queries.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

BookPickerDialog::BookPickerDialog(Pick onPick, QWidget *parent) : QWidget(parent), m_onPick(std::move(onPick))
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    setProperty("dialogMaxWidth", 400.0);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(tr->keyText("statistics_book_picker_search_placeholder"));
    m_search->setClearButtonEnabled(true);
    column->addWidget(m_search);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("BookPickerList"));
    m_list->setMinimumHeight(280);
    // Rows of the dialog's own look: no frame, the card behind, the theme's hover and text.
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setTextElideMode(Qt::ElideRight);
    // Reads the current theme inside the callback, so each run styles the list with the colours of
    // that moment.
    followAppTheme(m_list, [list = m_list] {
        const AppTheme &theme = currentAppTheme();
        const KitColorScheme &c = theme.colors;
        list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: %1; outline: none; }"
                                           "QListWidget::item { padding: 8px 6px; border-radius: %2px; }"
                                           "QListWidget::item:hover { background: %3; color: %4; }"
                                           "QListWidget::item:selected { background: %3; color: %4; }")
                                .arg(c.foreground.name(), QString::number(int(theme.radius)), c.accent.name(),
                                     c.accentForeground.name()));
    });
    column->addWidget(m_list);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refill(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { pickRow(m_list->row(item)); });

    auto *frame = new AppDialog(dialogTitle(tr->keyText("statistics_book_picker_title")), content, {}, 300);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    // Puts the "all data" row in place at once, so it can be picked before the books have loaded.
    refill();
    // Typing goes to the search as soon as the dialog shows.
    QTimer::singleShot(0, m_search, [search = m_search] { search->setFocus(); });

    // Read here and copied into the job, so the worker does not query the setting itself.
    const bool hide = privateBooksHidden();
    whenDone(runInBackground([hide] { return statisticsBookChoices(ServiceLocator::instance().get<AppDatabase>(), hide); }, true),
             this,
             [this](const QList<BookEntry> &books) {
                 m_books = books;
                 m_loaded = true;
                 refill();
             },
             [this](const std::exception_ptr &e) {
                 classLogger<BookPickerDialog>().error(QStringLiteral("load statistics books error"), e);
                 // A failed read also counts as loaded; m_books stays empty, and the list offers
                 // "all data" alone.
                 m_loaded = true;
             });
}

void BookPickerDialog::refill()
{
    const QString needle = m_search->text().trimmed();
    // Rebuilt together with the list below. If one changed without the other, pickRow() would take
    // the wrong book.
    m_shown.clear();
    for (const BookEntry &b : m_books)
        if (needle.isEmpty() || b.title.contains(needle, Qt::CaseInsensitive))
            m_shown << b;
    m_list->clear();
    m_list->addItem(currentTranslations()->keyText("statistics_book_picker_all_data"));
    for (const BookEntry &b : m_shown)
        m_list->addItem(b.title);
}

void BookPickerDialog::pickRow(int row)
{
    // The row may equal the number of books because "all data" takes row 0: with 3 books shown,
    // rows 0 to 3 are valid and row 3 is m_shown[2].
    if (row < 0 || row > m_shown.size())
        return;
    const std::optional<BookEntry> book = row == 0 ? std::nullopt : std::optional<BookEntry>(m_shown[row - 1]);
    // The callback and the book are copied before the dialog closes, so nothing after that touches
    // its members, and the callback runs with the dialog already told to close.
    const Pick pick = m_onPick;
    closeDialog(this);
    if (pick)
        pick(book);
}
