/*
 * Builds the settings page and keeps its controls in step with the stored values. A click or font
 * choice writes straight to its setting; the setting's changed signal then runs refresh, which
 * reads the states back and marks the matching card, so a change made elsewhere shows here too.
 * The font list is filled separately by refillFonts, again whenever the imported fonts change, and
 * ends in refresh to restore the selection. Several groups are matched by position, so the order
 * in which the constructor adds cards is part of the contract with refresh.
 */
#include "theme/ui/appearance_page.h"

#include "app/core/logger.h"
#include "i18n/paired_text.h"
#include "layout/content/css_style.h"
#include "settings/app_settings.h"
#include "theme/font/font_manager.h"
#include "theme/kit_theme.h"
#include "theme/theme_settings.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel *text(const QString &value, int px, bool bold, const char *objectName = nullptr)
{
    auto *l = new QLabel(value);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(px);
    if (bold)
        f.setWeight(QFont::DemiBold);
    l->setFont(f);
    if (objectName)
        l->setObjectName(QLatin1String(objectName));
    return l;
}

QWidget *section(const QString &title, const QString &description, QWidget *control)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(text(title, 16, true));
    v->addSpacing(4);
    v->addWidget(text(description, 13, false, "muted"));
    v->addSpacing(16);
    v->addWidget(control);
    return w;
}

// An omitted size is invalid, so such a card keeps its natural size and the layout may stretch it,
// as the radius cards do.
QPushButton *card(const QString &label, QSize size = QSize())
{
    auto *b = new QPushButton(label);
    b->setCheckable(true);
    b->setObjectName(QStringLiteral("AppearanceCard"));
    if (size.isValid())
        b->setFixedSize(size);
    return b;
}

// A Color card: the preset's primary colour as a round swatch, then its name.
class ColorCard : public QPushButton {
public:
    // The label isn't passed to the base button, which would otherwise draw its own centred text
    // under the swatch and name painted here; the tooltip gives the full name when it is cut
    // short.
    ColorCard(ThemeEnum theme, const QString &label) : QPushButton(), m_theme(theme), m_label(label)
    {
        setCheckable(true);
        setObjectName(QStringLiteral("AppearanceColorCard"));
        setMinimumHeight(36);
        setToolTip(label);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        const AppTheme &theme = currentAppTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Each card shows its own preset in the interface's present brightness, not the active
        // preset's colour.
        p.setBrush(kitColorSchemeFor(m_theme, theme.colors.dark).primary);
        p.drawEllipse(QRectF(15, (height() - 20) / 2.0, 20, 20));
        p.setPen(theme.colors.foreground);
        // The text starts 10 pixels after the swatch (15 + 20 + 10 = 45) and stops 5 short of the
        // right edge: in a card 150 wide it has 100 pixels before it is elided.
        const QRect textBox(45, 0, width() - 50, height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_label, Qt::ElideRight, textBox.width()));
    }

private:
    ThemeEnum m_theme;
    QString m_label;
};

QString capitalizeFirst(const QString &s) { return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1); }

} // namespace

AppearancePage::AppearancePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AppearancePage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageHeader::Options header;
    header.title = pairedText("主题外观", "Appearance");
    column->addWidget(new PageHeader(header));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 8, 16, 8);
    rows->setSpacing(16);

    // Language.
    auto *languages = new QWidget;
    auto *languageRow = new QHBoxLayout(languages);
    languageRow->setContentsMargins(0, 0, 0, 0);
    languageRow->setSpacing(16);
    // refresh compares the locale's integer value with the card's position, so this order has to
    // follow the enum's values.
    const QList<QPair<LocaleType, QString>> locales { { LocaleType::system, pairedText("系统", "System") },
                                                      { LocaleType::zh_CN, pairedText("中文", "Chinese") },
                                                      { LocaleType::en, QStringLiteral("English") } };
    for (const auto &[value, label] : locales) {
        QPushButton *b = card(label, QSize(100, 40));
        connect(b, &QPushButton::clicked, this, [value = value] { localeSetting().setPersistedSetting(value); });
        languageRow->addWidget(b);
        m_language << b;
    }
    languageRow->addStretch(1);
    rows->addWidget(section(pairedText("语言", "Language"),
                            pairedText("选择语言，或跟随系统设置。", "Choose language, or follow system settings."), languages));

    // Global font.
    m_font = new QComboBox;
    m_font->setObjectName(QStringLiteral("GlobalFontSelect"));
    m_font->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // activated reports a user's choice only, so the selections refresh makes in code don't come
    // back here as new settings.
    connect(m_font, &QComboBox::activated, this, [this](int index) {
        if (m_filling)
            return;
        const QString id = m_font->itemData(index).toString();
        // The default entry names no font, so there is nothing to load; another font is requested
        // before its id is stored, so listeners of the setting run after the load call.
        if (id != QLatin1String("_default"))
            FontManager::instance().loadFont(id);
        // The marker of the default entry is stored as an empty text, which the setting writes as
        // a missing key.
        globalFontSetting().setPersistedSetting(id == QLatin1String("_default") ? QString() : id);
    });
    rows->addWidget(section(pairedText("全局字体", "Global Font"),
                            pairedText("设置应用全局字体，会影响整个应用的字体显示", "Set global font for the entire application"),
                            m_font));

    // Theme mode.
    auto *modes = new QWidget;
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(16);
    const QList<std::tuple<ThemeMode, QString, QString>> modeCards {
        { ThemeMode::system, QStringLiteral("brightness_auto"), pairedText("系统", "System") },
        { ThemeMode::dark, QStringLiteral("dark_mode"), pairedText("深色", "Dark") },
        { ThemeMode::light, QStringLiteral("light_mode"), pairedText("浅色", "Light") },
    };
    for (const auto &[value, icon, label] : modeCards) {
        QPushButton *b = card(QString(), QSize(100, 60));
        auto *v = new QVBoxLayout(b);
        v->setContentsMargins(4, 6, 4, 6);
        v->setSpacing(2);
        auto *glyph = new IconLabel(icon, 20);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        v->addWidget(glyph, 0, Qt::AlignHCenter);
        auto *name = text(label, 13, false);
        name->setAlignment(Qt::AlignCenter);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        v->addWidget(name);
        // The button has no text of its own, so without this it would have no name for screen
        // readers.
        b->setAccessibleName(label);
        connect(b, &QPushButton::clicked, this, [value = value] { themeModeSetting().setPersistedSetting(value); });
        modeRow->addWidget(b);
        m_mode << b;
    }
    modeRow->addStretch(1);
    rows->addWidget(section(pairedText("主题模式", "Theme Mode"),
                            pairedText("选择明亮或暗黑模式，或跟随系统设置。", "Choose light or dark mode, or follow system settings."),
                            modes));

    // Colour.
    auto *colors = new QWidget;
    auto *colorGrid = new QGridLayout(colors);
    colorGrid->setContentsMargins(0, 0, 0, 0);
    colorGrid->setSpacing(16);
    // These positions, too, are matched against the enum's integer value in refresh: a preset
    // inserted in the middle of either list alone would mark the wrong card.
    const QList<QPair<ThemeEnum, QString>> presets {
        { ThemeEnum::defaults, pairedText("默认", "Default") }, { ThemeEnum::zinc, pairedText("辛灰", "Zinc") },
        { ThemeEnum::red, pairedText("赤红", "Red") },          { ThemeEnum::rose, pairedText("玫瑰粉", "Rose") },
        { ThemeEnum::green, pairedText("翠绿", "Green") },      { ThemeEnum::blue, pairedText("天蓝", "Blue") },
        { ThemeEnum::orange, pairedText("橙色", "Orange") },    { ThemeEnum::yellow, pairedText("金黄", "Yellow") },
        { ThemeEnum::violet, pairedText("紫罗兰", "Violet") },
    };
    for (int i = 0; i < presets.size(); ++i) {
        const ThemeEnum value = presets.at(i).first;
        auto *b = new ColorCard(value, capitalizeFirst(presets.at(i).second));
        connect(b, &QPushButton::clicked, this, [value] { themeSetting().setPersistedSetting(value); });
        // Three to a row: index 5, blue, lands in row 1, column 2, counted from 0.
        colorGrid->addWidget(b, i / 3, i % 3);
        m_color << b;
    }
    rows->addWidget(section(pairedText("配色", "Color"), pairedText("自定义主题配色", "Customize theme color"), colors));

    // Radius.
    auto *radii = new QWidget;
    auto *radiusGrid = new QGridLayout(radii);
    radiusGrid->setContentsMargins(0, 0, 0, 0);
    radiusGrid->setSpacing(16);
    int i = 0;
    for (ThemeRadiusEnum value : { ThemeRadiusEnum::none, ThemeRadiusEnum::small, ThemeRadiusEnum::normal,
                                   ThemeRadiusEnum::large, ThemeRadiusEnum::xLarge }) {
        QPushButton *b = card(doubleText(themeRadiusFactor(value)));
        b->setMinimumHeight(36);
        connect(b, &QPushButton::clicked, this, [value] { themeRadiusSetting().setPersistedSetting(value); });
        radiusGrid->addWidget(b, 0, i++);
        m_radius << b;
    }
    rows->addWidget(section(pairedText("圆角", "Radius"), pairedText("自定义全局圆角", "Customize global radius"), radii));
    rows->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    for (SettingEntryBase *entry : std::initializer_list<SettingEntryBase *> {
             &localeSetting(), &themeModeSetting(), &themeSetting(), &themeRadiusSetting(), &globalFontSetting() })
        connect(entry, &SettingEntryBase::changed, this, &AppearancePage::refresh);
    connect(&FontManager::instance(), &FontManager::importedFontsChanged, this, &AppearancePage::refillFonts);
    // The chosen card of each group carries the primary colour.
    auto restyle = [this] {
        // The colour is written with its alpha as #AARRGGBB, a form Qt style sheets accept; opaque
        // red becomes #ffff0000.
        setStyleSheet(QStringLiteral("QPushButton:checked { border: 2px solid %1; }")
                          .arg(currentAppTheme().colors.primary.name(QColor::HexArgb)));
        update();
    };
    connect(&AppThemeNotifier::instance(), &AppThemeNotifier::changed, this, restyle);
    // Connecting runs nothing by itself, so the first styling is done by hand. The filling below
    // comes last because refresh reads the card lists and the font select built above.
    restyle();
    refillFonts();
    refresh();
}

void AppearancePage::refillFonts()
{
    m_filling = true;
    // Clearing also drops the selection and an entry refresh added for an unknown id; the refresh
    // at the end chooses again.
    m_font->clear();
    auto add = [&](const QString &id, const QString &name) {
        m_font->addItem(name, id);
        // Each row previews its own font: the font's families go in front and the select's stay
        // behind them as fallback.
        QFont f = m_font->font();
        if (const QStringList families = fontFamiliesFor(id); !families.isEmpty())
            f.setFamilies(families + f.families());
        m_font->setItemData(m_font->count() - 1, f, Qt::FontRole);
    };
    // Has to stay the first entry: refresh selects index 0 for an empty setting.
    add(QStringLiteral("_default"), pairedText("默认字体", "Default Font"));
    const FontManager &fonts = FontManager::instance();
    for (const CustomFonts &f : fonts.importedFonts())
        add(f.id, f.name);
    const QList<CustomFonts> system = fonts.systemFontChoices();
    // Counting from 1 leaves out the first system choice; a list of one entry adds nothing.
    for (int i = 1; i < system.size(); ++i)
        add(system.at(i).id, system.at(i).name);
    m_filling = false;
    refresh();
}

void AppearancePage::refresh()
{
    const LocaleType locale = localeSetting().state();
    for (int i = 0; i < m_language.size(); ++i)
        m_language.at(i)->setChecked(int(locale) == i);
    const ThemeMode mode = themeModeSetting().state();
    // Repeats the order of modeCards in the constructor and needs an entry for each of those
    // cards, since it is indexed by card position.
    const ThemeMode modes[] = { ThemeMode::system, ThemeMode::dark, ThemeMode::light };
    for (int i = 0; i < m_mode.size(); ++i)
        m_mode.at(i)->setChecked(modes[i] == mode);
    const ThemeEnum theme = themeSetting().state();
    for (int i = 0; i < m_color.size(); ++i)
        m_color.at(i)->setChecked(int(theme) == i);
    const ThemeRadiusEnum radius = themeRadiusSetting().state();
    for (int i = 0; i < m_radius.size(); ++i)
        m_radius.at(i)->setChecked(int(radius) == i);

    // The closed select: the default, an imported font, a system font, else the default entry.
    const QString id = globalFontSetting().state();
    m_filling = true;
    // The default is stored as an empty text but listed as _default, so findData wouldn't find it;
    // other ids are looked up, with -1 for none.
    int index = id.isEmpty() ? 0 : m_font->findData(id);
    if (index < 0) {
        // An id that is no known font shows as the default entry's name.
        const CustomFonts fallback = FontManager::instance().defaultEntry();
        // The row carries the unknown id as its data, so the next refresh finds it and adds no
        // second one.
        m_font->addItem(fallback.name, id);
        index = m_font->count() - 1;
    }
    m_font->setCurrentIndex(index);
    // Starts from the page's font rather than the select's own, so families of earlier choices
    // don't pile up in front of the fallback.
    m_font->setFont([&] {
        QFont f = font();
        if (const QStringList families = fontFamiliesFor(id); !families.isEmpty())
            f.setFamilies(families + f.families());
        return f;
    }());
    m_filling = false;
}
