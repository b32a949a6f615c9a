#pragma once

#include "theme/kit_theme.h"

#include <QWidget>

// Wraps the reader: its menus, panels and bars take their colours from the active reading
// colour scheme instead of the interface theme. Rebuilt when the schemes, the mode or the
// system's dark appearance change.
class ReaderThemeScope : public QWidget {
    Q_OBJECT
public:
    explicit ReaderThemeScope(QWidget *content, QWidget *parent = nullptr);
    ~ReaderThemeScope() override;
    QWidget *content() const { return m_content; }
    const AppTheme &theme() const { return m_theme; }

private:
    void rebuild();

    QWidget *m_content;
    AppTheme m_theme;
};
