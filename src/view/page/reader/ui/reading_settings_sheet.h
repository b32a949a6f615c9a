#pragma once

#include "app/core/app_enums.h"
#include "theme/ui/theme_panel.h"

#include <QList>
#include <QString>

#include <optional>

class QScrollArea;
class QVBoxLayout;

// Hands a panel or sheet to the reader's panel host, over the open page.
void presentReaderSheet(QWidget *sheet);

// True in a debug build: the sheet then also lists the pull gesture switches.
bool isDebugBuild();

// The labels of the values the sheet's select rows offer.
QString readerTextAlignLabel(ReaderTextAlign value);
QString doublePageTypeLabel(DoublePageType value);
QString paraIndentLabel(ReaderParaIntent value);
QString statusItemTypeLabel(StatusItemType value);
QString pageViewTypeLabel(PageViewType value);
QString openccTypeLabel(OpenccType value);
QString screenTimeoutTypeLabel(ScreenTimeoutType value);
QString processTypeLabel(ProcessType value);
// The name of the chosen reading font; the default entry's for none or an unknown id.
QString fontFamilyLabel(const std::optional<QString> &fontFamily);

// The rows of the layout list: the Spacing, Content, Title, Page Margin and Status Item groups,
// each opening with its header.
QList<QWidget *> buildLayoutSettingRows();
// The More Settings rows; the pull gesture switches only with `debug`.
QList<QWidget *> buildMoreSettingRows(bool debug = isDebugBuild());

// The reading settings sheet: colour schemes, page turn, fonts, then the layout and behaviour
// groups. Each row follows and writes its own field of the reading configuration.
class ReadingSettingsSheet : public ThemePanel {
    Q_OBJECT
public:
    explicit ReadingSettingsSheet(QWidget *parent = nullptr);
    // The entries of the body column, in order.
    QList<QWidget *> entries() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateCloseIcon();

    QWidget *m_column = nullptr;
};

// Opens the reading settings sheet in the reader.
void openReadingSettingsSheet();
