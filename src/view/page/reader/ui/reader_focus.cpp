/*
 * Keeps two process-wide guarded pointers, the page widget that takes the keyboard and the
 * selection-menu overlay, and hooks the reader core's close, open-query and focus-release calls to
 * them.
 */
#include "view/page/reader/ui/reader_focus.h"

#include "view/page/reader/reader_panels.h"

#include <QApplication>

namespace {
QPointer<QWidget> g_focusNode;
QPointer<QWidget> g_selectionMenu;
} // namespace

QWidget *readerPageFocusNode() { return g_focusNode; }
void setReaderPageFocusNode(QWidget *widget) { g_focusNode = widget; }

void focusReaderPage()
{
    if (g_focusNode)
        g_focusNode->setFocus(Qt::OtherFocusReason);
}

void setSelectionMenuOverlay(QWidget *overlay) { g_selectionMenu = overlay; }
QWidget *selectionMenuOverlay() { return g_selectionMenu; }

void installSelectionMenuCloser()
{
    setReaderFocusReleaser([] {
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
    });
    setSelectionMenuOpenQuery([] { return !g_selectionMenu.isNull(); });
    setSelectionMenuCloser([] {
        // The pointer is cleared first, so the open query already answers no while the overlay
        // hides.
        if (QWidget *menu = g_selectionMenu.data()) {
            g_selectionMenu = nullptr;
            menu->hide();
            menu->deleteLater();
        }
        focusReaderPage();
    });
}
