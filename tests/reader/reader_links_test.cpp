/*
 * Checks where a link ends up: web addresses go to the browser, refused ones turn into a toast,
 * and places within the book move the reader. BrowserCatcher and ToastCapture record what happens
 * while they are in scope, so they are created before the links they watch. The first two tests
 * call openWebLink() with no book open; the last one opens a book and compares the current section
 * after each move.
 */
#include "view/page/reader/reader_links.h"

#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/reader_screen.h"

#include "reader_fixture.h"
#include "reader_test_support.h"
#include "support/test_env.h"

#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class ReaderLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override { ServiceLocator::instance().reset(); }
};

TEST_F(ReaderLinksTest, OnlyWebAddressesReachTheBrowser)
{
    readertest::BrowserCatcher browser;
    readertest::ToastCapture toasts;
    EXPECT_TRUE(openWebLink(QStringLiteral("https://example.org/a?b=1")));
    EXPECT_TRUE(openWebLink(QStringLiteral("HTTP://example.org/")));
    for (const char *refused : { "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "ftp://x/y" })
        EXPECT_FALSE(openWebLink(QString::fromLatin1(refused))) << refused;
    // The second address comes back with its scheme in lower case, as QUrl normalises it.
    EXPECT_EQ(browser.opened, (QStringList{ QStringLiteral("https://example.org/a?b=1"), QStringLiteral("http://example.org/") }));
    // One toast for each refused address and none for the two that were opened.
    EXPECT_EQ(toasts.messages.size(), 4);
}

TEST_F(ReaderLinksTest, ARefusedLinkToastsItsAddressInTheInterfaceLanguage)
{
    // The language is shared by the whole process, so the value found here is put back at the end.
    const bool wasChinese = isChineseInterface();
    struct Case {
        bool chinese;
        const char *toast;
    };
    for (const Case &c : { Case { true, "无法打开链接 ftp://x/y" }, Case { false, "Failed to open link ftp://x/y" } }) {
        setChineseInterface(c.chinese);
        // A new capture for each language, so the list holds the message of this case alone.
        readertest::ToastCapture toasts;
        EXPECT_FALSE(openWebLink(QStringLiteral("ftp://x/y")));
        EXPECT_EQ(toasts.messages, QStringList { QString::fromUtf8(c.toast) });
    }
    setChineseInterface(wasChinese);
}

TEST_F(ReaderLinksTest, LinksAndContentsEntriesMoveWithinTheBookAndAreBoundsChecked)
{
    readertest::BrowserCatcher browser;
    const BookEntry book = readertest::importBook(readertest::writeTxtBook(QStringLiteral("链.txt"), 4, 20, QStringLiteral("链")));
    auto screen = readertest::openScreen(book);
    ReaderController &controller = readertest::openController();
    // Four chapters must give at least four sections, or index 2 below would not be an inner
    // section.
    ASSERT_GE(controller.bookSections().size(), 4u);
    auto section = [&] { return controller.currentSection()->sectionIndex; };

    Chapter third;
    third.sectionIndex = 2;
    goToLocation(controller, third, 0.0);
    // The move is not finished when goToLocation() returns, so the section is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return section() == 2; }));

    Chapter outside;
    outside.sectionIndex = 40;
    goToLocation(controller, outside);
    Chapter negative;
    negative.sectionIndex = -1;
    goToLocation(controller, negative);
    // A move that is refused gives no signal to wait for, so any move gets 50 ms to show itself
    // before the section is compared.
    QTest::qWait(50);
    EXPECT_EQ(section(), 2);

    // A web link opens outside and the reader stays.
    goToLink(controller, QStringLiteral("https://example.org/x"), std::nullopt);
    QTest::qWait(50);
    EXPECT_EQ(browser.opened, QStringList{ QStringLiteral("https://example.org/x") });
    EXPECT_EQ(section(), 2);
    // A link that names no section of the book only logs.
    goToLink(controller, QStringLiteral("file:///etc/passwd"), std::nullopt);
    QTest::qWait(50);
    EXPECT_EQ(section(), 2);
    // Still the one address from before: the file link was not handed to the browser.
    EXPECT_EQ(browser.opened.size(), 1);
}

} // namespace

