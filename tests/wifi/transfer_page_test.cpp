/*
 * Drives WifiTransferPage as a user would, clicking child widgets found by object name and
 * comparing the label, clipboard, opened address and QR code with what the page's own server
 * reports. The server comes up after the page is built, so a test that needs the address first
 * pumps events until page.address() has a value. The last tests cover the server's life, which
 * ends with the page, the fallback when the port is taken, and building the page from a route.
 */
#include "app/router/route_args.h"
#include "app/ui/route_pages.h"
#include "book/wifi/ui/qr_code_view.h"
#include "book/wifi/ui/wifi_transfer_page.h"
#include "i18n/paired_text.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "view/widgets/toast.h"
#include "wifi_test_util.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace wifitest;

namespace {

// Stands in for the browser. QDesktopServices calls the handler by its slot name, so the class
// needs Q_OBJECT and a slot called "open"; the moc include at the end of the file belongs to it.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class TransferPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts are the English ones, such as "Unknown" and "Copied to clipboard".
        setChineseInterface(false);
        testenv::useFreshSettingsStore();
    }
    // Pages are handed this queue; as a fixture member it outlives the pages made inside a test
    // body.
    ImportQueue queue{ImportQueueHandlers{}};
};

// findChild gives null when no label has this object name, so renaming the widget breaks the tests
// at the first use.
QLabel *addressLabel(WifiTransferPage &page) { return page.findChild<QLabel *>(QStringLiteral("address")); }
QPushButton *button(WifiTransferPage &page, const char *name)
{
    return page.findChild<QPushButton *>(QString::fromLatin1(name));
}

} // namespace

TEST_F(TransferPageTest, ShowsUnknownUntilTheServerRunsThenItsAddress)
{
    WifiTransferPage page(QStringLiteral("all"), queue);
    page.show();
    // No events have been run yet, so the server has not reported an address.
    EXPECT_EQ(addressLabel(page)->text(), QStringLiteral("Unknown"));
    EXPECT_FALSE(page.address().has_value());

    // Before the address is known the buttons do nothing.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    UrlCatcher catcher;
    // Catches http addresses before a real browser opens. The handler is process-wide and points
    // to the local catcher, so it is unset at the end of the test.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    for (const char *name : {"copyAddress", "openLocally", "showQrCode"})
        QTest::mouseClick(button(page, name), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_EQ(page.qrDialog(), nullptr);

    ASSERT_TRUE(pumpUntil([&] { return page.address().has_value(); }));
    const QString url = page.server().url();
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(url.endsWith(QStringLiteral(":%1/%2/").arg(page.server().port()).arg(page.server().token())));
    EXPECT_EQ(addressLabel(page)->text(), url);

    // Capturing starts here, so the token check below covers the records of the copy and open
    // clicks.
    testenv::LogCapture logs;
    setToastHost(&page);
    setToastTheme({Qt::black, Qt::white, Qt::blue, Qt::gray, true});
    QTest::mouseClick(button(page, "copyAddress"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), url);
    ASSERT_EQ(ToastWidget::shown().size(), 1);
    EXPECT_EQ(ToastWidget::shown()[0]->message(), QStringLiteral("Copied to clipboard"));
    // The host is the local page, so the pointer is cleared before the page goes.
    setToastHost(nullptr);
    QTest::mouseClick(button(page, "openLocally"), Qt::LeftButton);
    // Exactly one entry: the click made before the address was known left nothing behind.
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(url)});
    // The log gets the public address, which lacks the token, while the browser gets the full one.
    EXPECT_TRUE(logs.contains(QStringLiteral("打开浏览器: ") + page.server().publicAddress(), LogLevel::Debug));
    for (const LogRecord &record : logs.records())
        EXPECT_FALSE(record.message.contains(page.server().token()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST_F(TransferPageTest, QrCodeDialogCarriesTheAddress)
{
    WifiTransferPage page(QStringLiteral("all"), queue);
    page.resize(800, 600);
    page.show();
    ASSERT_TRUE(pumpUntil([&] { return page.address().has_value(); }));
    QTest::mouseClick(button(page, "showQrCode"), Qt::LeftButton);
    ASSERT_NE(page.qrDialog(), nullptr);
    // Lets pending show and layout events run before the sizes are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.qrDialog()->width(), 300);
    auto *code = page.qrDialog()->findChild<QrCodeView *>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->size(), QSize(268, 268));
    EXPECT_EQ(code->text(), *page.address());

    // A separate reader proves that the drawn code can be scanned; the checks above do not need
    // it.
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty())
        GTEST_SKIP() << "zbarimg is not installed";
    const QString png = testenv::makeTempDir() + QStringLiteral("/qr.png");
    ASSERT_TRUE(code->grab().save(png));
    // --raw prints the bare content without the symbol type, followed by a line break that
    // trimmed() removes.
    const ProcessResult decoded = runProcess(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), png});
    EXPECT_EQ(QString::fromUtf8(decoded.out).trimmed(), *page.address());
}

TEST_F(TransferPageTest, ClosingThePageClosesThePort)
{
    auto page = std::make_unique<WifiTransferPage>(QStringLiteral("all"), queue);
    ASSERT_TRUE(pumpUntil([&] { return page->address().has_value(); }));
    const quint16 port = page->server().port();
    const QByteArray request = "GET /" + page->server().token().toLatin1() + "/ HTTP/1.1\r\nHost: localhost:" +
        QByteArray::number(port) + "\r\n\r\n";
    EXPECT_EQ(exchange(port, request).status, 200);
    // Destroying the page must take its server along: the same request can then no longer even
    // connect.
    page.reset();
    EXPECT_FALSE(exchange(port, request).connected);

    // Coming back makes a new server with a token of its own.
    WifiTransferPage again(QStringLiteral("all"), queue);
    ASSERT_TRUE(pumpUntil([&] { return again.address().has_value(); }));
    // "GET /" is 5 bytes long and the token 32, so mid(5, 32) cuts the old token out of the
    // request.
    EXPECT_NE(again.server().token().toLatin1(), request.mid(5, 32));
}

TEST_F(TransferPageTest, TakenPortShowsThePortTheSystemChose)
{
    QTcpServer blocker;
    // Something else may hold the port for a while, so listening is retried for up to two minutes.
    // The page is built after that, while blocker still holds the port.
    ASSERT_TRUE(pumpUntil([&] { return blocker.listen(QHostAddress::AnyIPv4, kTransferPort); }, 120000));
    WifiTransferPage page(QStringLiteral("all"), queue);
    ASSERT_TRUE(pumpUntil([&] { return page.address().has_value(); }));
    EXPECT_NE(page.server().port(), kTransferPort);
    EXPECT_TRUE(addressLabel(page)->text().contains(QStringLiteral(":%1/").arg(page.server().port())));
}

TEST_F(TransferPageTest, RouteBuildsThePageWithItsTag)
{
    AppRouter router;
    const RouteData route{1, routes::WifiTransferRoute, WifiTransferRouteArgs{std::nullopt, QStringLiteral("tag-9")}};
    // The factory is looked up by route name and then called with the route data; the unique_ptr
    // takes over the widget.
    std::unique_ptr<QWidget> page(routePageFactory(routes::WifiTransferRoute)(route, router));
    auto *transfer = dynamic_cast<WifiTransferPage *>(page.get());
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->tagId(), QStringLiteral("tag-9"));
}

#include "transfer_page_test.moc"
