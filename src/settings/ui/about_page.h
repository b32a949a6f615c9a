#pragma once

#include <QString>
#include <QWidget>

class SettingTile;

// "v1.0.0+1 ", with "dev-" first in development builds.
QString aboutVersionText();

// "关于" / "About": icon, name and version, the changelog, the update check, the maker's
// channels, the log folder and the legal pages. Tiles whose address the build left empty are
// not shown.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    QList<SettingTile *> tiles() const;
    SettingTile *tile(const QString &title) const;

    void checkUpdateFromAbout();
    void showSocialQrDialog();
    void sendFeedbackMail();
    void openLogFolder();
};
