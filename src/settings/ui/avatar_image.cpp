/*
 * Draws a round avatar from Base64 text and falls back to a person icon when no picture can be
 * made from it. Construction, setAvatar and changes of the profile setting all go through decode,
 * which resolves the text and caches the image; painting uses only that cached image.
 */
#include "settings/ui/avatar_image.h"

#include "settings/profile.h"
#include "theme/kit_theme.h"
#include "view/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

AvatarImage::AvatarImage(double size, std::optional<QString> avatar, QWidget *parent)
    : QWidget(parent), m_size(size), m_avatar(std::move(avatar))
{
    setObjectName(QStringLiteral("AvatarImage"));
    setFixedSize(int(size), int(size));
    // Connected for fixed avatars too; for those the resolved text is unchanged and decode returns
    // early.
    connect(&profileSetting(), &SettingEntryBase::changed, this, [this] {
        decode();
        update();
    });
    decode();
}

void AvatarImage::setAvatar(std::optional<QString> avatar)
{
    m_avatar = std::move(avatar);
    decode();
    update();
}

// Remembers the text it last decoded, so an unrelated profile change costs no second decoding. The
// old image is cleared before the checks, so missing, malformed or unreadable data ends in the
// icon and never in the previous picture.
void AvatarImage::decode()
{
    const std::optional<QString> text
        = m_avatar && *m_avatar == QStringLiteral("empty") ? profileSetting().state().avatar : m_avatar;
    if (text == m_decodedFrom && m_decodedFrom)
        return;
    m_decodedFrom = text;
    m_image = QImage();
    if (!text || text->isEmpty())
        return;
    const auto bytes = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (bytes && !bytes.decoded.isEmpty())
        m_image = QImage::fromData(bytes.decoded);
}

void AvatarImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, m_size, m_size);
    QPainterPath circle;
    circle.addEllipse(box);
    p.setClipPath(circle);
    const KitColorScheme &colors = currentAppTheme().colors;
    p.fillPath(circle, colors.muted);
    if (!m_image.isNull()) {
        // Cover: the shorter side fills the circle.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                           scaled.width(), scaled.height()),
                    m_image);
        return;
    }
    const int icon = int(m_size * 0.6);
    p.setFont(materialIconFont(icon));
    p.setPen(colors.mutedForeground);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("person"));
}
