/*
 * Turns a theme's colours and corner radius into a palette and a style sheet, and installs the
 * pair on the whole application. The sheet selects by widget class, object name and dynamic
 * properties such as variant, iconButton, container and caption, so a widget picks its look by
 * setting these. The results are snapshots of the theme passed in: a theme change shows only after
 * installAppStyle() runs again.
 */
#include "app/ui/app_style.h"

#include <QApplication>

QPalette appPalette(const AppTheme &theme)
{
    const KitColorScheme &c = theme.colors;
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.foreground);
    p.setColor(QPalette::Base, c.background);
    p.setColor(QPalette::AlternateBase, c.muted);
    p.setColor(QPalette::Text, c.foreground);
    p.setColor(QPalette::PlaceholderText, c.mutedForeground);
    p.setColor(QPalette::Button, c.secondary);
    p.setColor(QPalette::ButtonText, c.secondaryForeground);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.primaryForeground);
    p.setColor(QPalette::ToolTipBase, c.popover);
    p.setColor(QPalette::ToolTipText, c.popoverForeground);
    p.setColor(QPalette::Mid, c.border);
    p.setColor(QPalette::Dark, c.border);
    // setColor() without a group writes the active, inactive and disabled colours alike, so these
    // three must follow the general calls, which would otherwise overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, c.mutedForeground);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.mutedForeground);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.mutedForeground);
    return p;
}

QString appStyleSheet(const AppTheme &theme)
{
    const KitColorScheme &c = theme.colors;
    // HexArgb writes #AARRGGBB, so a colour's transparency reaches the sheet; the default form of
    // name() would drop it.
    auto n = [](const QColor &color) { return color.name(QColor::HexArgb); };
    const QString r = QString::number(theme.radius);
    QString css;
    css += QStringLiteral("QPushButton { border: 1px solid %1; background: %2; color: %3; border-radius: %4px;"
                          " padding: 6px 14px; }\n")
               .arg(n(c.border), n(c.background), n(c.foreground), r);
    css += QStringLiteral("QPushButton:hover { background: %1; }\n").arg(n(c.accent));
    // A variant rule weighs as much as QPushButton:hover and stands later, so it would hide the
    // general hover colour. That is why each variant brings a hover rule of its own.
    css += QStringLiteral("QPushButton[variant=\"primary\"] { background: %1; color: %2; border: none; }\n"
                          "QPushButton[variant=\"primary\"]:hover { background: %3; }\n")
               .arg(n(c.primary), n(c.primaryForeground), n(colorWithOpacity(c.primary, 0.9)));
    css += QStringLiteral("QPushButton[variant=\"secondary\"] { background: %1; color: %2; border: none; }\n"
                          "QPushButton[variant=\"secondary\"]:hover { background: %3; }\n")
               .arg(n(c.secondary), n(c.secondaryForeground), n(colorWithOpacity(c.secondary, 0.8)));
    css += QStringLiteral("QPushButton[variant=\"destructive\"] { background: %1; color: %2; border: none; }\n"
                          "QPushButton[variant=\"destructive\"]:hover { background: %3; }\n")
               .arg(n(c.destructive), n(c.destructiveForeground), n(colorWithOpacity(c.destructive, 0.9)));
    css += QStringLiteral("QPushButton[variant=\"ghost\"] { background: transparent; color: %1; border: none; }\n"
                          "QPushButton[variant=\"ghost\"]:hover { background: %2; }\n")
               .arg(n(c.foreground), n(c.accent));
    // This weighs the same as the single variant rules and wins by standing after them. Moved
    // above them, a disabled primary button would keep its full colour.
    css += QStringLiteral("QPushButton:disabled { background: %1; color: %2; }\n")
               .arg(n(colorWithOpacity(c.primary, 0.5)), n(c.primaryForeground));
    // Two conditions outweigh the plain :disabled rule, so disabled secondary and ghost buttons
    // turn transparent instead of taking the faded primary colour.
    css += QStringLiteral("QPushButton[variant=\"secondary\"]:disabled, QPushButton[variant=\"ghost\"]:disabled"
                          " { background: transparent; color: %1; }\n")
               .arg(n(c.mutedForeground));
    // The general side padding of 14 px takes 28 px in all, more than the whole width of a 24 px
    // caption button, so buttons that hold just an icon or their own layout drop it.
    css += QStringLiteral("QPushButton[iconButton=\"true\"], QPushButton[container=\"true\"] { padding: 0px; }\n");
    css += QStringLiteral("QPushButton[caption=\"true\"] { border-radius: 3px; }\n");
        // Focus changes the colour of the border but keeps its 1 px width, so the text does not
        // shift when the field gains focus.
        css += QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 6px 8px; background: %3;"
                          " color: %4; selection-background-color: %5; selection-color: %6; }\n"
                          "QLineEdit:focus { border: 1px solid %7; }\n")
               .arg(n(c.input), r, n(c.background), n(c.foreground), n(c.primary), n(c.primaryForeground), n(c.ring));
    // One arg() call fills every place of the same number: %3 colours both the border and the
    // separator, %4 rounds both the menu and its items.
    css += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 4px; }\n"
                          "QMenu::item { padding: 6px 24px 6px 8px; border-radius: %4px; }\n"
                          "QMenu::item:selected { background: %5; color: %6; }\n"
                          "QMenu::separator { height: 1px; background: %3; margin: 4px 0px; }\n"
                          "QMenu::icon { padding-left: 6px; }\n")
               .arg(n(c.popover), n(c.popoverForeground), n(c.border), r, n(c.accent), n(c.accentForeground));
    css += QStringLiteral("QSplitter::handle { background: %1; }\n").arg(n(c.border));
    // Rules with # match the object name, so a widget renamed in code loses its style here.
    css += QStringLiteral("QFrame#Divider { background: %1; border: none; }\n").arg(n(c.border));
    css += QStringLiteral("QFrame#SettingCard { border: 1px solid %1; border-radius: %2px; background: %3; }\n")
               .arg(n(c.border), r, n(c.card));
    // The two child steps reach the viewport and the content widget inside it, which would
    // otherwise be able to cover what lies behind the scroll area.
    css += QStringLiteral("QScrollArea#SidebarScroll, QScrollArea#SidebarScroll > QWidget > QWidget { background: transparent; }\n");
    // The zero-sized add-line and sub-line remove the arrow buttons. A radius of 4 px is half the
    // bar's 8 px, which rounds the handle's ends fully, and the minimum length keeps it large
    // enough to grab on long pages.
    css += QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; }\n"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }\n"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
                          "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0px; }\n"
                          "QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 24px; }\n"
                          "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }\n")
               .arg(n(c.border));
    css += QStringLiteral("QCheckBox::indicator { width: 16px; height: 16px; }\n");
    return css;
}

// Needs an existing QApplication. The palette goes first, so it is already in place when the new
// sheet restyles the widgets.
void installAppStyle(const AppTheme &theme)
{
    QApplication::setPalette(appPalette(theme));
    qApp->setStyleSheet(appStyleSheet(theme));
}
