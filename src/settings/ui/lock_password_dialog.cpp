/*
 * Asks for a password and passes it, or the lack of one, to a callback that is used up by its
 * first call. Typing runs refresh, which decides whether OK is enabled; Enter and OK both lead to
 * submit, which relies on that state. Submit closes the dialog at once if the returned check is
 * finished, or else locks the controls until it is. Cancel and the destructor report no password
 * through the same one-time path.
 */
#include "settings/ui/lock_password_dialog.h"

#include "app/core/background.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/widgets/app_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LockPasswordDialog::LockPasswordDialog(Mode mode, LockPasswordAnswer onAnswer, QWidget *parent)
    : QWidget(parent), m_mode(mode), m_answer(std::move(onAnswer)), m_password(new QLineEdit)
{
    setProperty("dismissible", true);
    setProperty("dialogMaxWidth", 400.0);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(dialogText(mode == Mode::create
                                     ? pairedText("此设备不支持生物识别，请设置解锁私密书籍的密码。",
                                                  "This device has no biometrics. Set a password to unlock private books.")
                                     : pairedText("请输入密码以显示私密书籍。", "Enter the password to show private books.")));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(pairedText("密码", "Password"));
    column->addWidget(m_password);
    // The second field and its warning exist only in create mode. In enter mode both pointers stay
    // null, which the other methods test for.
    if (mode == Mode::create) {
        m_repeat = new QLineEdit;
        m_repeat->setEchoMode(QLineEdit::Password);
        m_repeat->setPlaceholderText(pairedText("再次输入密码", "Repeat the password"));
        column->addWidget(m_repeat);
        m_mismatch = new QLabel(pairedText("两次输入的密码不一致", "The passwords do not match"));
        m_mismatch->setTextFormat(Qt::PlainText);
        column->addWidget(m_mismatch);
        connect(m_repeat, &QLineEdit::textChanged, this, &LockPasswordDialog::refresh);
        connect(m_repeat, &QLineEdit::returnPressed, this, &LockPasswordDialog::submit);
    }
    connect(m_password, &QLineEdit::textChanged, this, &LockPasswordDialog::refresh);
    connect(m_password, &QLineEdit::returnPressed, this, &LockPasswordDialog::submit);
    m_cancel = secondaryButton(currentTranslations()->keyText("button_cancel"));
    m_ok = primaryButton(currentTranslations()->keyText("button_confirm"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        answer(std::nullopt);
        closeDialog(this);
    });
    connect(m_ok, &QPushButton::clicked, this, &LockPasswordDialog::submit);
    const QString title = mode == Mode::create ? pairedText("设置密码", "Set Password") : pairedText("解锁", "Unlock");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppDialog(dialogTitle(title), content, { m_cancel, m_ok }, 300));
    // Needs m_ok to exist, so it comes last. It disables OK for the empty field and hides the
    // mismatch label before the first display.
    refresh();
}

LockPasswordDialog::~LockPasswordDialog()
{
    // Dismissed without a choice (tap outside, Escape): the caller still gets its answer.
    answer(std::nullopt);
}

// The warning waits until something is typed in the second field, but OK is stricter. With "abcd"
// above, an empty repeat shows no warning yet keeps OK disabled, "ab" shows the warning, and
// "abcd" enables OK.
void LockPasswordDialog::refresh()
{
    const bool mismatch = m_repeat && !m_repeat->text().isEmpty() && m_repeat->text() != m_password->text();
    if (m_mismatch)
        m_mismatch->setVisible(mismatch);
    m_ok->setEnabled(!m_password->text().isEmpty() && (!m_repeat || m_repeat->text() == m_password->text()));
}

QFuture<void> LockPasswordDialog::answer(std::optional<QString> value)
{
    // The callback is moved out before it is called, so a second answer, even one made during the
    // call, finds nothing and gets a finished future. That is why the destructor can answer
    // unconditionally.
    if (auto done = std::exchange(m_answer, {}))
        return done(std::move(value));
    return QtFuture::makeReadyFuture();
}

void LockPasswordDialog::submit()
{
    // Enter in a field arrives here without passing the button, so the button's state is checked
    // again. It also stops a second submit while a check is running, as OK is disabled then.
    if (!m_ok->isEnabled())
        return;
    const QFuture<void> check = answer(m_password->text());
    if (check.isFinished()) {
        closeDialog(this);
        return;
    }
    m_waiting = true;
    for (QWidget *control : std::initializer_list<QWidget *> { m_password, m_repeat, m_ok, m_cancel })
        if (control)
            control->setEnabled(false);
    auto close = [this] {
        m_waiting = false;
        closeDialog(this);
    };
    // A check that ends with an exception closes the dialog as well; otherwise it would stay open
    // with every control disabled. The exception itself is not shown here.
    whenDone(check, this, close, [close](std::exception_ptr) { close(); });
}

void askLockPassword(QWidget *context, LockPasswordDialog::Mode mode, LockPasswordAnswer answer)
{
    showAdaptiveDialog(context, new LockPasswordDialog(mode, std::move(answer)));
}
