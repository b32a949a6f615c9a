/*
 * Carries a book from opening to closing in one widget, whose stacked layout shows the loading
 * view, the reader page or an error. The constructor puts up the loading view, starts the opening
 * and lets its outcome lead to showOpened or showFailed. The drawn back button leaves the reader
 * at once, while the mouse and key back actions go through back(). The destructor closes the
 * session.
 */
#include "view/page/reader/ui/reader_screen.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/router/app_router.h"
#include "theme/kit_theme.h"
#include "view/page/reader/page/page_controller.h"
#include "view/page/reader/reader_notices.h"
#include "view/widgets/page_scaffold.h"
#include "view/page/reader/reader_session.h"
#include "view/page/reader/ui/reader_focus.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/widgets/icons.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A turning arc of the theme's primary colour, 50 px.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(50, 50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // A step of 12 degrees every 30 ms makes a full turn in 30 ticks, about 0.9 s; the
            // modulo keeps the angle between 0 and 348.
            m_angle = (m_angle + 12) % 360;
            update();
        });
        m_timer.start(30);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(currentAppTheme().colors.primary, 4, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts sixteenths of a degree, counter-clockwise, so the negated start turns the
        // arc clockwise and 270 * 16 leaves a quarter of the circle open. The inset of 4 leaves
        // room for the pen, which reaches 2 px beyond the path.
        p.drawArc(QRectF(4, 4, 42, 42), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QPushButton *backButton(QWidget *parent, std::function<void()> onBack)
{
    auto *b = new QPushButton(QStringLiteral("arrow_back"), parent);
    b->setObjectName(QStringLiteral("ReaderBackButton"));
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setProperty("iconButton", true);
    b->setFont(materialIconFont(24));
    b->setFixedSize(36, 36);
    // Placed by hand and not through the parent's layout, so it keeps its corner while the layout
    // arranges the rest.
    b->move(20, 20);
    QObject::connect(b, &QPushButton::clicked, b, [onBack = std::move(onBack)] {
        runReaderAction(QStringLiteral("Reader"), QStringLiteral("leaving the reader failed"), onBack);
    });
    return b;
}

void leaveReader() { exitReader(); }

} // namespace

QWidget *newReaderSpinner(QWidget *parent) { return new Spinner(parent); }

ReaderScreen::ReaderScreen(const BookEntry &book, const std::optional<BookNotes> &bookmark, QWidget *parent)
    : QWidget(parent), m_pageController(new PageController(this)), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("ReaderScreen"));
    m_loading = new QWidget(this);
    auto *centre = new QVBoxLayout(m_loading);
    centre->addWidget(newReaderSpinner(m_loading), 0, Qt::AlignCenter);
    backButton(m_loading, leaveReader);
    m_stack->addWidget(m_loading);
    m_session = openEpubReader(book, bookmark, m_pageController);
    whenDone(
        m_session->opened, this, [this] { showOpened(); },
        [this](const std::exception_ptr &error) { showFailed(error); });
}

// If the book never opened, m_index is null and the delete does nothing. Left to QWidget, the page
// would be deleted as a child only after this body, and so after closeReader.
ReaderScreen::~ReaderScreen()
{
    // The reader page goes first: it holds the open book's objects until the scope is popped.
    delete m_index.data();
    closeReader(m_session);
}

bool ReaderScreen::isLoading() const { return m_stack->currentWidget() == m_loading; }

void ReaderScreen::showOpened()
{
    runReaderAction(QStringLiteral("Reader"), QStringLiteral("showing the reader failed"), [&] {
        // The opening can finish after the session was closed; no page is built then and the
        // loading view stays.
        if (m_session->closed)
            return;
        m_index = new ReaderIndex(this);
        m_stack->addWidget(m_index);
        m_stack->setCurrentWidget(m_index);
        focusReaderPage();
    });
}

void ReaderScreen::showFailed(const std::exception_ptr &error)
{
    // The leading :: picks the free function; the member errorText() would hide it here.
    m_error = ::errorText(error);
    Logger::get(QStringLiteral("Reader")).error(QStringLiteral("Reader Load Error ") + m_error, error);
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    auto *label = new QLabel(m_error, page);
    label->setObjectName(QStringLiteral("ReaderErrorText"));
    // Plain text shows the message literally; by default a QLabel would render text that looks
    // like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, currentAppTheme().colors.destructive);
    label->setPalette(palette);
    column->addWidget(label, 1);
    // Made after the label so that it lies above it: the label fills the page's layout and would
    // otherwise cover the button.
    backButton(page, leaveReader);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

void ReaderScreen::back()
{
    if (readerPanelVisible().value())
        closeReaderPanel();
    else
        exitReader();
}

void ReaderScreen::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        runReaderAction(QStringLiteral("Reader"), QStringLiteral("back action failed"), [this] { back(); });
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ReaderScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Back) {
        event->accept();
        runReaderAction(QStringLiteral("Reader"), QStringLiteral("back action failed"), [this] { back(); });
        return;
    }
    QWidget::keyPressEvent(event);
}
