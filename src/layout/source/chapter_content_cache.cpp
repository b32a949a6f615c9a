#include "layout/source/chapter_content_cache.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "data/database/rows.h"
#include "layout/cache/chapter_cache_codec.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPromise>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

Logger &log() { return classLogger<ChapterContentCache>(); }

// A finished future holding what f returns or the error it throws.
template <class F>
auto finishedFuture(F f) -> QFuture<std::invoke_result_t<F>>
{
    QPromise<std::invoke_result_t<F>> promise;
    QFuture<std::invoke_result_t<F>> future = promise.future();
    promise.start();
    try {
        promise.addResult(f());
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return future;
}

QString ms(const QElapsedTimer &timer) { return QString::number(timer.elapsed()) + QStringLiteral("ms"); }

// One generation at a time per cache file: the reader's layout and the search may ask for the
// same missing section on two workers at once; the second waits and reads what the first wrote.
std::shared_ptr<std::mutex> generationLock(const QString &path)
{
    static std::mutex guard;
    static std::map<QString, std::weak_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    std::shared_ptr<std::mutex> held = locks[path].lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        locks[path] = held;
    }
    // Entries of files no longer being generated go.
    for (auto it = locks.begin(); it != locks.end();)
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    return held;
}

// The clear count of every book whose chapter cache was cleared; writes and clears hold the
// lock, so a write checked against the count cannot land after a clear.
struct CacheGenerations {
    std::mutex mutex;
    std::map<QString, quint64> counts;

    quint64 of(const QString &bookId) const
    {
        const auto it = counts.find(bookId);
        return it == counts.end() ? 0 : it->second;
    }
};

CacheGenerations &generations()
{
    static CacheGenerations g;
    return g;
}

// A cache file written after its content was handed over. Whoever comes first writes it: the
// worker it was queued on, a generation of the same file (which then reads it instead of
// waiting for a free worker), or finishChapterCacheWrites.
class PendingWrite {
public:
    explicit PendingWrite(std::function<void()> write) : m_write(std::move(write)) {}

    // Returns once the file is written (or its write failed); runs the write unless it ran.
    void run()
    {
        std::lock_guard lock(m_mutex);
        if (!m_write)
            return;
        const std::function<void()> write = std::move(m_write);
        m_write = nullptr;
        write();
    }

private:
    std::mutex m_mutex;
    std::function<void()> m_write;
};

struct PendingWrites {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<PendingWrite>> byPath;

    std::shared_ptr<PendingWrite> find(const QString &path)
    {
        std::lock_guard lock(mutex);
        const auto it = byPath.find(path);
        return it == byPath.end() ? nullptr : it->second;
    }
    void drop(const QString &path, const std::shared_ptr<PendingWrite> &write)
    {
        std::lock_guard lock(mutex);
        const auto it = byPath.find(path);
        if (it != byPath.end() && it->second == write)
            byPath.erase(it);
    }
};

PendingWrites &pendingWrites()
{
    static PendingWrites p;
    return p;
}

// Runs the pending write of the file at `path`, if any.
void finishPendingWrite(const QString &path)
{
    if (const std::shared_ptr<PendingWrite> write = pendingWrites().find(path)) {
        write->run();
        pendingWrites().drop(path, write);
    }
}

// Parted loads still making their section: the whole they make is written like any generated
// one, so whoever waits for the writes waits for them too.
struct PartedLoads {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    void begin()
    {
        std::lock_guard lock(mutex);
        ++running;
    }
    void end()
    {
        std::lock_guard lock(mutex);
        if (--running == 0)
            idle.notify_all();
    }
    void waitIdle()
    {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return running == 0; });
    }
};

PartedLoads &partedLoads()
{
    static PartedLoads p;
    return p;
}

} // namespace

void finishChapterCacheWrites()
{
    partedLoads().waitIdle();
    std::vector<std::pair<QString, std::shared_ptr<PendingWrite>>> writes;
    {
        PendingWrites &p = pendingWrites();
        std::lock_guard lock(p.mutex);
        writes.assign(p.byPath.begin(), p.byPath.end());
    }
    for (const auto &[path, write] : writes) {
        write->run();
        pendingWrites().drop(path, write);
    }
}

void clearChapterCache(const QString &bookId)
{
    const BookCacheFolder folder(bookId);
    CacheGenerations &g = generations();
    std::lock_guard lock(g.mutex);
    ++g.counts[bookId];
    deleteStorageFolder(folder);
}

quint64 chapterCacheGeneration(const QString &bookId)
{
    CacheGenerations &g = generations();
    std::lock_guard lock(g.mutex);
    return g.of(bookId);
}

void normaliseForCache(ChapterContent &content, int sectionIndex)
{
    ElementList &elements = content.elements();
    // Kept elements move down in place and are numbered as renumberElements numbers them.
    size_t write = 0;
    int paragraph = 0;
    int inParagraph = 0;
    for (size_t k = 0; k < elements.size(); ++k) {
        ElementPtr &e = elements[k];
        const bool storable = e->isText() ? !e->text().isEmpty() : !static_cast<const ImageElement &>(*e).src.isEmpty();
        ContentElement *previous = write > 0 ? elements[write - 1].get() : nullptr;
        if (!storable) {
            // Its paragraph end moves to the element before it, unless that one ends a paragraph
            // already (then the dropped element was a paragraph of its own).
            if (e->isParagraphEnd && previous)
                previous->isParagraphEnd = true;
            continue;
        }
        // Every element between the previous kept one and this one has been seen: the previous
        // one's end flag is final.
        if (previous && previous->isParagraphEnd) {
            ++paragraph;
            inParagraph = 0;
        } else if (previous) {
            ++inParagraph;
        }
        e->isParagraphStart = !previous || previous->isParagraphEnd;
        e->sectionIndex = sectionIndex;
        e->paragraphIndex = paragraph;
        e->indexInParagraph = inParagraph;
        e->globalIndex = int(write);
        if (write != k)
            elements[write] = std::move(e);
        ++write;
    }
    if (write > 0)
        elements[write - 1]->isParagraphEnd = true;
    if (write != elements.size()) {
        elements.resize(write);
        content.replaceElements(std::move(elements));
    }
}

ChapterContentCache::ChapterContentCache(std::shared_ptr<BookContentSource> source, std::optional<quint64> generation)
    : m_source(std::move(source)), m_cacheFolder(m_source->bookId()),
      m_generation(generation ? *generation : chapterCacheGeneration(m_source->bookId()))
{
}

ChapterContentCache newChapterContentCache(const QString &bookId, const std::optional<QString> &type,
                                           QList<ContentSection> sections, std::optional<quint64> generation)
{
    return ChapterContentCache(openBookContentSource(bookId, bookTypeFromName(type), std::move(sections)), generation);
}

ChapterContentCache newChapterContentCache(const BookEntry &book, QList<ContentSection> sections)
{
    return newChapterContentCache(book.id, book.type, std::move(sections));
}

QFuture<ChapterContent> ChapterContentCache::loadChapterContent(int index, ContentRewrite rewrite) const
{
    return fetch(index, std::move(rewrite), true);
}

QFuture<ChapterContent> ChapterContentCache::getChapterContent(int index) const { return fetch(index, {}, false); }

QFuture<std::optional<ChapterContent>> ChapterContentCache::readChapterCache(int index) const
{
    finishPendingWrite(m_cacheFolder.folderPath() + QLatin1Char('/') + QString::number(index));
    std::optional<QByteArray> bytes;
    try {
        bytes = readStoredBytes(m_cacheFolder, QString::number(index));
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("read content cache error ") + QString::number(index), e);
        return finishedFuture([] { return std::optional<ChapterContent>(); });
    }
    if (!bytes)
        return finishedFuture([] { return std::optional<ChapterContent>(ChapterContent()); });
    const ChapterContentCache self = *this;
    auto decode = [self, index, bytes = *bytes] { return self.decodeLogged(index, bytes); };
    if (bytes->size() < kWorkerDecodeThreshold || !isMainIsolate())
        return finishedFuture(decode);
    return runInBackground(decode);
}

std::optional<SectionText> ChapterContentCache::readSectionText(int index) const
{
    finishPendingWrite(m_cacheFolder.folderPath() + QLatin1Char('/') + QString::number(index));
    try {
        const std::optional<QByteArray> bytes = readStoredBytes(m_cacheFolder, QString::number(index));
        if (!bytes)
            return std::nullopt;
        std::optional<CachedSectionText> cached = decodeCachedSectionText(*bytes);
        if (!cached || cached->version != kChapterCacheVersion)
            return std::nullopt;
        if (ofAnotherSplit(index, cached->sectionKey))
            return std::nullopt;
        return std::move(cached->text);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("read content cache error ") + QString::number(index), e);
        return std::nullopt;
    }
}

QString sectionCacheKey(const ContentSection &section)
{
    auto number = [](const std::optional<qint64> &n) { return n ? QString::number(*n) : QString(); };
    return section.uri.value_or(QString()) + QLatin1Char('|') + number(section.startOffset) + QLatin1Char('|')
           + number(section.endOffset);
}

bool joinSectionParts(ChapterContent &first, const ChapterContent &whole)
{
    ElementList &head = first.elements();
    const ElementList &all = whole.elements();
    if (&head == &all)
        return true;
    if (all.size() < head.size())
        return false;
    const ImageElement *a = first.backgroundImage.get();
    const ImageElement *b = whole.backgroundImage.get();
    if (bool(a) != bool(b) || (a && a->src != b->src))
        return false;
    auto same = [](const ContentElement &x, const ContentElement &y) {
        if (x.kind() != y.kind() || x.text() != y.text() || x.isTitle != y.isTitle || !sameStyle(x.style, y.style)
            || x.sectionIndex != y.sectionIndex || x.paragraphIndex != y.paragraphIndex
            || x.indexInParagraph != y.indexInParagraph || x.globalIndex != y.globalIndex || x.wordId != y.wordId
            || x.isParagraphStart != y.isParagraphStart || x.isParagraphEnd != y.isParagraphEnd)
            return false;
        if (!x.isImage())
            return true;
        const auto &i = static_cast<const ImageElement &>(x);
        const auto &j = static_cast<const ImageElement &>(y);
        return i.src == j.src && i.width == j.width && i.height == j.height;
    };
    std::vector<std::size_t> relinked;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == all[i])
            continue;
        if (!same(*head[i], *all[i]))
            return false;
        if (!head[i]->sameLinks(*all[i]))
            relinked.push_back(i);
    }
    for (const std::size_t i : relinked) {
        ContentElement &e = *head[i];
        const ContentElement &w = *all[i];
        e.setAnchor(w.anchor());
        e.setLinkTo(w.linkTo());
        e.setLinkToAnchor(w.linkToAnchor());
        e.setFootnotes(w.footnotes());
        e.setIsNoteRef(w.isNoteRef());
    }
    head.insert(head.end(), all.begin() + std::ptrdiff_t(head.size()), all.end());
    return true;
}

bool ChapterContentCache::ofAnotherSplit(int index, const QString &fileKey) const
{
    return !fileKey.isEmpty() && index < m_source->sections().size()
           && fileKey != sectionCacheKey(m_source->sections().at(index));
}

std::optional<ChapterContent> ChapterContentCache::decodeLogged(int index, const QByteArray &bytes) const
{
    try {
        QString key;
        ChapterContent content = decodeChapterCache(bytes, index, &key);
        if (ofAnotherSplit(index, key)) {
            log().debug(QStringLiteral("章节缓存属于另一次分章，重新生成 ") + QString::number(index));
            return std::nullopt;
        }
        return content;
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("read content cache error ") + QString::number(index), e);
        return std::nullopt;
    }
}

// The cached content when the file holds the current version; logs the hit or the mismatch.
std::optional<ChapterContent> ChapterContentCache::fromCacheBytes(int index, const std::optional<QByteArray> &bytes,
                                                                  qint64 started) const
{
    std::optional<ChapterContent> content = bytes ? decodeLogged(index, *bytes) : std::nullopt;
    if (content && content->version == kChapterCacheVersion) {
        log().debug(QStringLiteral("从缓存文件读取章节正文 %1 耗时 %2ms")
                        .arg(index)
                        .arg(QDateTime::currentMSecsSinceEpoch() - started));
        return content;
    }
    log().debug(QStringLiteral("缓存版本不匹配，重新生成章节正文 ") + QString::number(index));
    return std::nullopt;
}

QFuture<ChapterContent> ChapterContentCache::fetch(int index, ContentRewrite rewrite, bool marksWords) const
{
    const ChapterContentCache self = *this;
    auto finish = [rewrite, marksWords](ChapterContent content, bool generated) {
        if (rewrite)
            rewrite(content);
        // A content generated just now had its words marked before it was cached; without a
        // rewrite nothing has changed them since.
        if (marksWords && (rewrite || !generated))
            markWords(content);
        return content;
    };
    const bool onMain = isMainIsolate();
    const QString name = QString::number(index);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    // A section generated just before is read from its file like any other.
    finishPendingWrite(m_cacheFolder.folderPath() + QLatin1Char('/') + name);
    if (storedFileExists(m_cacheFolder, name)) {
        std::optional<QByteArray> bytes;
        try {
            bytes = readStoredBytes(m_cacheFolder, name);
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("read content cache error ") + name, e);
        }
        if (onMain && bytes && bytes->size() >= kWorkerDecodeThreshold) {
            return runInBackground([self, index, bytes, started, finish] {
                if (std::optional<ChapterContent> cached = self.fromCacheBytes(index, bytes, started))
                    return finish(std::move(*cached), false);
                return finish(self.generate(index), true);
            });
        }
        if (std::optional<ChapterContent> cached = fromCacheBytes(index, bytes, started)) {
            // Rules and the conversion never run on the UI thread (a first dictionary load alone
            // takes about 100 ms).
            if (onMain && rewrite)
                return runInBackground([cached = std::move(*cached), finish]() mutable { return finish(std::move(cached), false); });
            return finishedFuture([&] { return finish(std::move(*cached), false); });
        }
    }
    if (!onMain)
        return finishedFuture([&] { return finish(generate(index), true); });
    return runInBackground([self, index, finish] { return finish(self.generate(index), true); });
}

ChapterContentParts ChapterContentCache::loadChapterParts(int index, SectionPartNeed need, ContentPartPrepare prepare) const
{
    const ChapterContentCache self = *this;
    auto first = std::make_shared<QPromise<ChapterContent>>();
    auto whole = std::make_shared<QPromise<ChapterContent>>();
    first->start();
    whole->start();
    ChapterContentParts parts{ first->future(), whole->future() };
    // Both promises are kept by the job itself (not runInBackground's), so that a section that
    // comes whole has its whole finished before its first part.
    partedLoads().begin();
    runInBackground([self, index, need, prepare = std::move(prepare), first, whole] {
        bool given = false;
        try {
            ChapterContent all = self.loadParts(index, need, prepare, [&](const ChapterContent &part) {
                first->addResult(part);
                first->finish();
                given = true;
            });
            whole->addResult(all);
            whole->finish();
            if (!given) {
                first->addResult(all);
                first->finish();
            }
        } catch (...) {
            whole->setException(std::current_exception());
            whole->finish();
            if (!given) {
                first->setException(std::current_exception());
                first->finish();
            }
        }
        partedLoads().end();
    });
    return parts;
}

namespace {

// Prepares the elements of the whole after the `head` ones of the first part (prepared before it
// was handed over), as a content of their own.
void prepareRest(const ChapterContent &whole, std::size_t head, const ContentPartPrepare &prepare)
{
    if (whole.size() <= head)
        return;
    ChapterContent rest(ElementList(whole.elements().begin() + std::ptrdiff_t(head), whole.elements().end()), nullptr,
                        whole.version);
    prepare(rest);
}

// Whether a first part reaches as far as `need` asks.
bool reaches(const ChapterContent &part, const SectionPartNeed &need)
{
    const ElementList &elements = part.elements();
    const auto at = std::lower_bound(elements.begin(), elements.end(), need.paragraphIndex,
                                     [](const ElementPtr &e, int p) { return e->paragraphIndex < p; });
    return at != elements.end() && std::size_t(elements.end() - at) >= need.elements;
}

} // namespace

ChapterContent ChapterContentCache::loadParts(int index, SectionPartNeed need, const ContentPartPrepare &prepare,
                                              const std::function<void(const ChapterContent &)> &give) const
{
    const QString name = QString::number(index);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    finishPendingWrite(m_cacheFolder.folderPath() + QLatin1Char('/') + name);
    std::optional<QByteArray> bytes;
    if (storedFileExists(m_cacheFolder, name)) {
        try {
            bytes = readStoredBytes(m_cacheFolder, name);
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("read content cache error ") + name, e);
        }
    }
    if (bytes && bytes->size() >= need.partedFileBytes) {
        std::optional<ChapterCacheReader> reader;
        ElementList elements;
        int p = 0;
        try {
            reader.emplace(*bytes);
            if (reader->version() != kChapterCacheVersion || ofAnotherSplit(index, reader->sectionKey())) {
                reader.reset();
            } else {
                // Paragraphs up to the one asked for, then until enough elements follow its start.
                std::size_t needStart = 0;
                for (; p < reader->paragraphCount(); ++p) {
                    if (p == need.paragraphIndex)
                        needStart = elements.size();
                    if (p > need.paragraphIndex && elements.size() >= needStart + need.elements)
                        break;
                    reader->appendParagraph(p, index, elements);
                }
            }
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("read content cache error ") + name, e);
            reader.reset();
        }
        if (reader && p < reader->paragraphCount()) {
            ChapterContent first(std::move(elements), reader->background(), reader->version());
            markWords(first);
            prepare(first);
            // Copied before it is handed over: the whole is joined to the list handed over.
            ElementList all = first.elements();
            give(first);
            log().debug(QStringLiteral("从缓存文件读取章节正文前 %1 段 %2 耗时 %3ms")
                            .arg(p)
                            .arg(index)
                            .arg(QDateTime::currentMSecsSinceEpoch() - started));
            const std::size_t head = all.size();
            try {
                for (; p < reader->paragraphCount(); ++p)
                    reader->appendParagraph(p, index, all, 0);
            } catch (const std::exception &e) {
                // A damaged paragraph further on: the section is made again, and checked
                // against the part shown when joined.
                log().warning(QStringLiteral("read content cache error ") + name, e);
                ChapterContent made = generate(index);
                prepareRest(made, head, prepare);
                return made;
            }
            ChapterContent whole(std::move(all), first.backgroundImage, first.version);
            prepareRest(whole, head, [&](ChapterContent &rest) {
                markWords(rest);
                prepare(rest);
            });
            return whole;
        }
        if (reader) {
            ChapterContent whole(std::move(elements), reader->background(), reader->version());
            markWords(whole);
            prepare(whole);
            return whole;
        }
    } else if (bytes) {
        if (std::optional<ChapterContent> cached = fromCacheBytes(index, bytes, started)) {
            markWords(*cached);
            prepare(*cached);
            return std::move(*cached);
        }
    }
    // No usable file: the start of the source first, when it can be cut.
    std::optional<SectionStart> start;
    try {
        start = m_source->loadSectionStart(index, qsizetype(need.elements) * 2,
                                           [&](const ChapterContent &part) { return reaches(part, need); });
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("section start failed ") + name, e);
    }
    if (!start) {
        ChapterContent whole = generate(index);
        prepare(whole);
        return whole;
    }
    prepare(start->start);
    const std::size_t head = start->start.size();
    give(start->start);
    log().debug(QStringLiteral("从源文件生成章节开头 %1. 字数：%2 耗时 %3ms")
                    .arg(index)
                    .arg(head)
                    .arg(QDateTime::currentMSecsSinceEpoch() - started));
    ChapterContent whole = generate(index, start->makeWhole);
    prepareRest(whole, head, prepare);
    return whole;
}

ChapterContent ChapterContentCache::generate(int index, const std::function<ChapterContent()> &load) const
{
    QElapsedTimer timer;
    timer.start();
    const QString name = QString::number(index);
    const QString path = m_cacheFolder.folderPath() + QLatin1Char('/') + name;
    const std::shared_ptr<std::mutex> generating = generationLock(path);
    std::lock_guard lock(*generating);
    finishPendingWrite(path);
    if (storedFileExists(m_cacheFolder, name)) {
        std::optional<QByteArray> bytes;
        try {
            bytes = readStoredBytes(m_cacheFolder, name);
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("read content cache error ") + name, e);
        }
        if (std::optional<ChapterContent> cached = bytes ? decodeLogged(index, *bytes) : std::nullopt;
            cached && cached->version == kChapterCacheVersion) {
            // Written by another worker while this one waited; marked as a generated one is.
            markWords(*cached);
            return std::move(*cached);
        }
    }
    ChapterContent content = load ? load() : m_source->loadSection(index);
    normaliseForCache(content, index);
    const qint64 count = qint64(content.size());
    SectionList &sections = m_source->sections();
    const ContentSection section = sections.at(index);
    if (!section.wordCount && sections.fillWordCount(index, count))
        saveWordCount(index, section, count);
    markWords(content);
    // The message is taken now, before the content is handed over (the reader changes elements
    // in place: rewrites, note marks); serialising and writing it wait for a free worker.
    auto message = std::make_shared<const folimo::CompressContents>(toCacheMessage(content, sectionCacheKey(section)));
    const QString bookId = m_source->bookId();
    const BookCacheFolder folder = m_cacheFolder;
    const quint64 generation = m_generation;
    const AppFolders folders = AppFolders::current();
    auto write = std::make_shared<PendingWrite>([message, bookId, folder, generation, name, folders] {
        // The data root is the generating thread's: a worker of another test or root writes there.
        AppFolders saved = AppFolders::current();
        copyAppFolders(AppFolders::current(), folders);
        try {
            const QByteArray bytes = cacheMessageBytes(*message);
            CacheGenerations &g = generations();
            std::lock_guard cacheLock(g.mutex);
            if (g.of(bookId) != generation)
                log().debug(QStringLiteral("章节缓存已清除，不写入 ") + name);
            else if (!BookFolder(bookId).exists())
                log().debug(QStringLiteral("书籍已删除，不写入章节缓存 ") + name); // the folder would outlive the book
            else
                writeCacheFile(folder, name, bytes);
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("write content cache error ") + name, e);
        }
        copyAppFolders(AppFolders::current(), saved);
    });
    {
        PendingWrites &p = pendingWrites();
        std::lock_guard pendingLock(p.mutex);
        p.byPath[path] = write;
    }
    background::detail::submit([write, path] {
        write->run();
        pendingWrites().drop(path, write);
    });
    log().debug(QStringLiteral("从源文件生成章节正文 %1. 字数：%2 耗时 %3").arg(index).arg(count).arg(ms(timer)));
    return content;
}

// Patches the word count into sections.json without rewriting anything else: the file is read
// again under the sections lock, and the entry must still be the section that was loaded.
void ChapterContentCache::saveWordCount(int index, const ContentSection &section, qint64 count) const
{
    try {
        withSectionsFileLock([&] {
            const BookFolder folder(m_source->bookId());
            const std::optional<QByteArray> bytes = readStoredBytes(folder, QLatin1String(kSectionsFileName));
            if (!bytes)
                return;
            nlohmann::ordered_json json =
                nlohmann::ordered_json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
            if (!json.is_array() || index >= int(json.size()) || !json[size_t(index)].is_object())
                return;
            nlohmann::ordered_json &entry = json[size_t(index)];
            const ContentSection stored = contentSectionFromJson(entry);
            if (stored.uri != section.uri || stored.startOffset != section.startOffset
                || stored.endOffset != section.endOffset || stored.wordCount) {
                log().debug(QStringLiteral("sections.json changed, word count of section %1 not saved").arg(index));
                return;
            }
            entry["wordCount"] = count;
            const std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            writeStoredText(folder, QLatin1String(kSectionsFileName), QByteArray(text.data(), qsizetype(text.size())));
        });
    } catch (const std::exception &e) {
        log().error(QStringLiteral("save sections.json error"), e);
    }
}
