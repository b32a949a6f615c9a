#pragma once

#include "app/core/app_enums.h"
#include "data/database/rows.h"

#include <QWidget>

#include <functional>
#include <optional>

// The views other parts of the program provide to the shell. Each starts as a stand-in; the
// part that owns the view sets its factory once at start-up.
namespace shellplugins {

// One custom tag of the sidebar (name, icon, its edit and delete menu).
using SidebarTagItemFactory = std::function<QWidget *(const BookTag &tag, bool selected, std::function<void()> onTap)>;
void setSidebarTagItemFactory(SidebarTagItemFactory factory);
QWidget *makeSidebarTagItem(const BookTag &tag, bool selected, std::function<void()> onTap);

// The tag create and edit dialog: without a tag it creates one.
using TagEditDialogFactory = std::function<QWidget *(const std::optional<BookTag> &tag)>;
void setTagEditDialogFactory(TagEditDialogFactory factory);
QWidget *makeTagEditDialog(const std::optional<BookTag> &tag);

// The profile editor shown from the sidebar's menu.
void setProfileEditorFactory(std::function<QWidget *()> factory);
QWidget *makeProfileEditor();

// The sync details view shown after "Data Sync".
void setSyncDetailsFactory(std::function<QWidget *()> factory);
QWidget *makeSyncDetails();

// The update check the root view runs once, one second after its first build.
void setStartupUpdateCheck(std::function<void()> check);
const std::function<void()> &startupUpdateCheck();

} // namespace shellplugins
