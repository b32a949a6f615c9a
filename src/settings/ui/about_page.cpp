/*
 * Builds the about page as a fixed heading above groups of tappable tiles, and carries out the
 * actions behind those tiles. The constructor describes the tiles as plain data, drops those
 * marked as not shown and turns the rest into widgets, so a tap reaches either a captured link or
 * one of the page's public methods. Addresses come from build constants through two small helpers
 * that give an empty string for an unset value, and that emptiness decides whether a tile appears.
 * Results that may arrive late, such as that of the update check, go through guarded pointers
 * because the page can be closed in the meantime.
 */
#include "settings/ui/about_page.h"

#include "app/core/app_folders.h"
#include "app/core/build_info.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/wifi/ui/qr_code_view.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/ui/update_prompt_dialog.h"
#include "settings/update_checker.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/page_header.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// The trailing space belongs to the result, so a comparison with this text must include it. A
// development build with version 1.0.0 and build 1 gives "dev-v1.0.0+1 ".
QString aboutVersionText()
{
    return QString::fromUtf8(isDevelopmentBuild ? "dev-" : "") + QStringLiteral("v") + QString::fromUtf8(appVersion)
        + QLatin1Char('+') + QString::fromUtf8(appBuildNumber) + QLatin1Char(' ');
}

namespace {
QWidget *qrView(const QString &text)
{
    auto *view = new QrCodeView(text);
    view->setFixedSize(268, 268);
    return view;
}

QString address(const char *value) { return QString::fromUtf8(value); }
// Joins the site's base address and a path that brings its own leading slash. An empty base gives
// an empty result instead of a bare "/changelog", because callers test the result for emptiness to
// hide a tile.
QString websitePage(const char *path)
{
    const QString base = address(buildaddress::websiteUrl);
    return base.isEmpty() ? QString() : base + QString::fromUtf8(path);
}

// The program's icon: the picture when the build has one, else the first letter on a square.
class AppIcon : public QWidget {
public:
    AppIcon() { setFixedSize(60, 60); }

protected:
    // The rounded clip is set before either drawing branch, since drawImage fills the whole
    // rectangle and would otherwise show square corners. A picture that fails to load is null and
    // leads to the drawn letter.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        p.setClipPath(path);
        const QImage picture(QStringLiteral(":/assets/icons/app_icon.png"));
        if (!picture.isNull()) {
            p.drawImage(QRectF(rect()), picture);
            return;
        }
        const KitColorScheme &colors = currentAppTheme().colors;
        p.fillPath(path, colors.primary);
        QFont f = font();
        f.setPixelSize(30);
        f.setBold(true);
        p.setFont(f);
        p.setPen(colors.primaryForeground);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("F"));
    }
};
} // namespace

// Runs in three stages: the fixed heading widgets, the table of tiles, then one SettingGroup for
// each inner list that still has rows. The outer layout keeps the page header in place while
// everything in the body scrolls.
AboutPage::AboutPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutPage"));
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageHeader::Options header;
    header.title = tr->keyText("about_title");
    outer->addWidget(new PageHeader(header));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addWidget(new AppIcon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    // "Folimo" in the bold italic letters of the mathematical alphanumeric block.
    auto *name = new QLabel(QString::fromUtf8("\xF0\x9D\x99\x81\xF0\x9D\x99\xA4\xF0\x9D\x99\xA1\xF0\x9D\x99\x9E\xF0\x9D\x99\xA2\xF0\x9D\x99\xA4"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(25);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    auto *version = new QLabel(aboutVersionText());
    version->setObjectName(QStringLiteral("AboutVersion"));
    version->setTextFormat(Qt::PlainText);
    version->setAlignment(Qt::AlignCenter);
    QFont vf = version->font();
    vf.setPixelSize(12);
    version->setFont(vf);
    version->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.mutedForeground.name()));
    column->addWidget(version);

    // Tap handlers that call back into the page capture this pointer, not a bare this. It turns
    // null when the page is destroyed, so a late call does nothing.
    QPointer<AboutPage> self(this);
    // One row of the page as data. A tile with shown set to false never becomes a widget, so its
    // tap handler can be built even from an empty address.
    struct Tile {
        QString title;
        QString icon;
        QColor color;
        bool shown;
        std::function<void()> tap;
    };
    // The returned handler holds its own copy of the address, because it runs long after the
    // constructor's temporaries are gone.
    auto link = [](const QString &url) { return [url] { openUrl(url); }; };
    // Each inner list becomes one visual group, in this order. The update check and the log tile
    // are shown unconditionally, so with every address left empty the first group keeps one row,
    // the third keeps its only row, and the second and fourth vanish.
    const QList<QList<Tile>> groups {
        { { tr->keyText("about_version_history"), QStringLiteral("history"), QColor(0x42, 0xA5, 0xF5),
            !websitePage("/changelog").isEmpty(), link(websitePage("/changelog")) },
          { tr->keyText("about_check_update"), QStringLiteral("system_update"), QColor(0x66, 0xBB, 0x6A), true,
            [self] {
                if (self)
                    self->checkUpdateFromAbout();
            } } },
        { { tr->keyText("about_xiaohongshu"), QStringLiteral("qr_code"), QColor(0xEF, 0x53, 0x50),
            !address(buildaddress::xiaohongshuUrl).isEmpty(),
            [self] {
                if (self)
                    self->showSocialQrDialog();
            } },
          { tr->keyText("about_qq_group"), QStringLiteral("group"), QColor(0x29, 0xB6, 0xF6),
            !address(buildaddress::qqGroupUrl).isEmpty(), link(address(buildaddress::qqGroupUrl)) },
          { tr->keyText("about_wechat_group"), QStringLiteral("forum"), QColor(0x66, 0xBB, 0x6A),
            !address(buildaddress::wechatQrUrl).isEmpty(), link(address(buildaddress::wechatQrUrl)) },
          { tr->keyText("about_feedback"), QStringLiteral("mail"), QColor(0xFF, 0xA7, 0x26),
            !address(buildaddress::supportEmail).isEmpty(),
            [self] {
                if (self)
                    self->sendFeedbackMail();
            } } },
        { { pairedText("分享日志", "Share Log"), QStringLiteral("description"), QColor(0x78, 0x90, 0x9C), true,
            [self] {
                if (self)
                    self->openLogFolder();
            } } },
        { { tr->keyText("about_privacy_policy"), QStringLiteral("privacy_tip"), QColor(0x7E, 0x57, 0xC2),
            !websitePage("/privacy-policy").isEmpty(), link(websitePage("/privacy-policy")) },
          { tr->keyText("about_terms_of_service"), QStringLiteral("gavel"), QColor(0x8D, 0x6E, 0x63),
            !websitePage("/terms-of-service").isEmpty(), link(websitePage("/terms-of-service")) } },
    };
    for (const QList<Tile> &group : groups) {
        QList<QWidget *> rows;
        for (const Tile &t : group)
            if (t.shown)
                rows << new SettingTile(t.title, t.icon, t.color, QString(), nullptr, t.tap);
        // Skipping here, before the spacing is added, keeps a group without rows from leaving an
        // empty box or a double gap of 40 pixels.
        if (rows.isEmpty())
            continue;
        column->addSpacing(20);
        column->addWidget(new SettingGroup(QString(), rows));
    }
    // Takes up spare height, so on a tall window the groups stay at the top instead of spreading
    // out.
    column->addStretch();
    outer->addWidget(verticalScroller(body), 1);
}

// Searches the whole widget tree below the page, so it finds the tiles nested inside groups and
// the scroll area. Hidden entries are absent because no widget was made for them.
QList<SettingTile *> AboutPage::tiles() const { return findChildren<SettingTile *>(); }

// Compares with the displayed title, so the argument must be in the language the page was built
// with. The first match wins, and the result is null when no tile has that title, which includes
// tiles left out of this build.
SettingTile *AboutPage::tile(const QString &title) const
{
    for (SettingTile *t : tiles())
        if (t->titleLabel()->text() == title)
            return t;
    return nullptr;
}

// Gives feedback at once, then stops early if there is no checker or no server. Otherwise it
// leaves the answer to a callback that may run after this method has returned.
void AboutPage::checkUpdateFromAbout()
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    showToast(tr->keyText("start_check_update"));
    UpdateChecker *checker = ServiceLocator::instance().tryGet<UpdateChecker>();
    // The null test must come first, since the service may not be registered and serverConfigured
    // would then be called on nothing.
    if (!checker || !checker->serverConfigured()) {
        showToast(pairedText("未配置更新服务器，无法检查更新", "No update server is configured, updates cannot be checked"));
        return;
    }
    // Both the page and the checker are tracked, because the callback uses the page as the
    // dialog's context and dereferences the checker. If either is gone, the result is dropped
    // without a message.
    QPointer<AboutPage> self(this);
    QPointer<UpdateChecker> owner(checker);
    checker->checkForUpdate(true, [self, owner](UpdateCheckResult result) {
        if (!self || !owner)
            return;
        if (result == UpdateCheckResult::updateAvailable)
            showUpdatePrompt(self, *owner);
        else if (result == UpdateCheckResult::notConfigured)
            showToast(pairedText("未配置更新服务器，无法检查更新",
                                 "No update server is configured, updates cannot be checked"));
        else
            showToast(currentTranslations()->keyText("no_update_available"));
    });
}

// Shows the address as a code to scan instead of opening it. The dialog has no title and no
// buttons, and the 268 pixel code leaves 32 pixels of its 300 pixel width.
void AboutPage::showSocialQrDialog()
{
    auto *dialog = new AppDialog(nullptr, qrView(address(buildaddress::xiaohongshuUrl)), {}, 300);
    dialog->setProperty("dialogMaxWidth", 300.0);
    showModalDialog(this, dialog);
}

// Assembles the link from scheme and path through QUrl, which takes care of characters that need
// escaping, and hands it to the same opener as the web links.
void AboutPage::sendFeedbackMail()
{
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(address(buildaddress::supportEmail));
    openUrl(mail.toString());
}

// Opens the folder, not the log itself, so the user can pick the file to share. The test is on
// app.log because the folder alone may exist with nothing in it to send.
void AboutPage::openLogFolder()
{
    const QString logs = AppFolders::current().logs();
    if (!QFileInfo::exists(logs + QStringLiteral("/app.log"))) {
        showToast(currentTranslations()->keyText("about_no_log"));
        return;
    }
    openLocalPath(logs);
}
