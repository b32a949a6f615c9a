/*
 * Opens two rule editors for the book in the reader, which both functions look up in the service
 * locator at the time of the call. The replace entry works without a reader too, giving the new
 * rule an empty book id; the chapter entry needs one and returns null otherwise.
 */
#include "view/page/reader/ui/reader_rule_entries.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/txt/ui/txt_rule_select_dialog.h"
#include "i18n/paired_text.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/txt_resplit.h"
#include "view/page/reader/ui/purify_rules_page.h"

#include <QPointer>

PurifyRuleEditor *openReplaceRuleEditor(QWidget *context, const QString &selectedText)
{
    const ReaderController *controller = ServiceLocator::instance().tryGet<ReaderController>();
    return openPurifyRuleEditor(context, newPurifyRule(controller ? controller->bookId() : QString(), selectedText));
}

TxtRuleSelectDialog *openCustomTocRuleDialog(QWidget *context)
{
    ReaderController *controller = ServiceLocator::instance().tryGet<ReaderController>();
    if (!controller)
        return nullptr;
    // The chosen rule arrives in a callback, perhaps after the reader has gone, so the callback
    // holds a guarded pointer that turns null with the controller; the rule is then dropped.
    QPointer<ReaderController> reader(controller);
    return openTxtRuleSelectDialog(
        context, controller->bookId(), controller->bookDetail().book.outlineRule, [reader](const TxtChapterRule &rule) {
            if (!reader)
                return;
            whenDone(
                applyTocRule(*reader, rule), reader.data(), [] {},
                [](const std::exception_ptr &error) {
                    Logger::get(QStringLiteral("ReaderController")).error(QStringLiteral("重新分章失败"), error);
                    readerToast(pairedText("重新分章失败", "Re-splitting failed"));
                });
        });
}
