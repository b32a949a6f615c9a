/*
 * Turns the stored books into the list the shelf shows, in three stages: read and sort, drop what
 * is private, narrow by the search text. Each stage holds a state and emits changed; the next
 * stage listens, reads that state and builds its own. Lists travel as shared pointers to const
 * data, so the search stage can tell by the pointer alone whether its prepared texts still fit the
 * list. The stages hold references to one another, so an earlier stage has to outlive the later
 * ones.
 */
#include "data/database/shelf/shelf_providers.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "settings/private_books.h"
#include "view/page/bookshelf/bookshelf_settings.h"

#include <algorithm>

namespace {

// The search rule over a book's lower-cased title, author (empty when none) and tag names.
bool lowerCaseTextsMatch(const QString &title, const QString &author, const QStringList &tags, const QString &query)
{
    return title.contains(query) || (!author.isEmpty() && author.contains(query))
        || std::any_of(tags.begin(), tags.end(), [&](const QString &tag) { return tag.contains(query); });
}

// What a search looks in: the lower-cased title, author and tag names, one per line. Lower-cased
// as one text: case maps each character alone, and one buffer is made.
QString searchTextOf(const BookDetail &detail)
{
    const QString author = detail.book.author.value_or(QString());
    // Title, line break and author, then a break and a name per tag: "Dune", "Herbert" and the tag
    // "sf" give 4 + 1 + 7 + 1 + 2 = 15. The author's line is there even when it is empty.
    qsizetype length = detail.book.title.size() + 1 + author.size();
    for (const BookTag &tag : detail.tags)
        length += 1 + tag.name.size();
    QString text;
    text.reserve(length);
    text += detail.book.title;
    text += QLatin1Char('\n');
    text += author;
    for (const BookTag &tag : detail.tags) {
        text += QLatin1Char('\n');
        text += tag.name;
    }
    return std::move(text).toLower();
}

} // namespace

ShelfDataPtr emptyShelfData()
{
    // One object for the whole program, so two empty states compare equal by pointer.
    static const ShelfDataPtr empty = std::make_shared<const BookShelfData>();
    return empty;
}

ShelfDataNotifier::ShelfDataNotifier() : ShelfDataNotifier(ServiceLocator::instance().get<BookDao>()) {}

ShelfDataNotifier::ShelfDataNotifier(BookDao &bookDao) : m_bookDao(bookDao)
{
    connect(&bookshelfSortTypeSetting(), &SettingEntryBase::changed, this, &ShelfDataNotifier::sortChanged);
    connect(&bookshelfSortDescSetting(), &SettingEntryBase::changed, this, &ShelfDataNotifier::sortChanged);
    // Nobody can be connected to this object yet, so the signals sent from here reach no one: a
    // user reads state() once after construction and then follows changed.
    build();
}

// Needs m_rows to be set. Looks for the order of the current settings among those already sorted,
// sorts only when it is missing, and publishes a new list under a new pointer.
void ShelfDataNotifier::publishSorted()
{
    const bool descending = bookshelfSortDescSetting().state();
    const BookSortType sortType = bookshelfSortTypeSetting().state();
    auto known = std::find_if(m_orders.begin(), m_orders.end(),
                              [&](const SortedOrder &o) { return o.descending == descending && o.sortType == sortType; });
    if (known == m_orders.end()) {
        // The order holds positions in m_rows->books, so it fits this read alone. Switching from
        // ascending to descending and back sorts twice; the third publish finds the first entry.
        m_orders.push_back({ descending, sortType, shelfSortOrder(m_rows->books, descending, sortType) });
        // The push_back may have moved the vector's elements, so the iterator is taken anew.
        known = m_orders.end() - 1;
    }
    auto data = std::make_shared<BookShelfData>();
    data->tags = m_rows->tags;
    data->query = m_rows->query;
    data->books = m_rows->books.reordered(known->order);
    m_state = AsyncShelfData { AsyncShelfData::Kind::Value, std::move(data), nullptr };
    Q_EMIT changed();
}

void ShelfDataNotifier::sortChanged()
{
    // The books are in memory already: a new order needs no read. A failed read is tried again.
    if (m_state.kind == AsyncShelfData::Kind::Value && m_rows)
        publishSorted();
    else
        build();
}

void ShelfDataNotifier::build()
{
    // The old watch ends first, otherwise two of them could write m_state.
    m_subscription.cancel();
    // The right side is complete before the assignment, so the previous value is carried over and
    // not lost.
    m_state = AsyncShelfData { AsyncShelfData::Kind::Loading, m_state.value, nullptr };
    Q_EMIT changed();
    try {
        m_subscription = m_bookDao.watchBookshelfInRowOrder().listen(
            [this](const BookShelfData &data) {
                // A copy of its own, which a later change of sort can work on without another
                // read. The old orders point into the old rows and have to go before publishSorted
                // looks for one.
                m_rows = std::make_shared<const BookShelfData>(data);
                m_orders.clear();
                publishSorted();
            },
            [this](std::exception_ptr error) {
                classLogger<ShelfDataNotifier>().warning(QStringLiteral("shelf query failed"), error);
                m_state = AsyncShelfData { AsyncShelfData::Kind::Error, m_state.value, error };
                Q_EMIT changed();
            });
    } catch (...) {
        // No exception leaves a slot: the state shows the error instead.
        classLogger<ShelfDataNotifier>().warning(QStringLiteral("shelf query failed"), std::current_exception());
        m_state = AsyncShelfData { AsyncShelfData::Kind::Error, m_state.value, std::current_exception() };
        Q_EMIT changed();
    }
}

VisibleShelfDataNotifier::VisibleShelfDataNotifier(ShelfDataNotifier &shelf, PrivateBooks &privateBooks)
    : m_shelf(shelf), m_privateBooks(privateBooks)
{
    connect(&privateBooks, &PrivateBooks::hiddenChanged, this, &VisibleShelfDataNotifier::build);
    connect(&shelf, &ShelfDataNotifier::changed, this, &VisibleShelfDataNotifier::build);
    build();
}

void VisibleShelfDataNotifier::build()
{
    const bool hidden = m_privateBooks.hidden();
    const AsyncShelfData &shelf = m_shelf.state();
    // The shelf may still carry its previous list while loading or after an error; that list is
    // not shown here.
    if (shelf.kind != AsyncShelfData::Kind::Value || !shelf.value) {
        m_state = emptyShelfData();
    } else if (!hidden) {
        // The same pointer is passed on, so nothing is copied and the search stage sees the very
        // list of the shelf.
        m_state = shelf.value;
    } else {
        auto data = std::make_shared<BookShelfData>();
        for (const BookTag &tag : shelf.value->tags) {
            if (!tag.isPrivate)
                data->tags.push_back(tag);
        }
        // Drops each book that has a private tag too, so the books left name none of the tags
        // removed above.
        data->books = shelf.value->books.filtered(bookShownWhileHidden);
        m_state = std::move(data);
    }
    Q_EMIT changed();
}

FilteredShelfNotifier::FilteredShelfNotifier(VisibleShelfDataNotifier &visible, ShelfSearchText &searchText)
    : m_visible(visible), m_searchText(searchText)
{
    connect(&searchText, &ShelfSearchText::changed, this, &FilteredShelfNotifier::build);
    connect(&visible, &VisibleShelfDataNotifier::changed, this, &FilteredShelfNotifier::build);
    build();
}

void FilteredShelfNotifier::build()
{
    const std::optional<QString> &text = m_searchText.value();
    const ShelfDataPtr &data = m_visible.state();
    // The texts of a list no longer shown do not keep its books alive.
    if (m_textsOf && m_textsOf != data) {
        m_textsOf.reset();
        m_texts.clear();
    }
    if (!text || text->isEmpty()) {
        // Without a search the state is the visible list itself, not a copy.
        m_state = data;
        prepareTexts(data);
    } else {
        const QString query = text->toLower();
        auto filtered = std::make_shared<BookShelfData>();
        filtered->tags = data->tags;
        // Joined, the title "dune" and the author "anna" read "dune", break, "anna": a query of
        // "e", break, "a" would be found there though neither field contains it.
        if (query.contains(QLatin1Char('\n'))) {
            // The texts are joined by line breaks: a query across them is matched field by field.
            filtered->books = data->books.filtered([&](const BookDetail &detail) { return bookMatchesSearch(detail, query); });
        } else {
            const std::vector<QString> &texts = shownTexts(data);
            std::vector<qsizetype> kept;
            // Text i belongs to book i, so the positions kept are ascending and the hits stay in
            // the order of the shelf.
            for (size_t i = 0; i < texts.size(); ++i) {
                if (texts[i].contains(query))
                    kept.push_back(qsizetype(i));
            }
            filtered->books = data->books.reordered(kept);
        }
        m_state = std::move(filtered);
    }
    Q_EMIT changed();
}

// With 100 books shown, m_keys is emptied once it holds more than 264 entries; the fixed 64 keeps
// a very short list from emptying it again and again.
const std::vector<QString> &FilteredShelfNotifier::shownTexts(const ShelfDataPtr &data)
{
    // The pointer is enough: the list is const, and m_textsOf keeps it alive, so its address
    // cannot be reused for another one.
    if (m_textsOf == data)
        return m_texts;
    // Keys of books no longer shown go when they would outnumber the shown ones.
    if (m_keys.size() > 2 * data->books.size() + 64)
        m_keys.clear();
    if (m_keys.isEmpty())
        m_keys.reserve(data->books.size());
    m_texts.clear();
    m_texts.reserve(size_t(data->books.size()));
    for (const BookDetail &detail : data->books)
        m_texts.push_back(searchKeys(detail).text);
    m_textsOf = data;
    return m_texts;
}

void FilteredShelfNotifier::prepareTexts(const ShelfDataPtr &data)
{
    // Nothing to do when the texts are made, are being made, or there are no books.
    if (m_textsOf == data || m_preparing == data || data->books.isEmpty())
        return;
    m_preparing = data;
    // The worker holds its own pointer to the list and calls searchTextOf directly, staying away
    // from m_keys, which has no lock.
    whenDone(
        runInBackground([data] {
            std::vector<QString> texts;
            texts.reserve(size_t(data->books.size()));
            for (const BookDetail &detail : data->books)
                texts.push_back(searchTextOf(detail));
            return texts;
        }),
        this,
        [this, data](const std::vector<QString> &texts) {
            // By now m_preparing may name a newer list, whose mark has to stay.
            if (m_preparing == data)
                m_preparing.reset();
            // A list no longer shown, or one a search made the texts of meanwhile, takes none.
            if (m_visible.state() == data && m_textsOf != data) {
                m_texts = texts;
                m_textsOf = data;
            }
        },
        [this, data](std::exception_ptr) {
            // With the mark gone the next build without a search tries again; a search makes the
            // texts itself through shownTexts.
            if (m_preparing == data)
                m_preparing.reset();
        });
}

// The reference points into m_keys and may not outlast the next insert; shownTexts copies the text
// at once.
const FilteredShelfNotifier::SearchKeys &FilteredShelfNotifier::searchKeys(const BookDetail &detail)
{
    // Only names count, by position: a tag that merely turned private keeps the text, a changed
    // order of tags makes a new one.
    auto sameTags = [&](const QList<BookTag> &tags) {
        if (tags.size() != detail.tags.size())
            return false;
        for (qsizetype i = 0; i < tags.size(); ++i) {
            if (tags[i].name != detail.tags[i].name)
                return false;
        }
        return true;
    };
    auto it = m_keys.find(detail.book.id);
    if (it != m_keys.end() && it->title == detail.book.title && it->author == detail.book.author && sameTags(it->tags))
        return *it;
    // An insert under a known id replaces the outdated entry.
    return *m_keys.insert(detail.book.id, SearchKeys { detail.book.title, detail.book.author, detail.tags, searchTextOf(detail) });
}

bool bookShownWhileHidden(const BookDetail &detail)
{
    for (const BookTag &tag : detail.tags) {
        if (tag.isPrivate)
            return false;
    }
    return !detail.book.isPrivate;
}

bool bookMatchesSearch(const BookDetail &detail, const QString &query)
{
    QStringList tags;
    for (const BookTag &tag : detail.tags)
        tags << tag.name.toLower();
    return lowerCaseTextsMatch(detail.book.title.toLower(), detail.book.author.value_or(QString()).toLower(), tags, query);
}
