/*
 * The button mirrors the sync controller and the sync settings. A change in either leads to
 * refresh(), which sets the visibility and starts or stops the spin timer; the timer advances the
 * angle that paintEvent() draws. A press goes to syncNowWithDetails(), and the controller's
 * changed signal then starts the spinning.
 */
#include "sync/ui/sync_button.h"

#include "i18n/locale_settings.h"
#include "sync/sync_controller.h"
#include "sync/ui/sync_page.h"
#include "view/widgets/icons.h"

#include <QPainter>

SyncButton::SyncButton(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("SyncButton"));
    setAutoRaise(true);
    setIconSize(QSize(20, 20));
    setToolTip(currentTranslations()->keyText("sync_now"));
    m_spin.setInterval(50);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // 15 degrees every 50 ms makes 24 steps, a full turn in 1.2 s.
        m_angle = (m_angle + 15) % 360;
        update();
    });
    connect(this, &QToolButton::clicked, this, [this] { syncNowWithDetails(this); });
    connect(&SyncController::instance(), &SyncController::changed, this, &SyncButton::refresh);
    for (SettingEntryBase *entry : std::initializer_list<SettingEntryBase *> { &syncConfigSetting(), &syncWebDavSetting(),
                                                                               &syncS3Setting(), &syncLocalSetting() })
        connect(entry, &SettingEntryBase::changed, this, &SyncButton::refresh);
    refresh();
}

void SyncButton::refresh()
{
    setVisible(currentSyncConfig().showSyncButton && isStorageConfigured());
    const bool busy = SyncController::instance().isBusy();
    // Starting an active timer would restart its interval, and changed can arrive often during a
    // transfer.
    if (busy && !m_spin.isActive())
        m_spin.start();
    else if (!busy && m_spin.isActive()) {
        m_spin.stop();
        m_angle = 0;
    }
    update();
}

void SyncButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Midlight));
        p.drawRoundedRect(rect(), 6, 6);
    }
    const QPixmap icon = materialIcon(QStringLiteral("sync"), 20, palette().color(QPalette::ButtonText)).pixmap(iconSize());
    p.translate(rect().center());
    p.rotate(-m_angle); // the arrows turn the way they point
    // Pixmap sizes are in device pixels: a width of 40 at ratio 2 gives an offset of 10 logical
    // pixels, which centres the icon on the rotation point.
    p.drawPixmap(-icon.width() / (2 * icon.devicePixelRatio()), -icon.height() / (2 * icon.devicePixelRatio()), icon);
}
