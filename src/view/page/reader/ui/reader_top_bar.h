#pragma once

#include <QWidget>

// The reader's top bar, 51 px high over the page (or above it while pinned): the window's
// caption buttons at its right end behind a divider.
class ReaderTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 51;
    explicit ReaderTopBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
