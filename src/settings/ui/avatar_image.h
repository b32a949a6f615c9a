#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// A circular avatar: the Base64 JPEG of a profile, or a person icon when there is none. The
// avatar "empty" follows the current profile setting.
class AvatarImage : public QWidget {
    Q_OBJECT
public:
    explicit AvatarImage(double size, std::optional<QString> avatar = QStringLiteral("empty"), QWidget *parent = nullptr);
    void setAvatar(std::optional<QString> avatar);
    // Whether a picture is drawn (false: the placeholder icon).
    bool hasPicture() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return QSize(int(m_size), int(m_size)); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void decode();

    double m_size;
    std::optional<QString> m_avatar;
    std::optional<QString> m_decodedFrom;
    QImage m_image;
};
