// A real browser loads the upload page from the advertised address and sends a book through its
// form. Needs the chromium and chromium-driver packages; skips without them.
#include "i18n/paired_text.h"
#include "support/test_env.h"
#include "wifi_test_util.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace wifitest;
using json = nlohmann::json;

namespace {

// The W3C WebDriver protocol spoken to chromedriver.
class WebDriver {
public:
    explicit WebDriver(quint16 port) : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port)) {}

    // Runs the event loop until the reply is finished, because the network manager makes progress
    // only there. The whole reply is returned; WebDriver puts its answer under a "value" member,
    // which callers unpack themselves.
    json call(const QByteArray &method, const QString &path, const json &body = json::object())
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // A WebDriver POST needs a JSON object even when it has nothing to say, hence the empty
        // object as the default body.
        const QByteArray payload = method == "GET" || method == "DELETE" ? QByteArray()
                                                                          : QByteArray::fromStdString(body.dump());
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, payload);
        pumpUntil([&] { return reply->isFinished(); }, 120000);
        const QByteArray text = reply->readAll();
        reply->deleteLater();
        // With exceptions turned off, text that is not JSON, such as the empty body after a
        // refused connection, becomes a discarded value and is returned as null.
        const json parsed = json::parse(text.toStdString(), nullptr, false);
        return parsed.is_discarded() ? json() : parsed;
    }

    bool ready()
    {
        const json status = call("GET", QStringLiteral("/status"));
        // A null reply contains no member, so polling before the driver listens gives false;
        // value() called on null would throw.
        return status.contains("value") && status["value"].value("ready", false);
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose an unused port. The probe closes on return, which leaves the
    // number for the driver to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Ends the browser session and the driver however the test ends.
struct DriverGuard {
    // Both are held by reference, so the guard must be declared after them; it is then destroyed
    // first.
    QProcess &driver;
    WebDriver &web;
    // Path of the open session, such as /session/abc, or empty as long as there is none to delete.
    QString session;
    ~DriverGuard()
    {
        // The session is deleted while the driver still runs to carry it out; only then is the
        // driver asked to stop.
        if (!session.isEmpty())
            web.call("DELETE", session);
        driver.terminate();
        if (!pumpUntil([&] { return driver.state() == QProcess::NotRunning; }, 10000))
            driver.kill();
        driver.waitForFinished(5000);
    }
};

std::string elementId(const json &found)
{
    // The element reference is the one member of the value, whatever its key.
    const json &value = found.value("value", json::object());
    // An error reply holds several members in its value (error, message, stacktrace), so it fails
    // the size test and gives an empty id.
    if (!value.is_object() || value.size() != 1 || !value.begin()->is_string())
        return {};
    return value.begin()->get<std::string>();
}

} // namespace

TEST(BrowserUpload, HeadlessChromiumUploadsThroughThePageForm)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    const QString driverPath = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
    if (chromium.isEmpty() || driverPath.isEmpty())
        GTEST_SKIP() << "chromium and chromedriver are not installed";
    // The title and the "Done" compared below are the English texts.
    setChineseInterface(false);
    TransferFixture f;
    ASSERT_TRUE(f.server->isListening());

    const quint16 driverPort = freePort();
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(driverPath, {QStringLiteral("--port=%1").arg(driverPort)});
    ASSERT_TRUE(driver.waitForStarted());
    WebDriver web(driverPort);
    DriverGuard guard{driver, web, {}};
    // A started process may not have opened its port yet, so the first command waits for the
    // driver's own ready flag.
    ASSERT_TRUE(pumpUntil([&] { return web.ready(); }));

    // A profile folder of its own keeps the run apart from the user's browser settings.
    json args = {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + testenv::makeTempDir(QStringLiteral("chromium")).toStdString()};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    const json session = web.call("POST", QStringLiteral("/session"),
                                  {{"capabilities",
                                    {{"alwaysMatch",
                                      {{"browserName", "chrome"},
                                       {"goog:chromeOptions", {{"binary", chromium.toStdString()}, {"args", args}}}}}}}});
    // Both lookups have defaults, so a refused session yields an empty id and the assertion prints
    // the driver's answer.
    const std::string id = session.value("value", json::object()).value("sessionId", std::string());
    ASSERT_FALSE(id.empty()) << session.dump();
    const QString s = QStringLiteral("/session/") + QString::fromStdString(id);
    guard.session = s;

    const QByteArray book = txtBook(77);
    const QString bookPath = writeFile(QStringLiteral("Browser Book.TXT"), book);
    web.call("POST", s + QStringLiteral("/url"), {{"url", f.server->url().toStdString()}});
    EXPECT_EQ(web.call("GET", s + QStringLiteral("/title")).value("value", std::string()), "WiFi Transfer");
    const std::string input = elementId(web.call("POST", s + QStringLiteral("/element"),
                                                 {{"using", "css selector"}, {"value", "#file-input"}}));
    const std::string button = elementId(web.call("POST", s + QStringLiteral("/element"),
                                                  {{"using", "css selector"}, {"value", "#upload-button"}}));
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(button.empty());
    const json accept = web.call("GET", s + QStringLiteral("/element/%1/attribute/accept").arg(QString::fromStdString(input)));
    EXPECT_EQ(accept.value("value", std::string()), ".epub,.pdf,.txt,.mobi,.azw3,.azw,.ttf,.otf,.ttc,.jpg,.jpeg,.png");
    // Sending text to a file input selects the file at that path, with no file dialog involved.
    web.call("POST", s + QStringLiteral("/element/%1/value").arg(QString::fromStdString(input)),
             {{"text", bookPath.toStdString()}});
    web.call("POST", s + QStringLiteral("/element/%1/click").arg(QString::fromStdString(button)), json::object());

    std::string result;
    // The click returns before the upload is over, so the page is polled until its first result
    // row has a class; the script returns an empty string until then.
    pumpUntil([&] {
        const json state = web.call("POST", s + QStringLiteral("/execute/sync"),
                                    {{"script", "var r = document.querySelector('#results li');"
                                                "return r && r.className ? r.className + '|' + r.textContent : '';"},
                                     {"args", json::array()}});
        result = state.value("value", std::string());
        return !result.empty();
    });
    EXPECT_EQ(result, "ok|Browser Book.TXTDone");
    EXPECT_TRUE(f.library->rows.contains(md5Upper(book)));
    // The import must leave nothing behind in the transfer folder.
    EXPECT_EQ(entriesBelow(f.transferPath()), QStringList());
}
