#pragma once

#include "settings/profile.h"

#include <QWidget>

#include <functional>
#include <optional>

class AvatarImage;
class QLineEdit;
class QPushButton;
class SettingTile;

// "编辑个人资料" / "Edit Profile": a working copy of the profile; only "Save" stores it.
class ProfileEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit ProfileEditorPage(QWidget *parent = nullptr);
    const Profile &workingCopy() const { return m_profile; }
    AvatarImage *avatar() const { return m_avatar; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *bioField() const { return m_bio; }
    QPushButton *saveButton() const { return m_save; }

    // "Select": a picked picture becomes the working avatar (a JPEG of at most 300 x 300).
    void pickProfileAvatar();
    // "Reset": no avatar.
    void resetAvatar();
    void save();

    // The image file picker; tests put their own in place (an empty answer: cancelled).
    static void setImagePicker(std::function<QString(QWidget *parent)> picker);

private:
    Profile m_profile;
    AvatarImage *m_avatar;
    QLineEdit *m_name;
    QLineEdit *m_bio;
    QPushButton *m_save;
};

// The avatar of the bytes of a picked picture: the Base64 of its 300 x 300 JPEG, which is also
// stored under the MD5 of the bytes in the data-side "images" folder; none when the bytes are no
// picture.
std::optional<QString> importProfileAvatar(const QByteArray &pictureBytes);

// "我的" / "Profile" on small windows: the profile card and one tile per settings section.
class ProfileTabPage : public QWidget {
    Q_OBJECT
public:
    explicit ProfileTabPage(QWidget *parent = nullptr);
    QList<SettingTile *> tiles() const;
    SettingTile *tile(const QString &title) const;
    QWidget *profileCard() const { return m_card; }

private:
    void rebuild();

    QWidget *m_content = nullptr;
    QWidget *m_card = nullptr;
};

// The themeMode text of the Appearance tile: "系统" / "System", "深色" / "Dark" or "浅色" / "Light".
QString themeModeText();
