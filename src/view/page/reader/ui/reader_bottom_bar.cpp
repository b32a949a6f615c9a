/*
 * Draws the reader's bottom bar: chapter buttons and a progress slider in a strip, with a badge
 * above the slider's handle during a drag. The slider widget does not know the badge; it hands
 * positions to a callback given at construction, and the bar shows the badge for a position and
 * hides it for an empty optional. The controller is looked up on each use, so the widgets can also
 * be built without one and then show empty values. Page changes and a changed processType come
 * back through refresh, which rewrites the slider and button states.
 */
#include "view/page/reader/ui/reader_bottom_bar.h"

#include "view/page/reader/auto_pager.h"
#include "view/page/reader/ui/auto_read_panel.h"

#include "app/core/service_locator.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_data.h"
#include "theme/kit_theme.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_progress.h"
#include "view/widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The result may be null, so callers test it before use.
ReaderController *openController() { return ServiceLocator::instance().tryGet<ReaderController>(); }

QToolButton *chapterButton(const QString &name, const QString &icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(icon);
    b->setFont(materialIconFont(22));
    b->setAutoRaise(true);
    b->setFixedSize(32, 32);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

ReaderPositionBadge::ReaderPositionBadge(QWidget *parent)
    : QWidget(parent), m_title(new QLabel(this)), m_counter(new QLabel(this))
{
    setObjectName(QStringLiteral("ReaderPositionBadge"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(2);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    // Room for two text lines and 2 pixels more; a longer title is cut off there instead of making
    // the badge taller.
    m_title->setMaximumHeight(m_title->fontMetrics().lineSpacing() * 2 + 2);
    m_counter->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    column->addWidget(m_counter);
    setMaximumWidth(320);
}

void ReaderPositionBadge::setPosition(const ReaderPosition &position)
{
    m_title->setText(position.title);
    // The index counts from zero: index 4 with a total of 20 reads "5/20".
    m_counter->setText(QStringLiteral("%1/%2").arg(position.index + 1).arg(position.total));
}

QString ReaderPositionBadge::titleText() const { return m_title->text(); }
QString ReaderPositionBadge::counterText() const { return m_counter->text(); }

void ReaderPositionBadge::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colors.border);
    p.setBrush(colors.background);
    // The half-pixel inset puts the one-pixel border on whole pixels; without it the antialiased
    // line would blur and be clipped at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

ProgressSlider::ProgressSlider(std::function<void(std::optional<ReaderPosition>)> report, QWidget *parent)
    : QWidget(parent), m_report(std::move(report)),
      m_previous(chapterButton(QStringLiteral("previousChapter"), QStringLiteral("skip_previous"), this)),
      m_next(chapterButton(QStringLiteral("nextChapter"), QStringLiteral("skip_next"), this)),
      m_slider(new QSlider(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("ProgressSlider"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_slider, 1);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setTracking(true);
    // Builds a click handler that holds only the signed step. The controller is fetched at the
    // click, so the handler keeps no pointer to one that may have gone since.
    auto step = [](int by) {
        return [by] {
            if (ReaderController *controller = openController())
                runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("chapter step failed"),
                                [controller, by] { stepChapter(*controller, by); });
        };
    };
    connect(m_previous, &QToolButton::clicked, this, step(-1));
    connect(m_next, &QToolButton::clicked, this, step(1));
    // Only a held handle reports; a value that changes without a drag must not bring up the badge.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (m_slider->isSliderDown())
            reportAt(v);
    });
    // A press alone changes no value, so it reports the current position itself and the badge
    // appears before the first movement.
    connect(m_slider, &QSlider::sliderPressed, this, [this] { reportAt(m_slider->value()); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        // Taken first and captured by value, because the move can change the page, and refresh
        // then sets the slider to another value.
        const int position = m_slider->value();
        if (m_report)
            m_report(std::nullopt);
        if (ReaderController *controller = openController())
            runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("progress move failed"),
                            [controller, position] { progressGoTo(*controller, currentReaderConfig().processType, position); });
    });
    // The notifier is a plain callback with an id, not a Qt connection, so it does not end with
    // this widget: the QPointer guards a late call and the destructor removes it by that id.
    if (ReaderController *controller = openController()) {
        QPointer<ProgressSlider> self(this);
        m_listener = controller->addPageChangeNotifier([self] {
            if (self)
                self->refresh();
        });
    }
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                if (previous.processType != next.processType)
                    refresh();
            });
    refresh();
}

ProgressSlider::~ProgressSlider()
{
    // -1 means that no notifier was added. The controller is looked up again because it may be
    // gone before the widget.
    if (m_listener >= 0)
        if (ReaderController *controller = openController())
            controller->removeListener(m_listener);
}

void ProgressSlider::refresh()
{
    ReaderController *controller = openController();
    const PageDataPtr data = controller ? controller->currentPageData() : nullptr;
    const int chapters = controller ? int(controller->bookChapters().size()) : 0;
    const ProgressRowValues values = data ? progressRowValues(currentReaderConfig().processType, *data, chapters)
                                          : ProgressRowValues{};
    // Setting the range or value would otherwise emit valueChanged, and during a drag that would
    // report a position the user did not choose.
    const QSignalBlocker block(m_slider);
    // Positions run from 0, so a total of 12 gives 0 to 11; a total of 0 gives 0 to 0 rather than
    // a negative end.
    m_slider->setRange(0, std::max(0, values.total - 1));
    // While the handle is held the user's position wins over a page change that arrives in
    // between.
    if (!m_slider->isSliderDown())
        m_slider->setValue(values.value);
    const int chapter = controller ? currentChapterIndex(*controller) : 0;
    // With no chapters both buttons are off: 0 > 0 and 0 < -1 are both false.
    m_previous->setEnabled(chapter > 0);
    m_next->setEnabled(chapter < chapters - 1);
}

// Turns a slider position into the badge's label, index and total without moving the reader.
// Nothing is reported without a callback, a controller or a current page.
void ProgressSlider::reportAt(int position)
{
    ReaderController *controller = openController();
    if (!m_report || !controller)
        return;
    const PageDataPtr data = controller->currentPageData();
    if (!data)
        return;
    const ProcessType type = currentReaderConfig().processType;
    // Gives the reference below a lasting empty list to bind to while the controller has no
    // layout.
    static const std::vector<SectionLayoutInfo> none;
    const std::vector<SectionLayoutInfo> &infos = controller->layout() ? controller->layout()->sectionInfos() : none;
    const ProgressRowValues values = progressRowValues(type, *data, int(controller->bookChapters().size()));
    m_report(ReaderPosition{ progressLabelOf(type, position, *data, controller->bookChapters(), infos), position,
                             values.total });
}

ReaderBottomBar::ReaderBottomBar(QWidget *parent)
    : QWidget(parent), m_badge(new ReaderPositionBadge(this)), m_strip(new QWidget(this)), m_progress(nullptr)
{
    setObjectName(QStringLiteral("ReaderBottomBar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The badge rides above the slider's handle: its row keeps the room, the badge moves in it.
    m_badgeRow = new QWidget(this);
    // The badge belongs to the row but to no layout, so placeBadge can set its geometry freely.
    m_badge->setParent(m_badgeRow);
    column->addWidget(m_badgeRow);
    m_badgeRow->hide();
    m_badge->hide();
    auto *strip = new QHBoxLayout(m_strip);
    strip->setContentsMargins(16, 8, 16, 8);
    m_progress = new ProgressSlider(
        [this](std::optional<ReaderPosition> position) {
            if (position)
                m_badge->setPosition(*position);
            // Both are switched: the badge for its own visibility, the row so that it takes up
            // height only during a drag. The text is set before this, since placeBadge measures
            // it.
            m_badge->setVisible(position.has_value());
            m_badgeRow->setVisible(position.has_value());
            placeBadge();
            updateGeometry();
        },
        m_strip);
    // The pager is looked up once, here; a bar built without one keeps m_autoRead null. The panel
    // is added before the progress row and so stands to its left.
    if (AutoPagerController *pager = AutoPagerController::current()) {
        m_autoRead = new AutoReadPanel(pager, m_strip);
        strip->addWidget(m_autoRead, 1);
        auto follow = [this](AutoPagerStatus status) {
            m_autoRead->setVisible(status != AutoPagerStatus::none);
            updateGeometry();
        };
        connect(pager, &AutoPagerController::statusChanged, this, follow);
        // The signal tells only of later changes, so the present status is applied by hand.
        follow(pager->status());
    }
    strip->addWidget(m_progress, 1);
    m_strip->setAutoFillBackground(false);
    column->addWidget(m_strip);
}

void ReaderBottomBar::placeBadge()
{
    // Asks whether the badge would show inside the bar, even if the bar itself is not on screen.
    // It also ends early calls before m_progress is needed.
    if (!m_badge->isVisibleTo(this))
        return;
    const QSize size = m_badge->sizeHint().boundedTo(m_badge->maximumSize());
    m_badgeRow->setFixedHeight(size.height());
    QSlider *slider = m_progress->slider();
    // The option is filled by hand because QSlider's own initStyleOption is protected. The style
    // needs range, position and orientation to tell where the handle lies.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const int centre = slider->mapTo(this, handle.center()).x();
    // Centres the badge on the handle and keeps 8 pixels free at the sides. In a bar 400 wide, a
    // badge 120 wide over a centre of 380 would start at 320 and is held at 272. The inner max
    // keeps the upper bound from falling below the lower one, which std::clamp forbids, when the
    // bar is too narrow.
    const int x = std::clamp(centre - size.width() / 2, 8, std::max(8, width() - size.width() - 8));
    m_badge->setGeometry(x, 0, size.width(), size.height());
}

void ReaderBottomBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

void ReaderBottomBar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    // Only the strip is filled, with a one-pixel line along its top; the badge's row above it is
    // left unpainted.
    const QRect strip = m_strip->geometry();
    p.fillRect(strip, colors.background);
    p.fillRect(QRect(strip.left(), strip.top(), strip.width(), 1), colors.border);
}

void ReaderBottomBar::hideEvent(QHideEvent *event)
{
    // Hiding the menu discards the badge.
    m_badge->hide();
    m_badgeRow->hide();
    QWidget::hideEvent(event);
}
