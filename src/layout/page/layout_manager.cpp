#include "layout/page/layout_manager.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "layout/page/batch_layout_engine.h"

#include <QElapsedTimer>
#include <QPromise>

#include <algorithm>

nlohmann::ordered_json SectionLayoutInfo::toJson() const
{
    nlohmann::ordered_json j;
    j["sectionIndex"] = sectionIndex;
    j["totalCharCount"] = totalCharCount;
    j["chapterIndexes"] = chapterIndexes;
    return j;
}

SectionLayoutInfo SectionLayoutInfo::fromJson(const nlohmann::ordered_json &j)
{
    if (!j.is_object() || !j.contains("sectionIndex") || !j["sectionIndex"].is_number_integer()
        || !j.contains("totalCharCount") || !j["totalCharCount"].is_number_integer() || !j.contains("chapterIndexes")
        || !j["chapterIndexes"].is_array())
        throw AppError("section layout info: missing or mistyped key");
    SectionLayoutInfo info;
    info.sectionIndex = j["sectionIndex"].get<int>();
    info.totalCharCount = j["totalCharCount"].get<int>();
    for (const auto &v : j["chapterIndexes"]) {
        if (!v.is_number_integer())
            throw AppError("section layout info: chapter index is not an integer");
        info.chapterIndexes.push_back(v.get<int>());
    }
    return info;
}

LayoutManager::LayoutManager(ReaderPageHost *host, QObject *parent) : QObject(parent), m_host(host) {}

LayoutManager::~LayoutManager() { dispose(); }

std::optional<PageList> LayoutManager::paginateSection(const ChapterContent &content, SectionPaginator &paginator)
{
    try {
        return paginator.paginateContent(content);
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("SectionLayoutJob")).error(QStringLiteral("Layout error"), e);
    } catch (...) {
        Logger::get(QStringLiteral("SectionLayoutJob")).error(QStringLiteral("Layout error"), std::current_exception());
    }
    return std::nullopt;
}

QFuture<bool> LayoutManager::layoutSection(const BookSectionPtr &section, const QString &reason, const Loader &loader,
                                           bool force, int pageIndex)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    auto give = [&](bool value) {
        promise->addResult(value);
        promise->finish();
        return future;
    };
    if (!section)
        return give(false);
    if (section->isLayouting) {
        if (!force)
            return give(false);
        // A forced refresh must not be lost behind the load it arrived during.
        PendingForce &pending = m_pendingForce[section->sectionIndex];
        pending.reason = reason;
        pending.loader = loader;
        pending.promises.push_back(promise);
        return future;
    }
    section->isLayouting = true;
    if (!force && isPageCached(section->sectionIndex, pageIndex)) {
        section->isLayouting = false;
        return give(false);
    }
    runLayout(section, reason, loader, force, promise);
    return future;
}

void LayoutManager::runLayout(const BookSectionPtr &section, const QString &reason, const Loader &loader, bool force,
                              const std::shared_ptr<QPromise<bool>> &promise)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    const int index = section->sectionIndex;
    auto fail = [this, section, promise](const std::exception_ptr &error) {
        classLogger<LayoutManager>().error(
            QStringLiteral("layout section error %1 %2").arg(errorText(error), errorTrace(error)));
        section->status = BookSectionStatus::fail;
        finishLayout(section, true, promise);
    };
    QFuture<ChapterContent> load;
    try {
        load = loader(index);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    whenDone(
        load, this,
        [this, section, reason, force, promise, timer, fail](const ChapterContent &content) {
            try {
                const qint64 loadMs = timer->restart();
                SectionPaginator paginator(false);
                std::optional<PageList> pages = paginateSection(content, paginator);
                const qint64 layoutMs = timer->elapsed();
                if (!pages) {
                    // Logged by paginateSection; the earlier pages, if any, stay cached.
                    section->status = BookSectionStatus::fail;
                    finishLayout(section, true, promise);
                    return;
                }
                if (m_host && !m_host->isReaderOpen()) {
                    finishLayout(section, false, promise);
                    return;
                }
                if (m_host) {
                    const PageChapterFinder chapters(m_host->bookChapters(), section->sectionIndex);
                    int chapter = 0;
                    for (const PagePtr &page : *pages) {
                        if (const std::optional<int> found = chapters.find(*page, chapter)) {
                            page->chapterIndex = *found;
                            chapter = *found;
                        }
                    }
                }
                section->pageCount = int(pages->size());
                section->status = BookSectionStatus::success;
                m_sectionPages.put(section->sectionIndex, *pages);
                classLogger<LayoutManager>().debug(
                    QStringLiteral("排版小节完成%1 %2. 页数: %3. 强制排版: %4 触发描述: %5 加载内容耗时: %6 排版耗时: %7")
                        .arg(section->sectionIndex)
                        .arg(section->section.uri.value_or(QString()))
                        .arg(pages->size())
                        .arg(force ? QStringLiteral("true") : QStringLiteral("false"), reason)
                        .arg(loadMs)
                        .arg(layoutMs));
                finishLayout(section, true, promise);
            } catch (...) {
                fail(std::current_exception());
            }
        },
        fail);
}

void LayoutManager::finishLayout(const BookSectionPtr &section, bool result, const std::shared_ptr<QPromise<bool>> &promise)
{
    section->isLayouting = false;
    promise->addResult(result);
    promise->finish();
    auto it = m_pendingForce.find(section->sectionIndex);
    if (it == m_pendingForce.end())
        return;
    PendingForce pending = std::move(it->second);
    m_pendingForce.erase(it);
    section->isLayouting = true;
    auto rerun = std::make_shared<QPromise<bool>>();
    rerun->start();
    whenDone(
        rerun->future(), this,
        [promises = pending.promises](bool value) {
            for (const auto &p : promises) {
                p->addResult(value);
                p->finish();
            }
        },
        [promises = pending.promises](const std::exception_ptr &) {
            for (const auto &p : promises) {
                p->addResult(true);
                p->finish();
            }
        });
    runLayout(section, pending.reason, pending.loader, true, rerun);
}

bool LayoutManager::isPageCached(int sectionIndex, int pageIndex)
{
    const std::optional<PageList> pages = m_sectionPages.get(sectionIndex);
    return pages && int(pages->size()) > pageIndex;
}

PagePtr LayoutManager::cachedPage(int sectionIndex, int pageIndex)
{
    const std::optional<PageList> pages = m_sectionPages.get(sectionIndex);
    if (!pages || pageIndex < 0 || pageIndex >= int(pages->size()))
        return nullptr;
    return (*pages)[std::size_t(pageIndex)];
}

int LayoutManager::sectionPageCount(int sectionIndex)
{
    const std::optional<PageList> pages = m_sectionPages.get(sectionIndex);
    return pages ? int(pages->size()) : 0;
}

std::optional<PageList> LayoutManager::sectionPagesOf(int sectionIndex) { return m_sectionPages.get(sectionIndex); }

void LayoutManager::retainSections(const std::vector<int> &keep)
{
    m_sectionPages.removeWhere(
        [&keep](const int &key, const PageList &) { return std::find(keep.begin(), keep.end(), key) == keep.end(); });
}

int LayoutManager::pagesBeforeSection(int sectionIndex) const
{
    int sum = 0;
    for (const SectionLayoutInfo &info : m_sectionInfos) {
        if (info.sectionIndex < sectionIndex)
            sum += int(info.chapterIndexes.size());
    }
    return sum;
}

void LayoutManager::setBatchResult(std::vector<SectionLayoutInfo> infos, int total)
{
    m_sectionInfos = std::move(infos);
    m_totalPageCount = total;
}

void LayoutManager::dispose()
{
    if (m_runningBatch) {
        cancelBatchLayout(*m_runningBatch);
        m_runningBatch.reset();
    }
    m_sectionPages.clear();
    m_batchDebouncer.cancelDebounce();
    m_sectionInfos.clear();
    m_totalPageCount = 0;
}

QFuture<bool> layoutReaderSection(LayoutManager &manager, int sectionIndex, const QString &reason, bool force)
{
    ReaderPageHost *host = manager.host();
    const auto &sections = host->bookSections();
    BookSectionPtr section =
        sectionIndex >= 0 && std::size_t(sectionIndex) < sections.size() ? sections[std::size_t(sectionIndex)] : nullptr;
    return manager.layoutSection(
        section, reason, [host](int index) { return host->loadSectionContent(index); }, force, host->currentPageIndex());
}

void preLayout(LayoutManager &manager, int i)
{
    const int n = int(manager.host()->bookSections().size());
    std::vector<int> targets;
    if (i > 0)
        targets.push_back(i - 1);
    if (i > 1)
        targets.push_back(i - 2);
    if (i < n - 1)
        targets.push_back(i + 1);
    if (i < n - 2)
        targets.push_back(i + 2);
    for (int x : targets) {
        if (!manager.isPageCached(x, 0))
            layoutReaderSection(manager, x, QStringLiteral("preLayout"));
    }
}
