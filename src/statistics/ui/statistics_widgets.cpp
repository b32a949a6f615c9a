/*
 * Supplies the parts a statistics page is put together from: a watch that asks for reloads, a
 * scrolling column, a painted card, a tile for one figure and the formatting of counts with their
 * units. The watch leads its sources into one short timer; the owner's callback takes a
 * generation, reads and marks it shown, and settled() compares the two numbers. countQuantity()
 * and speedQuantity() make values that a tile can show.
 */
#include "statistics/ui/statistics_widgets.h"

#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/schema.h"
#include "i18n/locale_settings.h"
#include "settings/private_books.h"
#include "theme/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

StatisticsChangeWatch::StatisticsChangeWatch(QObject *parent, std::function<void()> reload)
    : QObject(parent), m_reload(std::move(reload))
{
    // start() on a running timer begins the wait again, so a burst gives one reload: writes at 0,
    // 20 and 40 ms lead to a single call at about 90 ms.
    m_timer.setSingleShot(true);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_reload(); });
    connect(&PrivateBooks::instance(), &PrivateBooks::hiddenChanged, this, [this] { m_timer.start(); });
    if (AppDatabase *db = ServiceLocator::instance().tryGet<AppDatabase>()) {
        // The watched query is only a trigger: the figures are read on a worker.
        m_subscription = db->watch<int>({ tables::readRecord, tables::book, tables::bookNotes }, [] { return 0; })
                             .listen([this](const int &) { m_timer.start(); });
    } else {
        // Without a database there is no stream to start the timer, so it is started here and the
        // first reload still comes.
        m_timer.start();
    }
}

QVBoxLayout *addScrollingColumn(QVBoxLayout *root)
{
    auto *scroll = new QScrollArea;
    // Lets the body follow the viewport's width instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    return column;
}

StatisticsCard::StatisticsCard(const QString &title, QWidget *parent) : QFrame(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(12);
    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(8);
    auto *heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    m_titleRow->addWidget(heading, 1);
    heading->setVisible(!title.isEmpty());
    column->addLayout(m_titleRow);
    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    column->addLayout(m_body);
}

void StatisticsCard::addTitleWidget(QWidget *widget) { m_titleRow->addWidget(widget); }

void StatisticsCard::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentAppTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(theme.colors.border);
    p.setBrush(theme.colors.card);
    // The inset of half a pixel centres the one-pixel border on whole pixels, which keeps it sharp
    // and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.radius * 1.5, theme.radius * 1.5);
}

QuantityTile::QuantityTile(const QString &caption, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    // The colour is looked up inside the callback, so each run takes it from the theme current at
    // that time.
    followAppTheme(label, [label] {
        QPalette muted = label->palette();
        muted.setColor(QPalette::WindowText, currentAppTheme().colors.mutedForeground);
        label->setPalette(muted);
    });
    column->addWidget(label);
    m_value = new QLabel;
    m_value->setTextFormat(Qt::RichText);
    column->addWidget(m_value);
}

void QuantityTile::setQuantity(const FormattedQuantity &quantity)
{
    m_quantity = quantity;
    m_value->setText(quantityRichText(quantity, 22, QColor()));
}

FormattedQuantity countQuantity(qint64 count, const char *pluralUnitKey)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    // The gap belongs to the unit's text, not to the number; Chinese sets the unit without one.
    const QString gap = tr->isChinese() ? QString() : QStringLiteral(" ");
    return newFormattedQuantity(QString::number(count), gap + tr->keyPlural(pluralUnitKey, count));
}

FormattedQuantity speedQuantity(qint64 wordsPerMinute)
{
    FormattedQuantity q = countQuantity(wordsPerMinute, "unit_words");
    // Joined to the last part, so the quantity must have at least one part and the added text
    // shares that part's style.
    q.parts.last().text += currentTranslations()->keyText("statistics_card_per_minute");
    return q;
}
