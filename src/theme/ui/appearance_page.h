#pragma once

#include <QList>
#include <QWidget>

class QComboBox;
class QPushButton;

// The Appearance page: language, global font, theme mode, accent colours and corner radius,
// each written to its setting at once.
class AppearancePage : public QWidget {
    Q_OBJECT
public:
    explicit AppearancePage(QWidget *parent = nullptr);
    QList<QPushButton *> languageCards() const { return m_language; }
    QList<QPushButton *> modeCards() const { return m_mode; }
    QList<QPushButton *> colorCards() const { return m_color; }
    QList<QPushButton *> radiusCards() const { return m_radius; }
    QComboBox *fontSelect() const { return m_font; }

private:
    void refresh();
    void refillFonts();

    QList<QPushButton *> m_language, m_mode, m_color, m_radius;
    QComboBox *m_font = nullptr;
    bool m_filling = false;
};
