#pragma once

#include <QList>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QPushButton;

// The top bar of a page: back button (or a leading view), title with optional subtitle, actions
// at the end. Small windows get the 18 px title, tighter padding and a 40 px height.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QWidget *titleView = nullptr;
        QWidget *subtitle = nullptr;
        QList<QWidget *> actions;
        std::optional<bool> showBack;
        QWidget *leading = nullptr;
        bool primary = true;
        std::optional<QMargins> padding;
        double height = 0;
        bool safeArea = false;
    };

    explicit PageHeader(Options options, QWidget *parent = nullptr);
    QPushButton *backButton() const { return m_back; }
    bool backShown() const;
    bool isCompact() const { return m_compact; }
    // Re-applies the window-size and navigation rules.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Options m_options;
    QWidget *m_title = nullptr;
    QPushButton *m_back = nullptr;
    bool m_compact = false;
    bool m_watchingRouter = false;
};
