/*
 * Holds the PDF reader's two prompts, one for a password and one for a page number. Each is a
 * plain widget wrapping an AppDialog and ends through closeDialog(). The password travels as the
 * dialog's result, which showPdfPasswordDialog() turns into an optional for its callback;
 * askPdfPassword() first finds a window to show it over. The page prompt returns no result and
 * moves the PDF controller itself.
 */
#include "view/page/pdf/ui/pdf_dialogs.h"

#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// OK and the Return key close with the typed text and Cancel with an empty one, so a caller cannot
// tell Cancel from an empty password. The wrong-password label is created just for a repeated
// prompt.
PdfPasswordDialog::PdfPasswordDialog(const QString &title, const QString &message, const QString &placeholder, bool wrongBefore,
                                     QWidget *parent)
    : QWidget(parent), m_field(new QLineEdit)
{
    setObjectName(QStringLiteral("PdfPasswordDialog"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(dialogText(message));
    if (wrongBefore) {
        m_wrong = new QLabel(pairedText("密码错误", "Wrong password"));
        m_wrong->setObjectName(QStringLiteral("PdfPasswordWrong"));
        m_wrong->setWordWrap(true);
        QPalette palette = m_wrong->palette();
        palette.setColor(QPalette::WindowText, currentAppTheme().colors.destructive);
        m_wrong->setPalette(palette);
        column->addWidget(m_wrong);
    }
    m_field->setPlaceholderText(placeholder);
    m_field->setEchoMode(QLineEdit::Password);
    column->addWidget(m_field);
    auto *cancel = secondaryButton(pairedText("取消", "Cancel"));
    auto *ok = primaryButton(pairedText("确定", "OK"));
    auto *dialog = new AppDialog(dialogTitle(title), content, { cancel, ok }, 300);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setProperty("dismissible", false);
    setProperty("dialogMaxWidth", 400.0);
    connect(cancel, &QPushButton::clicked, this, [this] { closeDialog(this, QString()); });
    connect(ok, &QPushButton::clicked, this, [this] { closeDialog(this, m_field->text()); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { closeDialog(this, m_field->text()); });
}

DialogOverlay *showPdfPasswordDialog(QWidget *context, const QString &name, bool wrongBefore,
                                     std::function<void(const std::optional<QString> &)> done)
{
    auto *view = new PdfPasswordDialog(pairedText("请输入密码", "Please enter password"),
                                       pairedText("文件 %1 被加密", "File %1 is encrypted").arg(name),
                                       pairedText("请输入 PDF 密码", "Please enter PDF password"), wrongBefore);
    DialogOverlay *overlay = showAppDialog(context, view, [done = std::move(done)](const DialogResult &result) {
        // A dialog closed without a result counts as an empty text, and both reach the callback as
        // no password.
        const QString text = result ? result->toString() : QString();
        if (done)
            done(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    });
    // Typing can start without a click into the field.
    view->field()->setFocus();
    return overlay;
}

void askPdfPassword(const QString &name, bool wrongBefore, std::function<void(const std::optional<QString> &)> answer)
{
    // Without an active window, say while another application has the focus, the first visible
    // top-level window serves.
    QWidget *window = QApplication::activeWindow();
    if (!window) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget *w : tops)
            if (w->isVisible()) {
                window = w;
                break;
            }
    }
    if (!window) {
        // Here the answer runs before this function returns, so the caller's state has to be ready
        // for it beforehand.
        if (answer)
            answer(std::nullopt);
        return;
    }
    showPdfPasswordDialog(window, name, wrongBefore, std::move(answer));
}

// Needs a registered PDF controller. With no pages the range is 1 to 1, since a range ending at 0
// would lie below its start.
PdfJumpToPageDialog::PdfJumpToPageDialog(QWidget *parent) : QWidget(parent), m_field(new QSpinBox)
{
    setObjectName(QStringLiteral("PdfJumpToPageDialog"));
    PdfReaderController &controller = ServiceLocator::instance().get<PdfReaderController>();
    m_field->setRange(1, std::max(1, controller.pageCount()));
    m_field->setValue(controller.pageIndex() + 1);
    auto *confirmButton = primaryButton(pairedText("确定", "Confirm"));
    auto *dialog = new AppDialog(dialogTitle(pairedText("跳转至", "Jump to Page")), m_field, { confirmButton }, 300);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    connect(confirmButton, &QPushButton::clicked, this, &PdfJumpToPageDialog::confirm);
}

void PdfJumpToPageDialog::confirm()
{
    if (PdfReaderController *controller = ServiceLocator::instance().tryGet<PdfReaderController>()) {
        // Clamped again because the page count is read anew and may differ from the one the field
        // was built with. Page 12 of 20 becomes index 11.
        const int index = std::clamp(m_field->value(), 1, std::max(1, controller->pageCount())) - 1;
        if (index != controller->pageIndex())
            controller->showPdfPage(index);
    }
    closeDialog(this);
}
