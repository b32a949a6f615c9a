#pragma once

#include <QToolButton>

#include <functional>

// A 55 x 55 button of the reader's menus: an icon above its label. A click runs the action
// without blocking the click, then closes the selection menu when asked and the action did not
// fail.
class MenuIconButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 55;

    MenuIconButton(const QString &label, const QString &iconName, std::function<void()> action, bool closeAfter = false,
                   bool secondStyle = false, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    bool m_secondStyle;
};
