/*
 * Edits the reading goal in three number fields and stores it when confirmed. Input is checked in
 * two stages: a validator on each field limits what can be typed to a number of digits, and
 * typedGoal then parses all three texts against their caps. The OK button and save both rely on
 * typedGoal, so they agree on what is acceptable. Closing with OK hands back true, while
 * cancelling passes no value.
 */
#include "statistics/ui/reading_goal_dialog.h"

#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/toast.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {
// A line edit does not own its validator, so the validator gets the dialog as its owner and is
// freed with it. The digit limit alone does not enforce the cap: with a cap of 500 it allows three
// digits, so 999 can be typed and is left for typedGoal to refuse.
QLineEdit *figureField(qint64 value, qint64 cap, QWidget *owner)
{
    auto *field = new QLineEdit(QString::number(value));
    // Digits only, no longer than the cap; the cap itself is checked on the whole text.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(QString::number(cap).size())), owner));
    field->setPlaceholderText(QStringLiteral("0 - %1").arg(cap));
    // Room for the longest figure the field takes, with the frame's padding.
    const int digits = field->fontMetrics().horizontalAdvance(QString(QString::number(cap).size() + 1, QLatin1Char('0')));
    // The width is measured for one digit more than the cap has, four zeros for a cap of 500, and
    // 24 pixels are added for the padding.
    field->setMinimumWidth(digits + 24);
    return field;
}
} // namespace

ReadingGoalDialog::ReadingGoalDialog(const ReadGoal &goal, QWidget *parent) : QWidget(parent)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(dialogText(tr->keyText("reading_goal_subtitle")));
    auto *form = new QFormLayout;
    form->setSpacing(10);
    // The labels are long in both languages: each stands above its field, which keeps the width.
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_words = figureField(goal.words, kMaxGoalWords, this);
    m_minutes = figureField(goal.minutes, kMaxGoalMinutes, this);
    m_books = figureField(goal.books, kMaxGoalBooks, this);
    // The count of 2 only selects the plural form for the label; it is not a figure of the goal.
    form->addRow(tr->keyText("reading_goal_daily_words") + QStringLiteral(" (") + tr->keyPlural("unit_words", 2)
                     + QStringLiteral(")"),
                 m_words);
    form->addRow(tr->keyText("reading_goal_daily_time") + QStringLiteral(" (") + tr->keyText("unit_minutes_short")
                     + QStringLiteral(")"),
                 m_minutes);
    form->addRow(tr->keyText("reading_goal_yearly_books") + QStringLiteral(" (") + tr->keyPlural("unit_book", 2)
                     + QStringLiteral(")"),
                 m_books);
    column->addLayout(form);

    auto *cancel = secondaryButton(tr->keyText("button_cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
    m_ok = primaryButton(tr->keyText("button_confirm"));
    m_ok->setObjectName(QStringLiteral("goalOk"));
    connect(m_ok, &QPushButton::clicked, this, &ReadingGoalDialog::save);
    // Any edit checks all three fields again, so correcting one does not enable OK while another
    // is still unacceptable.
    for (QLineEdit *f : { m_words, m_minutes, m_books })
        connect(f, &QLineEdit::textChanged, this, [this] { m_ok->setEnabled(typedGoal().has_value()); });

    auto *frame = new AppDialog(dialogTitle(tr->keyText("reading_goal_title")), content, { cancel, m_ok }, 300);
    // The frame sits inside this widget, which is why closeDialog is given the dialog itself.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
}

// It is all or nothing: one unacceptable field gives no goal at all, so a half-valid goal cannot
// reach save. The values fill ReadGoal by position, words, minutes, then books.
std::optional<ReadGoal> ReadingGoalDialog::typedGoal() const
{
    const auto words = parseGoalFigure(m_words->text(), kMaxGoalWords);
    const auto minutes = parseGoalFigure(m_minutes->text(), kMaxGoalMinutes);
    const auto books = parseGoalFigure(m_books->text(), kMaxGoalBooks);
    if (!words || !minutes || !books)
        return std::nullopt;
    return ReadGoal { *words, *minutes, *books };
}

void ReadingGoalDialog::save()
{
    // Checked again here because save is public and can be called without the button, whose
    // disabled state would then not help.
    const std::optional<ReadGoal> goal = typedGoal();
    if (!goal)
        return;
    // If writing fails the dialog stays open with the typed figures, so the user can try again.
    if (!writeSetting(readGoalSetting(), *goal)) {
        showToast(pairedText("保存失败", "Could not save"));
        return;
    }
    closeDialog(this, QVariant(true));
}
