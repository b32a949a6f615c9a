#include "view/page/reader/ui/reader_theme_scope.h"

#include "app/ui/app_style.h"
#include "theme/color_scheme.h"
#include "view/page/reader/reader_config_store.h"

#include <QVBoxLayout>

ReaderThemeScope::ReaderThemeScope(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content)
{
    setObjectName(QStringLiteral("ReaderThemeScope"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                if (previous.lightColorSchema != next.lightColorSchema || previous.darkColorSchema != next.darkColorSchema
                    || previous.useDarkMode != next.useDarkMode || previous.syncSystemTheme != next.syncSystemTheme)
                    rebuild();
            });
    // The interface theme (radius, type) and the system's appearance come from the root view.
    connect(&AppThemeNotifier::instance(), &AppThemeNotifier::changed, this, &ReaderThemeScope::rebuild);
    rebuild();
}

ReaderThemeScope::~ReaderThemeScope() { clearScopedTheme(this); }

void ReaderThemeScope::rebuild()
{
    m_theme = currentAppTheme();
    m_theme.colors = readerInterfaceSchemeFor(readReaderConfigState());
    setScopedTheme(this, m_theme);
    setPalette(appPalette(m_theme));
    setAutoFillBackground(true);
    // Under a style sheet (the application has one) palettes no longer pass down to children, and
    // panels are built apart and moved in later: the scheme reaches them through this sheet, which
    // applies at every polish. Text and glyphs take the foreground; the bodies of scroll areas let
    // the panel's own ground show.
    setStyleSheet(QStringLiteral("* { color: %1; }\n"
                                 "QScrollArea > QWidget#qt_scrollarea_viewport > QWidget { background: transparent; }\n")
                      .arg(m_theme.colors.foreground.name(QColor::HexArgb))
                  + appStyleSheet(m_theme));
    update();
}
