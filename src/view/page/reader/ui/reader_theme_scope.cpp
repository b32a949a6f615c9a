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
    // Under the application's style sheet the palette set here does not reach the bars' glyph
    // buttons, which then keep the interface colour (dark glyphs on a dark page).
    setStyleSheet(appStyleSheet(m_theme)
                  + QStringLiteral("QToolButton { color: %1; }\n").arg(m_theme.colors.foreground.name(QColor::HexArgb)));
    update();
}
