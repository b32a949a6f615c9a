/*
 * Builds the column of privacy rows and keeps their switches equal to four stored settings. A
 * click writes a setting, and the setting's changed signal calls refresh(), which sets the
 * switches from the stored state, so the page keeps no copy of the values. The private-book switch
 * takes a longer way: its click asks for a password where one is needed, and the lock is then
 * changed on a worker before the page is refreshed.
 */
#include "settings/ui/privacy_settings_page.h"

#include "app/core/background.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/crash_report.h"
#include "settings/private_books.h"
#include "settings/ui/lock_password_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"
#include "view/widgets/toggle_switch.h"

#include <QCoreApplication>
#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// The trailing widget may be null: the biometric row passes a null pointer when there is no
// biometric support, and then has no switch.
QWidget *row(const QString &icon, const QString &title, const QString &subtitle, QWidget *trailing)
{
    return new SettingsListItem(new IconLabel(icon, 20), SettingsListItem::titleText(title),
                                SettingsListItem::subtitleText(subtitle), trailing);
}
} // namespace

PrivacySettingsPage::PrivacySettingsPage(QWidget *parent)
    : QWidget(parent), m_track(new ToggleSwitch), m_private(new ToggleSwitch)
{
    setObjectName(QStringLiteral("PrivacySettingsPage"));
    // Checked before the rows are built, because it decides both whether the biometric switch is
    // created and which subtitle its row shows.
    m_biometricAvailable = checkBiometricAvailable();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    PageHeader::Options header;
    header.title = tr->keyText("security_title");
    column->addWidget(new PageHeader(header));
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 8, 16, 8);
    rows->setSpacing(16);
    rows->addWidget(row(QStringLiteral("analytics"), tr->keyText("security_analytics"),
                        tr->keyText("security_analytics_desc"), m_track));
    // A switch for crash reports only where they can be sent.
    if (crashReportsAvailable()) {
        m_crash = new ToggleSwitch;
        rows->addWidget(row(QStringLiteral("bug_report"), tr->keyText("security_crash_report"),
                            tr->keyText("security_crash_report_desc"), m_crash));
    }
    auto *divider = new QFrame;
    divider->setObjectName(QStringLiteral("Divider"));
    divider->setFixedHeight(1);
    rows->addWidget(divider);
    rows->addWidget(row(QStringLiteral("lock"), tr->keyText("security_private_books"),
                        tr->keyText("security_private_books_desc"), m_private));
    if (m_biometricAvailable)
        m_biometric = new ToggleSwitch;
    rows->addWidget(row(QStringLiteral("fingerprint"), tr->keyText("security_biometric"),
                        m_biometricAvailable ? tr->keyText("security_biometric_desc")
                                             : tr->keyText("security_biometric_unsupported"),
                        m_biometric));
    rows->addStretch(1);
    column->addWidget(body, 1);

    connect(m_track, &ToggleSwitch::clicked, this, [](bool on) { trackEnabledSetting().setPersistedSetting(on); });
    if (m_crash)
        connect(m_crash, &ToggleSwitch::clicked, this, [](bool on) { crashReportEnabledSetting().setPersistedSetting(on); });
    connect(m_private, &ToggleSwitch::clicked, this, &PrivacySettingsPage::onPrivateBooksToggled);
    if (m_biometric)
        connect(m_biometric, &ToggleSwitch::clicked, this, [](bool on) { securityBiometricSetting().setPersistedSetting(on); });
    // All four settings are watched, even those whose switch was not created, since refresh()
    // skips null switches. A change made outside this page therefore shows here as well.
    for (SettingEntryBase *entry : std::initializer_list<SettingEntryBase *> {
             &trackEnabledSetting(), &crashReportEnabledSetting(), &securityEnabledSetting(), &securityBiometricSetting() })
        connect(entry, &SettingEntryBase::changed, this, &PrivacySettingsPage::refresh);
    // The switches have not been given their stored values yet; this first call does it.
    refresh();
}

void PrivacySettingsPage::refresh()
{
    m_track->setChecked(trackEnabledSetting().state());
    if (m_crash)
        m_crash->setChecked(crashReportEnabledSetting().state());
    m_private->setChecked(securityEnabledSetting().state());
    if (m_biometric)
        m_biometric->setChecked(securityBiometricSetting().state());
}

// The argument is the state the click asks for, not the one in force. With the lock off, a click
// gives true, refresh() puts the switch back to off, and it turns on only when a later refresh()
// finds the lock stored as enabled.
void PrivacySettingsPage::onPrivateBooksToggled(bool on)
{
    // The switch shows the stored value until the password step has succeeded.
    refresh();
    // The callbacks below can run after the page has been closed, so they reach it through a
    // guarded pointer.
    QPointer<PrivacySettingsPage> self(this);
    // The password is derived on a worker and the dialog waits for it; a failed change says so in
    // a toast. Cancelling changes nothing.
    auto ask = [this, self](LockPasswordDialog::Mode mode, std::function<QFuture<bool>(const QString &)> change,
                            const QString &failure) {
        askLockPassword(this, mode, [self, change, failure](std::optional<QString> password) -> QFuture<void> {
            // No password means the dialog was cancelled; the ready true stands in for a success,
            // so the failure toast is not shown.
            const QFuture<bool> changed = password ? change(*password) : QtFuture::makeReadyFuture(true);
            auto refreshPage = [self] {
                if (self)
                    self->refresh();
            };
            whenDone(
                changed, qApp,
                [refreshPage, failure](bool ok) {
                    if (!ok)
                        showToast(failure);
                    refreshPage();
                },
                [refreshPage](std::exception_ptr) { refreshPage(); });
            return QFuture<void>(changed);
        });
    };
    if (on) {
        ask(LockPasswordDialog::Mode::create, [](const QString &password) { return enablePrivateBookLockInBackground(password); },
            pairedText("设置失败", "Setting failed"));
        return;
    }
    // Without a password to ask for there is no dialog and no worker, so the lock is lifted right
    // here.
    if (!disablingLockNeedsPassword()) {
        disablePrivateBookLock(QString());
        refresh();
        return;
    }
    ask(LockPasswordDialog::Mode::enter, [](const QString &password) { return disablePrivateBookLockInBackground(password); },
        pairedText("密码错误", "Wrong password"));
}
