/*
 * Holds the profile editor, the avatar import it uses and the tab page that leads to the settings
 * sections. The editor works on a copy of the stored profile, which its fields and avatar menu
 * change, and save() writes that copy back in one step. The tab page watches the profile and theme
 * settings and rebuilds its whole content when either changes, so a saved edit reaches its card
 * through the setting and not through a call from the editor.
 */
#include "settings/ui/profile_pages.h"

#include "app/core/app_folders.h"
#include "app/router/route_args.h"
#include "app/ui/bottom_navigation_bar.h"
#include "book/import/cover_thumbnail.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "layout/source/stored_files.h"
#include "app/core/build_info.h"
#include "settings/app_settings.h"
#include "settings/ui/avatar_image.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/route_context.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// One picker for the whole process, built on first use. It is returned by reference so that
// setImagePicker() can replace it; while it is empty, pickProfileAvatar() opens the file dialog.
std::function<QString(QWidget *)> &imagePicker()
{
    static std::function<QString(QWidget *)> picker;
    return picker;
}

// Opens a menu at the press position.
class TapArea : public QWidget {
public:
    explicit TapArea(std::function<void(QPoint)> onTap) : m_onTap(std::move(onTap)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The position is passed in global coordinates, which is what QMenu::popup() expects.
        if (event->button() == Qt::LeftButton && m_onTap)
            m_onTap(event->globalPosition().toPoint());
    }

private:
    std::function<void(QPoint)> m_onTap;
};

// The layout gives the edit to the returned box as its child, so the box owns it; the caller's
// pointer is valid only as long as the box lives.
QWidget *formField(const QString &label, QLineEdit *edit)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *title = new QLabel(label);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    column->addWidget(edit);
    return box;
}
} // namespace

std::optional<QString> importProfileAvatar(const QByteArray &pictureBytes)
{
    // The name comes from the bytes as picked, not from the JPEG made of them, so picking the same
    // picture again writes to the same name.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(pictureBytes, QCryptographicHash::Md5).toHex());
    const std::optional<QByteArray> jpeg = compressCoverThumbnail(pictureBytes);
    // Leaves before the write, so bytes that cannot be turned into a thumbnail store nothing.
    if (!jpeg)
        return std::nullopt;
    writeStoredBytes(StorageFolder(QStringLiteral("images")), name, *jpeg);
    return QString::fromLatin1(jpeg->toBase64());
}

// Passing an empty function brings the file dialog back.
void ProfileEditorPage::setImagePicker(std::function<QString(QWidget *)> picker) { imagePicker() = std::move(picker); }

// The stored profile is copied once, before any child exists, because the avatar and both fields
// are filled from the copy.
ProfileEditorPage::ProfileEditorPage(QWidget *parent) : QWidget(parent), m_profile(profileSetting().state())
{
    setObjectName(QStringLiteral("ProfileEditorPage"));
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QPointer<ProfileEditorPage> self(this);
    auto *avatarBox = new TapArea([self](QPoint at) {
        if (!self)
            return;
        auto *menu = new QMenu(self);
        // popup() returns at once, so the menu has to outlive this handler. It deletes itself on
        // closing; otherwise each tap would leave another menu behind as a child of the page.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(pairedText("选择", "Select"), self, &ProfileEditorPage::pickProfileAvatar);
        menu->addAction(pairedText("重置", "Reset"), self, &ProfileEditorPage::resetAvatar);
        menu->popup(at);
    });
    avatarBox->setFixedSize(100, 100);
    avatarBox->setCursor(Qt::PointingHandCursor);
    // The widget gets an empty string for a profile with no avatar, never an empty optional.
    // resetAvatar() hands it the same value.
    m_avatar = new AvatarImage(100, m_profile.avatar ? m_profile.avatar : std::optional<QString>(QString()), avatarBox);
    // The picture lies on top of the tap area and would receive the mouse events itself; this lets
    // them through to avatarBox.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *edit = new IconLabel(QStringLiteral("edit"), 16, avatarBox);
    // Places the icon at 82, 82: with a size of 16 it ends at 98, two pixels inside the lower
    // right corner.
    edit->move(100 - 18, 100 - 18);
    column->addWidget(avatarBox, 0, Qt::AlignHCenter);

    m_name = new QLineEdit(m_profile.name);
    m_name->setObjectName(QStringLiteral("profile_name"));
    m_name->setPlaceholderText(tr->keyText("profile_edit_name_placeholder"));
    m_bio = new QLineEdit(m_profile.bio);
    m_bio->setObjectName(QStringLiteral("profile_bio"));
    m_bio->setPlaceholderText(tr->keyText("profile_edit_bio_placeholder"));
    // Connected after the fields have their first text, so only later edits come through here. The
    // copy follows each keystroke, which is why save() does not read the fields.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &t) { m_profile.name = t; });
    connect(m_bio, &QLineEdit::textChanged, this, [this](const QString &t) { m_profile.bio = t; });
    column->addWidget(formField(tr->keyText("profile_edit_name_label"), m_name));
    column->addWidget(formField(tr->keyText("profile_edit_bio_label"), m_bio));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_save = primaryButton(tr->keyText("profile_edit_save"));
    connect(m_save, &QPushButton::clicked, this, &ProfileEditorPage::save);
    buttons->addWidget(m_save);
    column->addSpacing(0);
    column->addLayout(buttons);

    AppPageScaffold::Parts parts;
    auto *title = new QLabel(tr->keyText("profile_edit_title"));
    title->setTextFormat(Qt::PlainText);
    parts.title = title;
    parts.body = content;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppPageScaffold(parts));
}

void ProfileEditorPage::pickProfileAvatar()
{
    const QString path = imagePicker() ? imagePicker()(this)
                                       : QFileDialog::getOpenFileName(window(), QString(), QString(),
                                                                      QStringLiteral("Images (*.jpg *.jpeg *.png)"));
    // An empty path means the choice was cancelled; the present avatar stays and nothing is said.
    if (path.isEmpty())
        return;
    QFile file(path);
    std::optional<QString> avatar;
    // A file that will not open, bytes that are no picture and an exception from reading or
    // storing all end the same way: no avatar, and the toast below.
    try {
        if (file.open(QIODevice::ReadOnly))
            avatar = importProfileAvatar(file.readAll());
    } catch (const std::exception &) {
        avatar.reset();
    }
    if (!avatar) {
        showToast(currentTranslations()->keyText("profile_edit_import_failed"));
        return;
    }
    // Changes the working copy and the preview only. The JPEG is already in the images folder by
    // now, but the stored profile stays as it was until save().
    m_profile.avatar = avatar;
    m_avatar->setAvatar(avatar);
}

void ProfileEditorPage::resetAvatar()
{
    m_profile.avatar.reset();
    m_avatar->setAvatar(QString());
}

void ProfileEditorPage::save()
{
    if (!profileSetting().setPersistedSetting(m_profile))
        return; // told by a toast; the editor stays open with the changes
    // The profile card shows the editor in a dialog, which is closed here. If closeDialog() finds
    // none to close, the router leaves the page instead.
    if (!closeDialog(this))
        navigateBackOrHome(this);
}

QString themeModeText()
{
    switch (themeModeSetting().state()) {
    case ThemeMode::system: return pairedText("系统", "System");
    case ThemeMode::dark: return pairedText("深色", "Dark");
    case ThemeMode::light: return pairedText("浅色", "Light");
    }
    // Reached only for a value outside the enum; the switch has no default, so a compiler can warn
    // when a new mode is not handled.
    return QString();
}

// Header, scroll area and navigation bar are built once here; rebuild() replaces only what is
// inside the scroll area. The signals are connected first, and the last call fills the page.
ProfileTabPage::ProfileTabPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ProfileTabPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageHeader::Options header;
    header.title = currentTranslations()->keyText("profile");
    header.showBack = false;
    outer->addWidget(new PageHeader(header));
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ProfileTabScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    outer->addWidget(new BottomNavigationBar);
    connect(&profileSetting(), &SettingEntryBase::changed, this, &ProfileTabPage::rebuild);
    connect(&themeModeSetting(), &SettingEntryBase::changed, this, &ProfileTabPage::rebuild);
    rebuild();
}

namespace {
// The profile card: avatar, nickname, the bio when there is one, and a chevron.
class ProfileCard : public QFrame {
public:
    ProfileCard(std::function<void()> onTap) : m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("ProfileCard"));
        setFrameShape(QFrame::StyledPanel);
        setCursor(Qt::PointingHandCursor);
        // Read once: the card does not follow the setting itself, as rebuild() makes a new card
        // after each change.
        const Profile profile = profileSetting().state();
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->addWidget(new AvatarImage(40));
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        auto *name = new ElidedLabel(profile.name);
        name->setObjectName(QStringLiteral("ProfileName"));
        text->addWidget(name);
        // Without a bio the label is left out, so the name does not share the card with an empty
        // line.
        if (!profile.bio.isEmpty()) {
            auto *bio = new ElidedLabel(profile.bio);
            bio->setObjectName(QStringLiteral("ProfileBio"));
            text->addWidget(bio);
        }
        row->addLayout(text, 1);
        row->addWidget(new IconLabel(QStringLiteral("chevron_right"), 20));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};
} // namespace

void ProfileTabPage::rebuild()
{
    // Found by the object name given in the constructor; the two strings must stay equal.
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("ProfileTabScroll"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(0);
    QPointer<ProfileTabPage> self(this);
    m_card = new ProfileCard([self] {
        // A new editor for each tap, so its working copy starts from the profile stored at that
        // moment.
        if (self)
            showAdaptiveDialog(self, new ProfileEditorPage);
    });
    column->addWidget(m_card);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    // Makes a tap handler for a route. The router is looked up when the tile is tapped, not when
    // it is built, because the constructor runs rebuild() before the page has a place in a window.
    // With no route context the tap does nothing.
    auto push = [self](const QString &route, std::any args = {}) {
        return [self, route, args] {
            if (!self)
                return;
            if (const RouteContext ctx = routeContextOf(self))
                ctx.router->push(route, args);
        };
    };
    using namespace routes;
    struct Tile {
        QString title, icon;
        QColor color;
        std::function<void()> tap;
        QString trailing = QString();
    };
    // Each inner list becomes one SettingGroup, and the order here is the order on screen.
    QList<QList<Tile>> groups {
        { { tr->keyText("ai_title"), QStringLiteral("auto_awesome"), QColor(0x7E, 0x57, 0xC2),
            push(AiSettingRoute, AiSettingRouteArgs { std::nullopt, true }) } },
        { { tr->keyText("settings_notes_title"), QStringLiteral("sticky_note_2"), QColor(0xFF, 0xA7, 0x26),
            [self] {
                if (!self)
                    return;
                // Goes to a path instead of pushing a route, so this tile cannot use the push
                // helper.
                if (const RouteContext ctx = routeContextOf(self))
                    ctx.router->navigateToPath(NotesSmall);
            } } },
        { { tr->keyText("theme_title"), QStringLiteral("palette"), QColor(0xEC, 0x40, 0x7A), push(ThemeRoute),
            themeModeText() },
          { tr->keyText("security_title"), QStringLiteral("security"), QColor(0x26, 0xA6, 0x9A), push(SecurityRoute) } },
        { { tr->keyText("sync_title"), QStringLiteral("sync"), QColor(0x42, 0xA5, 0xF5), push(SyncRoute) },
          { tr->keyText("storage_title"), QStringLiteral("storage"), QColor(0x8D, 0x6E, 0x63), push(StoreManageRoute) } },
        { { tr->keyText("tts_engine_title"), QStringLiteral("record_voice_over"), QColor(0x66, 0xBB, 0x6A),
            push(TtsEngineRoute) },
          { tr->keyText("settings_txt_rule_title"), QStringLiteral("rule"), QColor(0x5C, 0x6B, 0xC0),
            push(TxtChapterRuleRoute) },
          { tr->keyText("more_settings_title"), QStringLiteral("tune"), QColor(0x78, 0x90, 0x9C),
            push(AdvancedSettingRoute) } },
    };
    // Built apart from the others because its first tile exists only in development builds; the
    // about tile is added in both cases, so the group is never empty.
    QList<Tile> last;
    if (isDevelopmentBuild)
        last.append({ tr->keyText("settings_laboratory_title"), QStringLiteral("science"), QColor(0xAB, 0x47, 0xBC),
                      push(LaboratoryRoute) });
    last.append({ tr->keyText("about_title"), QStringLiteral("info"), QColor(0x29, 0xB6, 0xF6), push(AboutRoute) });
    groups << last;
    for (const QList<Tile> &group : groups) {
        QList<QWidget *> rows;
        for (const Tile &t : group)
            rows << new SettingTile(t.title, t.icon, t.color, t.trailing, nullptr, t.tap);
        column->addSpacing(24);
        column->addWidget(new SettingGroup(QString(), rows));
    }
    column->addStretch();
    // takeWidget() hands the old content back to the caller, who must delete it; on the first run
    // it is null, and deleting null does nothing. The old card and tiles go with it, so pointers
    // from profileCard() or tiles() must not be kept across a rebuild.
    delete scroll->takeWidget();
    scroll->setWidget(content);
    m_content = content;
}

QList<SettingTile *> ProfileTabPage::tiles() const { return m_content->findChildren<SettingTile *>(); }

// Compares with the title as shown, so the caller must pass it in the current language. The first
// match wins, and a title without a tile gives null.
SettingTile *ProfileTabPage::tile(const QString &title) const
{
    for (SettingTile *t : tiles())
        if (t->titleLabel()->text() == title)
            return t;
    return nullptr;
}
