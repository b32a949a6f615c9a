#pragma once

#include <QWidget>

class QComboBox;

// "更多设置" / "More Settings": the encyclopedia and the web search the reader's look-ups open.
class MoreSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit MoreSettingsPage(QWidget *parent = nullptr);
    QComboBox *encyclopediaSelect() const { return m_encyclopedia; }
    QComboBox *webSearchSelect() const { return m_webSearch; }

private:
    void refresh();

    QComboBox *m_encyclopedia;
    QComboBox *m_webSearch;
};
