#include "view/page/reader/ui/reader_top_bar.h"

#include "app/ui/app_shell_frame.h"
#include "theme/kit_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace {
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedSize(1, 22); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), themeOf(this).colors.border); }
};
} // namespace

ReaderTopBar::ReaderTopBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReaderTopBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 1);
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(new Divider(this));
    row->addWidget(minimizeWindowButton(false, this));
    row->addWidget(maximizeWindowButton(false, this));
    row->addWidget(closeWindowButton(false, this));
}

void ReaderTopBar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.fillRect(rect(), colors.background);
    p.fillRect(QRect(0, height() - 1, width(), 1), colors.border);
}
