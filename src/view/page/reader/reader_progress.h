#pragma once

#include "app/core/app_enums.h"
#include "book/store/book_info.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct PageData;
struct SectionLayoutInfo;
class ReaderController;

// The list position of the chapter with the index; none when absent.
std::optional<int> chapterPosition(const QList<Chapter> &chapters, int chapterIndex);
// The title of the chapter with the index; empty when there is none.
QString chapterTitleOf(const QList<Chapter> &chapters, int chapterIndex);

// The progress slider's positions for one unit: positions 0 .. total - 1, value the shown one.
struct ProgressRowValues {
    int total = 0;
    int value = 0;
    bool operator==(const ProgressRowValues &) const = default;
};
ProgressRowValues progressRowValues(ProcessType type, const PageData &page, int chapterCount);
// Book page v as (section, page in it) from the whole-book layout; none beyond the last section.
std::optional<std::pair<int, int>> bookPageLocation(const std::vector<SectionLayoutInfo> &infos, int bookPage);
// The badge title of a slider position.
QString progressLabelOf(ProcessType type, int position, const PageData &page, const QList<Chapter> &chapters,
                        const std::vector<SectionLayoutInfo> &infos);
// The move when the slider is released at a position; a position naming nothing moves nowhere.
void progressGoTo(ReaderController &controller, ProcessType type, int position);
// The chapter of the shown page (0 without one); the chapter buttons step from it.
int currentChapterIndex(ReaderController &controller);
// The previous (-1) or next (+1) chapter; nothing at either end.
void stepChapter(ReaderController &controller, int step);
