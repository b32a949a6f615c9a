/*
 * Builds two dialog bodies, one that asks for confirmation and one that takes a folder path, as
 * plain widgets around an AppDialog frame. The enabled state of the button and the final check
 * both read m_fieldText rather than the line edit, so that member has to follow the edits. On
 * acceptance the caller's function runs first and the dialog closes after it. Cancel and
 * acceptance close with the same empty value, so only the caller's function tells them apart.
 */
#include "view/widgets/confirm_dialog.h"

#include "i18n/locale_settings.h"
#include "view/widgets/settings_tiles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The layout's own spacing is 0, so the gaps are only those listed: { 0, 16, 16 } puts 16 px
// before the second and the third part, and a part past the end of the list gets none.
QWidget *column(const QList<QWidget *> &parts, const QList<int> &gapsBefore)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < parts.size(); ++i) {
        if (i < gapsBefore.size() && gapsBefore[i] > 0)
            layout->addSpacing(gapsBefore[i]);
        layout->addWidget(parts[i]);
    }
    return box;
}

void wrapFrame(QWidget *self, AppDialog *frame, int maxWidth)
{
    auto *layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    self->setMaximumWidth(maxWidth);
}
} // namespace

ConfirmDialog::ConfirmDialog(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    QList<QWidget *> parts { dialogText(m_options.message) };
    QList<int> gaps { 0 };
    if (m_options.requiredName) {
        const QString prompt = currentTranslations()->keyText("dialog_input_hint") + QChar(0xFF1A) + QLatin1Char('"')
            + *m_options.requiredName + QLatin1Char('"');
        parts << dialogText(prompt);
        gaps << 16;
        m_field = new QLineEdit;
        m_field->setPlaceholderText(*m_options.requiredName);
        connect(m_field, &QLineEdit::textChanged, this, assignNotifierValue(m_fieldText, [this] { refresh(); }));
        parts << m_field;
        gaps << 16;
    }
    QList<QWidget *> actions;
    if (m_options.showCancel) {
        m_cancel = secondaryButton(currentTranslations()->keyText("button_cancel"));
        connect(m_cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
        actions << m_cancel;
    }
    if (m_options.destructive)
        m_confirm = destructiveButton(m_options.confirmLabel.value_or(currentTranslations()->keyText("button_delete")));
    else
        m_confirm = primaryButton(m_options.confirmLabel.value_or(currentTranslations()->keyText("button_confirm")));
    connect(m_confirm, &QPushButton::clicked, this, &ConfirmDialog::confirm);
    actions << m_confirm;
    m_frame = new AppDialog(dialogTitle(m_options.title), column(parts, gaps), actions, 300);
    wrapFrame(this, m_frame, 400);
    // Needs m_confirm to exist. With a required name m_fieldText starts empty, so the button
    // starts disabled unless that name is empty too.
    refresh();
}

void ConfirmDialog::refresh()
{
    m_confirm->setEnabled(!m_options.requiredName || m_fieldText == *m_options.requiredName);
}

void ConfirmDialog::confirm()
{
    // confirm() is public and can be called without the button, so the rule is checked again here.
    // The match is exact: "Book " does not pass for "Book".
    if (m_options.requiredName && m_fieldText != *m_options.requiredName)
        return;
    // The callback must leave this dialog alive, as closeDialog() still uses it afterwards.
    if (m_options.onConfirm)
        m_options.onConfirm();
    closeDialog(this);
}

PathInputDialog::PathInputDialog(const QString &title, const QString &message, const QString &initialPath,
                                 std::function<void(const QString &)> onSubmit, QWidget *parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit)), m_fieldText(initialPath)
{
    // The text is set before textChanged is connected, so that signal does not report it;
    // m_fieldText takes initialPath in the initializer list instead.
    m_field = new QLineEdit(initialPath);
    m_field->setPlaceholderText(QStringLiteral("/storage/emulated/0/Download/Folimo"));
    m_cancel = secondaryButton(currentTranslations()->keyText("button_cancel"));
    m_ok = primaryButton(currentTranslations()->keyText("button_confirm"));
    auto refresh = [this] { m_ok->setEnabled(!m_fieldText.trimmed().isEmpty()); };
    connect(m_field, &QLineEdit::textChanged, this, assignNotifierValue(m_fieldText, refresh));
    connect(m_field, &QLineEdit::returnPressed, this, &PathInputDialog::submit);
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
    connect(m_ok, &QPushButton::clicked, this, &PathInputDialog::submit);
    m_frame = new AppDialog(dialogTitle(title), column({ dialogText(message), m_field }, { 0, 16 }), { m_cancel, m_ok }, 300);
    wrapFrame(this, m_frame, 300);
    refresh();
}

void PathInputDialog::submit()
{
    // Enter arrives here even while OK is disabled, so a path of spaces has to be stopped here as
    // well; "  /a " goes on as "/a".
    const QString path = m_fieldText.trimmed();
    if (path.isEmpty())
        return;
    if (m_onSubmit)
        m_onSubmit(path);
    closeDialog(this);
}
