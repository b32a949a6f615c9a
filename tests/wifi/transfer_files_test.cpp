/*
 * Pins down the helpers behind the transfer server with tables of input and expected output:
 * accepted types, upload names and folders, page assets, content types, the filled page template
 * and the choice of the advertised address. The tests call the functions directly, without a
 * server. Bad upload names and unknown assets come back as an empty optional, whereas a template
 * that is not UTF-8 and an empty interface list throw AppError. The template tests switch the
 * interface language, which is shared state.
 */
#include "app/core/app_error.h"
#include "book/wifi/local_address.h"
#include "book/wifi/transfer_files.h"
#include "i18n/paired_text.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(TransferFiles, AcceptedTypesInTheirOrder)
{
    // The order matters because the page template writes the types out in this sequence.
    EXPECT_EQ(transferAcceptedTypes().join(QLatin1Char(',')),
              QStringLiteral("epub,pdf,txt,mobi,azw3,azw,ttf,otf,ttc,jpg,jpeg,png"));
}

TEST(TransferFiles, UploadNames)
{
    // Only the part after the last slash or backslash counts, so "a/b\c.txt" gives "c.txt".
    // Nothing is left of "dir/", and dot names or control characters reject the name instead of
    // being cleaned up.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"book.epub", QStringLiteral("book.epub")},
        {"C:\\Users\\me\\book.epub", QStringLiteral("book.epub")},
        {"../../etc/passwd.txt", QStringLiteral("passwd.txt")},
        {"a/b\\c.txt", QStringLiteral("c.txt")},
        {"书名 (1).txt", QStringLiteral("书名 (1).txt")},
        {".hidden.txt", QStringLiteral(".hidden.txt")},
        {"", std::nullopt},
        {"dir/", std::nullopt},
        {".", std::nullopt},
        {"x/..", std::nullopt},
        {"..", std::nullopt},
        {"a\nb.txt", std::nullopt},
        {"a\tb.txt", std::nullopt},
        {"a\x7f.txt", std::nullopt},
        {"a\xc2\x85.txt", std::nullopt}, // U+0085, a C1 control
    };
    for (const auto &[sent, expected] : cases)
        EXPECT_EQ(uploadFileName(QString::fromUtf8(sent)), expected) << sent;
    // A NUL would end the C strings in the table early, so this name is put together separately.
    EXPECT_EQ(uploadFileName(QStringLiteral("a") + QChar(0) + QStringLiteral(".txt")), std::nullopt);
}

TEST(TransferFiles, TypeTestIgnoresCase)
{
    const QStringList types = transferAcceptedTypes();
    // The name only has to end in a type, with or without a dot before it; "epub." fails because
    // it ends in the dot.
    const std::pair<const char *, bool> cases[] = {
        {"Book.EPUB", true}, {"notes.txt", true}, {"font.TTF", true}, {"cover.Png", true}, {"x.azw3", true},
        {"xttf", true}, // a plain suffix test, as the import's own
        {"doc.docx", false}, {"archive.zip", false}, {"epub.", false},
    };
    for (const auto &[name, accepted] : cases)
        EXPECT_EQ(hasAcceptedType(QString::fromUtf8(name), types), accepted) << name;
    // An empty type list means no restriction.
    EXPECT_TRUE(hasAcceptedType(QStringLiteral("anything.bin"), {}));
}

TEST(TransferFiles, UploadFoldersAreFreshAndGoAway)
{
    const QString root = testenv::makeTempDir() + QStringLiteral("/transfer");
    const QString a = makeUploadFolder(root);
    const QString b = makeUploadFolder(root);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QDir(a).isEmpty());
    QFile file(a + QStringLiteral("/x.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The path of the file is given, yet its whole upload folder goes.
    discardUpload(a + QStringLiteral("/x.txt"));
    EXPECT_FALSE(QDir(a).exists());
    // Discarding the same upload twice must be harmless, as its folder is already gone.
    EXPECT_NO_THROW(discardUpload(a + QStringLiteral("/x.txt")));
    // The neighbouring folder under the same root is kept.
    EXPECT_TRUE(QDir(b).exists());
}

TEST(TransferFiles, AssetsComeOnlyFromTheFixedList)
{
    for (const char *name : {"index.html", "upload.js", "style.css"})
        EXPECT_TRUE(transferAsset(QString::fromLatin1(name)).has_value()) << name;
    // Names must match exactly, so changes of case, leading slashes, parent steps and resource
    // paths find nothing.
    for (const char *name : {"", "INDEX.HTML", "nope.js", "../index.html", "/index.html", "web/index.html",
                             ":/assets/web/index.html", "index.html/"})
        EXPECT_FALSE(transferAsset(QString::fromLatin1(name)).has_value()) << name;
}

TEST(TransferFiles, ContentTypeByLowerCasedExtension)
{
    // The extension is taken from the last path segment: "/dir.js/file" has none and falls back to
    // the general binary type, as does the unlisted "json".
    const std::pair<const char *, const char *> cases[] = {
        {"index.html", "text/html"},      {"/a/app.JS", "application/javascript"}, {"s.css", "text/css"},
        {"i.png", "image/png"},           {"favicon.ico", "image/x-icon"},         {"data.json", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto &[path, type] : cases)
        EXPECT_EQ(mimeTypeForPath(QString::fromLatin1(path)), QByteArray(type)) << path;
}

TEST(TransferFiles, PageTemplateIsFilled)
{
    const QByteArray page = "<html lang=\"<!-- language -->\"><p><!-- supportFileType --></p>"
                            "<input accept=\"*/*\"><input accept=\"*/*\"><!-- language --></html>";
    setChineseInterface(false);
    const QString en = QString::fromUtf8(fillTransferPageTemplate(page, transferAcceptedTypes()));
    // The visible text names just the six book types, while both accept attributes get all twelve
    // with dots. Every occurrence of a placeholder is replaced, as the two language marks show.
    EXPECT_EQ(en, QStringLiteral("<html lang=\"en\"><p>epub、pdf、txt、mobi、azw3、azw</p>"
                                 "<input accept=\".epub,.pdf,.txt,.mobi,.azw3,.azw,.ttf,.otf,.ttc,.jpg,.jpeg,.png\">"
                                 "<input accept=\".epub,.pdf,.txt,.mobi,.azw3,.azw,.ttf,.otf,.ttc,.jpg,.jpeg,.png\">en</html>"));
    setChineseInterface(true);
    EXPECT_TRUE(QString::fromUtf8(fillTransferPageTemplate(page, {})).startsWith(QStringLiteral("<html lang=\"zh\">")));
    // Put back to English, since the setting outlives this test.
    setChineseInterface(false);
    // The byte 0xff cannot occur in UTF-8.
    EXPECT_THROW(fillTransferPageTemplate("bad \xff utf-8", {}), AppError);

    // The shipped page carries every placeholder the server fills.
    const QString shipped = QString::fromUtf8(*transferAsset(QStringLiteral("index.html")));
    // Without these exact strings in the page, filling it would silently change nothing.
    for (const char *placeholder : {"<!-- supportFileType -->", "<!-- language -->", "accept=\"*/*\""})
        EXPECT_TRUE(shipped.contains(QString::fromLatin1(placeholder))) << placeholder;
}

TEST(LocalAddress, PrefersWifiThenWiredOverBridges)
{
    using T = QNetworkInterface::InterfaceType;
    struct Case {
        const char *what;
        QList<InterfaceAddresses> interfaces;
        QString expected;
    };
    // Bridges report the Ethernet type as well, so type alone cannot rank them below a real card;
    // the name has to count. The name also makes "wlan0" win in the second case although its type
    // is unknown.
    const Case cases[] = {
        {"wifi after bridges",
         {{"docker0", T::Ethernet, {"172.17.0.1"}}, {"virbr0", T::Ethernet, {"192.168.122.1"}},
          {"wlp2s0", T::Wifi, {"192.168.1.20"}}},
         "192.168.1.20"},
        {"wifi before wired", {{"enp3s0", T::Ethernet, {"10.0.0.5"}}, {"wlan0", T::Unknown, {"10.0.1.7"}}}, "10.0.1.7"},
        {"wired over a bridge", {{"br-1a2b", T::Ethernet, {"172.18.0.1"}}, {"eth0", T::Ethernet, {"192.0.2.2"}}},
         "192.0.2.2"},
        {"ethernet type over others", {{"tun0", T::Virtual, {"10.8.0.2"}}, {"lan", T::Ethernet, {"10.1.1.1"}}}, "10.1.1.1"},
        {"skips unusable addresses", {{"wlan0", T::Wifi, {"169.254.3.3", "127.0.0.9", "192.168.0.4"}}}, "192.168.0.4"},
        {"first of the first otherwise", {{"tun0", T::Virtual, {"10.8.0.2"}}, {"ppp0", T::Ppp, {"10.9.0.1"}}}, "10.8.0.2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pickAdvertisedAddress(c.interfaces), c.expected) << c.what;
    // With no interface there is no address to advertise, and the caller gets an error, not an
    // empty string.
    EXPECT_THROW(pickAdvertisedAddress({}), AppError);
}
