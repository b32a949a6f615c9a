/*
 * Lets the shell create views and run a check that other code supplies, without depending on that
 * code. Each setter stores a function in a global of this unit, replacing the one before, and the
 * matching make function calls it. Until a factory is set, the sidebar tag falls back to a plain
 * sidebar item and the dialogs to a notice with a close button. Setters must therefore run before
 * the first view is made, since a view already made is not replaced.
 */
#include "app/ui/shell_plugins.h"

#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/settings_tiles.h"

#include <QPushButton>

namespace shellplugins {
namespace {
SidebarTagItemFactory g_tagItem;
TagEditDialogFactory g_tagEdit;
std::function<QWidget *()> g_profileEditor;
std::function<QWidget *()> g_syncDetails;
std::function<void()> g_updateCheck;

// A dialog that says the view is not there yet, with one button that closes it.
QWidget *notYetDialog(const QString &title)
{
    auto *close = secondaryButton(currentTranslations()->keyText("button_close"));
    auto *dialog = new MessageDialog(title, pairedText("此功能尚未提供。", "This is not available yet."), { close });
    // The dialog is the context object of the connection, so the handler is dropped together with
    // it.
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    return dialog;
}
} // namespace

void setSidebarTagItemFactory(SidebarTagItemFactory factory) { g_tagItem = std::move(factory); }

QWidget *makeSidebarTagItem(const BookTag &tag, bool selected, std::function<void()> onTap)
{
    if (g_tagItem)
        return g_tagItem(tag, selected, std::move(onTap));
    // onTap was moved only if the factory branch returned, so it is still whole here and the plain
    // item reacts to taps as well.
    return new SidebarItem(tag.name, QStringLiteral("label"), selected, std::move(onTap));
}

void setTagEditDialogFactory(TagEditDialogFactory factory) { g_tagEdit = std::move(factory); }

QWidget *makeTagEditDialog(const std::optional<BookTag> &tag)
{
    if (g_tagEdit)
        return g_tagEdit(tag);
    // The same test as in the factory's contract picks the title: a tag means edit, no tag means
    // create.
    const std::shared_ptr<const Translations> tr = currentTranslations();
    return notYetDialog(tag ? tr->keyText("tags_edit") : tr->keyText("tags_create"));
}

void setProfileEditorFactory(std::function<QWidget *()> factory) { g_profileEditor = std::move(factory); }
QWidget *makeProfileEditor()
{
    return g_profileEditor ? g_profileEditor() : notYetDialog(currentTranslations()->keyText("settings_profile_title"));
}

void setSyncDetailsFactory(std::function<QWidget *()> factory) { g_syncDetails = std::move(factory); }
QWidget *makeSyncDetails()
{
    return g_syncDetails ? g_syncDetails() : notYetDialog(currentTranslations()->keyText("data_sync"));
}

void setStartupUpdateCheck(std::function<void()> check) { g_updateCheck = std::move(check); }
// Empty until a check is set. Calling an empty std::function throws, so the caller has to test it
// first.
const std::function<void()> &startupUpdateCheck() { return g_updateCheck; }

} // namespace shellplugins
