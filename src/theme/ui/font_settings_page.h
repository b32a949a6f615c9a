#pragma once

#include "data/database/rows.h"
#include "theme/ui/theme_panel.h"

#include <QSet>
#include <QStringList>

#include <functional>

class QMenu;
class QPushButton;
class QToolButton;

// Where the font page's "Import" gets files from (the platform picker unless a test sets one).
std::function<QStringList()> &fontFilePicker();

// The reader's font panel: the default and system fonts, the imported fonts, choosing the
// reading font, importing and deleting fonts.
class FontSettingsPage : public ThemePanel {
    Q_OBJECT
public:
    explicit FontSettingsPage(QWidget *parent = nullptr);

    bool selecting() const { return m_selecting; }
    bool systemTab() const { return m_systemTab; }
    const QSet<QString> &selected() const { return m_selected; }
    QList<CustomFonts> shownFonts() const;
    QList<QWidget *> rows() const { return m_rows; }
    QPushButton *systemTabButton() const { return m_systemButton; }
    QPushButton *customTabButton() const { return m_customButton; }
    QToolButton *menuButton() const { return m_menuButton; }
    // The header menu as it is now (built afresh on every open).
    QMenu *buildMenu();

    void showSystemTab(bool system);
    void tapRow(const QString &id);
    void longPressRow(const QString &id);
    void startSelecting();
    void stopSelecting();
    void selectAll();
    void importFonts();
    // The delete dialog for the ids (the selection, or one row's own "Delete").
    void openDeleteDialog(const QStringList &ids);
    // False when the deletion failed (told in a toast; the selection stays).
    bool deleteAll(const QStringList &ids);
    bool removeDownloads(const QStringList &ids);

private:
    void rebuild();
    QWidget *rowFor(const CustomFonts &font);

    bool m_selecting = false;
    bool m_systemTab = true;
    QSet<QString> m_selected;
    QWidget *m_tabs = nullptr;
    QPushButton *m_systemButton = nullptr;
    QPushButton *m_customButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QWidget *m_list = nullptr;
    QList<QWidget *> m_rows;
};
