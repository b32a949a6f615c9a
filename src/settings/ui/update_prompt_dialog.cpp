/*
 * Builds the update prompt and its wording in Chinese or English. showUpdatePrompt picks the texts
 * for the interface language, has the checker record the alert, and hands a new dialog to the
 * app's dialog layer. The constructor reads the checker's version info once, so the checker must
 * hold a finished check result by then. Button clicks go back to the checker, to ignore the
 * version or open its listing.
 */
#include "settings/ui/update_prompt_dialog.h"

#include "app/core/logger.h"
#include "i18n/paired_text.h"
#include "settings/update_checker.h"
#include "view/widgets/app_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
Logger &log() { return classLogger<UpdatePromptDialog>(); }
bool zh(const UpdateMessages &m) { return m.languageCode == QStringLiteral("zh"); }
} // namespace

QString UpdateMessages::title() const { return zh(*this) ? QStringLiteral("发现新版本！") : QStringLiteral("Update App?"); }

// Fills a language template by replacing named placeholders, since the two languages put the
// versions in a different order: English names the new version first, Chinese the installed one.
QString UpdateMessages::body(const QString &appName, const QString &storeVersion, const QString &installedVersion) const
{
    QString text = zh(*this)
        ? QStringLiteral("{{appName}}有新的版本！您拥有{{currentInstalledVersion}}的版本可更新到{{currentAppStoreVersion}}的版本。")
        : QStringLiteral("A new version of {{appName}} is available! Version {{currentAppStoreVersion}} is now "
                         "available-you have {{currentInstalledVersion}}.");
    text.replace(QStringLiteral("{{appName}}"), appName);
    text.replace(QStringLiteral("{{currentAppStoreVersion}}"), storeVersion);
    text.replace(QStringLiteral("{{currentInstalledVersion}}"), installedVersion);
    return text;
}

QString UpdateMessages::prompt() const
{
    return zh(*this) ? QStringLiteral("您现在要更新应用程序吗？") : QStringLiteral("Would you like to update it now?");
}
QString UpdateMessages::ignoreButton() const { return zh(*this) ? QStringLiteral("忽略") : QStringLiteral("IGNORE"); }
QString UpdateMessages::laterButton() const { return zh(*this) ? QStringLiteral("下次再说") : QStringLiteral("LATER"); }
QString UpdateMessages::updateButton() const { return zh(*this) ? QStringLiteral("立即更新") : QStringLiteral("UPDATE NOW"); }
QString UpdateMessages::releaseNotesLabel() const
{
    return zh(*this) ? QStringLiteral("更新说明") : QStringLiteral("Release Notes");
}

UpdateMessages currentUpdateMessages()
{
    // isChineseInterface() decides between just two codes, so an interface in a third language
    // gets the English texts.
    UpdateMessages m { isChineseInterface() ? QStringLiteral("zh") : QStringLiteral("en") };
    log().debug(QStringLiteral("languageCode: ") + m.languageCode);
    return m;
}

namespace {
QLabel *plainText(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText); // release notes come from the feed
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

// Lays out body, question and optional notes in a scroll area, then wires the buttons. The texts
// are copied into labels here, so a later check does not change a prompt that is already open.
UpdatePromptDialog::UpdatePromptDialog(UpdateChecker &checker, UpdateMessages messages, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UpdatePromptDialog"));
    const VersionInfo &info = checker.versionInfo();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(plainText(messages.body(checker.appName(),
                                              info.appStoreVersion ? info.appStoreVersion->toString() : QString(),
                                              checker.installedVersionText())));
    column->addSpacing(15);
    column->addWidget(plainText(messages.prompt()));
    // Without release notes the heading is left out too, so no empty section appears.
    if (info.releaseNotes) {
        column->addSpacing(15);
        auto *label = plainText(messages.releaseNotesLabel());
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        column->addWidget(label);
        auto *notes = plainText(*info.releaseNotes);
        notes->setObjectName(QStringLiteral("ReleaseNotes"));
        column->addWidget(notes);
    }
    column->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setMaximumHeight(400);
    // The minimum follows the content up to the 400 pixel cap: a height hint of 250 gives 250,
    // while a hint of 900 gives 400 and the rest scrolls.
    scroll->setMinimumHeight(std::min(400, content->sizeHint().height()));

    // The handlers run long after construction, when the checker may be gone, so they hold a
    // guarded pointer and test it before use.
    QPointer<UpdateChecker> owner(&checker);
    const bool isBlocked = checker.blocked();
    QList<QWidget *> actions;
    // For a blocking update these two buttons are never created, and m_ignore and m_later stay
    // null; callers of the accessors must allow for that.
    if (!isBlocked) {
        m_ignore = ghostButton(messages.ignoreButton());
        m_later = ghostButton(messages.laterButton());
        connect(m_ignore, &QPushButton::clicked, this, [this, owner] {
            log().debug(QStringLiteral("button tapped: ignore"));
            if (owner)
                owner->saveIgnored();
            closeDialog(this);
        });
        // Later stores nothing itself: the alert time written when the prompt opened is what
        // delays the next one.
        connect(m_later, &QPushButton::clicked, this, [this] {
            log().debug(QStringLiteral("button tapped: later"));
            closeDialog(this);
        });
        actions << m_ignore << m_later;
    }
    m_update = ghostButton(messages.updateButton());
    connect(m_update, &QPushButton::clicked, this, [this, owner, isBlocked] {
        log().debug(QStringLiteral("button tapped: update now"));
        if (owner)
            owner->sendUserToAppStore();
        // Uses the blocked state from construction, so the behaviour always matches the buttons on
        // display.
        if (!isBlocked)
            closeDialog(this);
    });
    actions << m_update;
    auto *frame = new AppDialog(dialogTitle(messages.title()), scroll, actions, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    setProperty("dialogMaxWidth", 400.0);
}

void showUpdatePrompt(QWidget *context, UpdateChecker &checker)
{
    // Returning before saveLastAlerted matters: a prompt that cannot be shown must not start the
    // waiting period.
    if (!context)
        return;
    UpdateMessages messages = currentUpdateMessages();
    // Recorded on opening rather than on a button click, so the waiting period applies however the
    // prompt is closed.
    checker.saveLastAlerted();
    showAppDialog(context, new UpdatePromptDialog(checker, messages));
}
