#pragma once

#include "layout/page/page_navigation.h"

#include <QObject>
#include <QPointF>

#include <optional>
#include <vector>

class ReaderController;

// The text selection of the open book: the pages it touched, the selected runs in selection
// order and the anchor of the last plain press. Lives in the "reader" scope, owned by the
// gesture controller. Runs stay valid as long as their page is in selectionPages.
class TextSelector : public QObject {
    Q_OBJECT
public:
    explicit TextSelector(ReaderController &controller, QObject *parent = nullptr);

    SelectionPages selectionPages;
    std::vector<RunBox *> selectedRuns;
    std::vector<const LayoutLine *> selectedLines;
    RunBox *anchorRun = nullptr;
    std::optional<PageLine> anchorPage;
    QPointF anchorPoint;

    // A plain press: the run exactly under the point and the page and position of the press.
    void setAnchorAt(QPointF point);
    // Re-selects from the anchor to the point (a position in the page view).
    void extendSelectionTo(QPointF point);
    void selectRange(QPointF from, const PageLine &fromPage, QPointF to, const PageLine &toPage);

    // The word holding the anchor run: its runs within one paragraph, or the run alone for a
    // space; nothing for a picture or a run not among the selection pages.
    std::vector<RunBox *> wordRunsAtAnchor() const;
    void selectWordAtAnchor();
    // The runs (of the selection pages) become the selection, marked and repainted.
    void selectRuns(std::vector<RunBox *> runs);
    // Every run of the section's laid-out pages that carries the anchor's highlight, unmarked.
    void selectWholeHighlight();
    void addSectionPages(int sectionIndex);
    // The runs of every line of every selection page in order.
    std::vector<RunBox *> allRuns() const;
    // The elements of the selection widened over the highlights it starts and ends in.
    ElementList selectionItemsExpanded() const;
    // The texts of the selected text runs, a line break after each that ends a paragraph.
    QString selectedText() const;
    bool hasTextRun() const;
    bool isEmpty() const { return selectedRuns.empty(); }
    // Every selected run carries a highlight.
    bool allHighlighted() const;

    // Marks off, runs and lines emptied, no anchor, no pages; the pages that showed marks are
    // painted again.
    void resetTextSelector();
    // No anchor; with runs selected, their sections' pictures dropped, reset, repaint.
    void clearTextSelection();
    // Clears the three marks of the selected runs (the runs stay listed).
    void clearSelectionMarks();
    // Drops every cached picture of the sections holding selected runs.
    void evictSelectionPageImages(bool repaint = true);
    // Drops the pictures of the visible pages and repaints.
    void refreshVisiblePages();

    // The runs of the lines between two points of one page (two columns in a spread).
    static std::vector<RunBox *> selectLinesBetween(const std::vector<LinePtr> &lines, QPointF from, QPointF to,
                                                    bool spread, double columnWidth);
    // The runs of the lines in the band between two points, cut at the points on the first and
    // the last line.
    static std::vector<RunBox *> selectRunsInLines(const std::vector<LinePtr> &lines, QPointF p, QPointF q);

private:
    void markSelected();
    void collectSelectedLines();

    ReaderController &m_controller;
};
