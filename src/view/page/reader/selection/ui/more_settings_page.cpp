/*
 * Builds a settings page with two drop-down lists, one for the encyclopedia and one for the web
 * search. A choice by the user is written to its setting, and a change signal from either setting
 * leads back to refresh(), which shows the stored values. The lists therefore follow the settings,
 * also when these change elsewhere.
 */
#include "view/page/reader/selection/ui/more_settings_page.h"

#include "i18n/locale_settings.h"
#include "view/page/reader/selection/look_ups.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

MoreSettingsPage::MoreSettingsPage(QWidget *parent)
    : QWidget(parent), m_encyclopedia(new QComboBox), m_webSearch(new QComboBox)
{
    setObjectName(QStringLiteral("MoreSettingsPage"));
    // Texts are read once here; refresh() updates only the chosen rows, not the labels.
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageHeader::Options header;
    header.title = tr->keyText("more_settings_title");
    column->addWidget(new PageHeader(header));
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 0, 16, 16);
    rows->setSpacing(16);
    // Each row carries its enum value as item data, so saving and finding a value do not depend on
    // the row order.
    for (EncyclopediaType t : enumValues<EncyclopediaType>())
        m_encyclopedia->addItem(encyclopediaTypeLabel(t), int(t));
    for (WebSearchType t : enumValues<WebSearchType>())
        m_webSearch->addItem(webSearchTypeLabel(t), int(t));
    rows->addWidget(new SettingsListItem(new IconLabel(QStringLiteral("menu_book"), 20),
                                         SettingsListItem::titleText(tr->keyText("more_settings_encyclopedia_title")),
                                         SettingsListItem::subtitleText(tr->keyText("more_settings_encyclopedia_desc")),
                                         m_encyclopedia));
    rows->addWidget(new SettingsListItem(new IconLabel(QStringLiteral("travel_explore"), 20),
                                         SettingsListItem::titleText(tr->keyText("more_settings_web_title")),
                                         SettingsListItem::subtitleText(tr->keyText("more_settings_web_desc")),
                                         m_webSearch));
    rows->addStretch(1);
    column->addWidget(body, 1);
    // QComboBox emits activated only for a choice by the user, so setting the row in refresh()
    // does not write the setting again.
    connect(m_encyclopedia, &QComboBox::activated, this, [this](int index) {
        encyclopediaTypeSetting().setPersistedSetting(EncyclopediaType(m_encyclopedia->itemData(index).toInt()));
    });
    connect(m_webSearch, &QComboBox::activated, this, [this](int index) {
        webSearchTypeSetting().setPersistedSetting(WebSearchType(m_webSearch->itemData(index).toInt()));
    });
    for (SettingEntryBase *entry : std::initializer_list<SettingEntryBase *>{ &encyclopediaTypeSetting(), &webSearchTypeSetting() })
        connect(entry, &SettingEntryBase::changed, this, &MoreSettingsPage::refresh);
    // Needed once at the start, since a filled list otherwise shows its first row whatever is
    // stored.
    refresh();
}

void MoreSettingsPage::refresh()
{
    // Holds back the index change signals of both lists while the rows are set from the settings.
    const QSignalBlocker a(m_encyclopedia);
    const QSignalBlocker b(m_webSearch);
    // findData gives -1 for a value without a row, and the list then shows no choice.
    m_encyclopedia->setCurrentIndex(m_encyclopedia->findData(int(readSetting(encyclopediaTypeSetting()))));
    m_webSearch->setCurrentIndex(m_webSearch->findData(int(readSetting(webSearchTypeSetting()))));
}
